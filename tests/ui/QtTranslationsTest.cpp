// Qt's own texts in the program's language: the question boxes' buttons, the print preview and
// the file dialogs speak German when the program does, and Qt's English comes back for English.

#include <gtest/gtest.h>

#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>

#include "../sim/QtTestSupport.h"
#include "core/app/Language.h"
#include "ui/QtTranslations.h"

namespace {

QString ButtonText(QMessageBox::StandardButton which) {
    QMessageBox box(QMessageBox::Question, "TarvelinNet", "?", QMessageBox::Yes | QMessageBox::No);
    return box.button(which)->text();
}

QString PreviewTitle() {
    QPrinter printer;
    QPrintPreviewDialog dialog(&printer);
    return dialog.windowTitle();
}

// The labels of Qt's own file dialog (the desktop's dialog is not used offscreen).
QStringList FileDialogLabels() {
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    QStringList texts;
    for (const QLabel* label : dialog.findChildren<QLabel*>())
        if (!label->text().isEmpty())
            texts << label->text();
    return texts;
}

TEST(QtTranslations, QtTextsFollowTheProgramsLanguage) {
    TestApp();
    InstallQtTranslations(LANG_ENGLISH_UK);
    const QStringList englishLabels = FileDialogLabels();
    ASSERT_EQ(ButtonText(QMessageBox::Yes), "&Yes");

    ASSERT_TRUE(InstallQtTranslations(LANG_GERMAN))
        << "Qt's German catalogue (Debian package qt6-translations-l10n) is missing";
    EXPECT_EQ(ButtonText(QMessageBox::Yes), "&Ja");
    EXPECT_EQ(ButtonText(QMessageBox::No), "&Nein");
    EXPECT_EQ(PreviewTitle(), "Druckvorschau");
    EXPECT_NE(FileDialogLabels(), englishLabels);
    // A second install replaces the first.
    EXPECT_TRUE(InstallQtTranslations(LANG_GERMAN));
    EXPECT_EQ(ButtonText(QMessageBox::Yes), "&Ja");

    // English is Qt's own; a language without a catalogue falls back to it too.
    EXPECT_FALSE(InstallQtTranslations(LANG_ENGLISH_UK));
    EXPECT_EQ(ButtonText(QMessageBox::Yes), "&Yes");
    EXPECT_EQ(FileDialogLabels(), englishLabels);
    EXPECT_FALSE(InstallQtTranslations(LANG_GERMAN, "/nonexistent"));
    EXPECT_EQ(ButtonText(QMessageBox::Yes), "&Yes");
}

TEST(QtTranslations, LanguageCodes) {
    const struct {
        int language;
        const char* code;
    } cases[] = {{LANG_GERMAN, "de"},
                 {2055, "de"},
                 {LANG_ENGLISH_UK, "en"},
                 {LANG_ENGLISH_US, "en"},
                 {1036, "fr"},
                 {1049, "ru"},
                 {0, ""},
                 {4711, ""}};
    for (const auto& c : cases)
        EXPECT_EQ(QtLanguageCode(c.language), c.code) << c.language;
}

} // namespace
