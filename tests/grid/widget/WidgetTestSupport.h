#pragma once
// The widget tests of the grid control: the shared Qt test pieces, typing, and a fixture that
// starts every test from a zeroed global state and an empty settings store.

#include "../../sim/QtTestSupport.h"
#include "core/foundation/GlobalState.h"
#include "core/settings/SettingsStore.h"

inline void TypeText(QWidget* w, const QString& text) {
    for (QChar c : text)
        Key(w, c.isLetter() ? Qt::Key_A + (c.toUpper().unicode() - 'A') : c.unicode(), Qt::NoModifier, QString(c));
}

class CWidgetTest : public ::testing::Test {
protected:
    CWidgetTest() {
        TestApp();
        ResetGlobalState();
        gTVS.nSliderRow = -1;
        SetSettingsStore(CreateMemorySettingsStore());
    }
    ~CWidgetTest() override { ResetGlobalState(); }
};
