#pragma once
// CMyFolderDialog: the folder picker of the view (a stored day YYYYMMDD, a year YYYY or the
// working folder). A directory-only file dialog with a row of its own: a path label, a path
// combo with a remembered history (CMyHistoryCombo) and an OK button that is enabled only when
// the selection fits the kind of folder asked for. CMyHistoryCombo keeps its entries in the
// settings as numbered values ("%s%04d" of a prefix) of a section below the program's key.

#include <QComboBox>
#include <QFileDialog>
#include <optional>
#include <string>

class QPushButton;

// Whether a folder name fits a kind (0 any, 1 a year 2006..2036, 2 a day: 8 characters
// beginning "20"). For a folder change (openedFolder) the whole path must have at least 9
// characters and the day rule only looks at the "20".
bool FolderFitsKind(const std::string& name, int kind);
bool OpenedFolderFitsKind(const std::string& path, int kind);

class CMyHistoryCombo : public QComboBox {
    Q_OBJECT
public:
    explicit CMyHistoryCombo(bool sort, QWidget* parent = nullptr);
    // Reads the entries of section (below the program's settings key) and the last text;
    // returns the last text.
    std::string ReadHistory(const std::string& section, const std::string& keyPrefix, bool saveLast,
                            const char* lastKey);
    // Puts the trimmed text first (an equal entry further down goes); the new index, or -1 for
    // an empty text.
    int AddToHistory(const std::string& text);
    // Writes the entries (and the last text); with addCurrent the edit text is added first.
    void SaveHistory(bool addCurrent);
    void SetMaxEntries(int n);
    void SetOnlyExisting(bool on) { m_bOnlyExisting = on; }
    void SetDropLines(int n) { m_nDropLines = n; }
    // The settings key of the section.
    std::string SectionKey() const;

private:
    std::string m_strSection, m_strKeyPrefix, m_strLastKey;
    bool m_bSaveLast = true;
    int m_nMaxEntries = 100;
    bool m_bSort = false;
    bool m_bOnlyExisting = false;
    int m_nDropLines = 10;
};

class CMyFolderDialog : public QFileDialog {
    Q_OBJECT
public:
    // kind: 0 any folder, 1 year folder, 2 day folder.
    CMyFolderDialog(const std::string& initialFolder, QWidget* parent, int kind);
    void SetCaption(const std::string& caption);
    // 1 (IDOK) when a folder was taken, 2 (IDCANCEL) otherwise.
    int DoModal();
    const std::string& GetSelectedPath() const { return m_strSelectedPath; }

    CMyHistoryCombo* PathCombo() const { return m_pPath; }
    QPushButton* OkButton() const { return m_pOk; }
    // What the dialog does when the selection or the open folder changes, and on its OK button
    // (public so tests drive them without a window system).
    void OnSelectionChanged(const QString& path);
    void OnFolderChanged(const QString& path);
    // True when the dialog ends with the folder; false when the typed path is not accessible.
    bool OnOkButton();
    void OnHistoryChosen(int index);

private:
    CMyHistoryCombo* m_pPath = nullptr;
    QPushButton* m_pOk = nullptr;
    std::string m_strSelectedPath;
    int m_nFolderKind = 0;
};

// Runs the picker; the chosen folder, or nothing when cancelled.
std::optional<std::string> PickFolder(QWidget* parent, const std::string& start, const std::string& title, int kind);
