#pragma once
// The day selector of the main tool bar: a drop-down list that asks its owner to rebuild its
// entries each time it drops down.

#include <QComboBox>
#include <functional>

class CDayCombo : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    // Called before the list drops down (the view rebuilds the entries there).
    void SetDropDownHandler(std::function<void()> handler) { m_onDropDown = std::move(handler); }
    void showPopup() override {
        if (m_onDropDown)
            m_onDropDown();
        QComboBox::showPopup();
    }

private:
    std::function<void()> m_onDropDown;
};
