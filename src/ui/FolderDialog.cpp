/*
 * Lets the user pick a folder in Qt's file dialog, extended by a path row with a remembered
 * history. PickFolder creates the dialog, whose constructor adds the row and loads the history
 * from the settings; the selection handlers then keep the path text, m_strSelectedPath and the OK
 * button in step. OK validates the text, saves the history and only then closes the dialog. The
 * history combo must go through ReadHistory before SaveHistory, because that call sets the section
 * and prefix both use.
 */
#include "ui/FolderDialog.h"

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <cctype>
#include <filesystem>

#include "core/foundation/GlobalState.h"
#include "core/foundation/MessageBox.h"
#include "core/foundation/StrFormat.h"
#include "core/foundation/TextScan.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"

namespace fs = std::filesystem;

namespace {

bool OnlyDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Trailing slashes go first, so "/d/Data/2024/" gives "2024"; the root "/" gives an empty name.
std::string BaseName(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An error while checking counts as not existing instead of throwing. Files pass as well as
// folders.
bool Exists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(path, ec);
}

} // namespace

bool FolderFitsKind(const std::string& name, int kind) {
    switch (kind) {
    case 0:
        return true;
    case 1:
        // The tests run left to right: std::stoi is reached only with exactly four digits.
        return name.size() == 4 && OnlyDigits(name) && std::stoi(name) >= 2006 && std::stoi(name) <= 2036;
    case 2:
        return name.size() == 8 && name.compare(0, 2, "20") == 0;
    default:
        return false;
    }
}

// Judges a folder that was entered rather than selected. For kind 2 it looks at the last 8
// characters only, so "x20240102" fits here but not in FolderFitsKind. A path under 9 characters
// fits no kind, not even 0.
bool OpenedFolderFitsKind(const std::string& path, int kind) {
    if (path.size() < 9)
        return false;
    const std::string name = BaseName(path);
    switch (kind) {
    case 0:
        return true;
    case 1:
        return FolderFitsKind(name, 1);
    case 2:
        return name.size() >= 8 && name.compare(name.size() - 8, 2, "20") == 0;
    default:
        return false;
    }
}

// ---- CMyHistoryCombo ----

CMyHistoryCombo::CMyHistoryCombo(bool sort, QWidget* parent) : QComboBox(parent), m_bSort(sort) {
    setEditable(true);
    // Without this Qt would insert typed text by itself on Enter; new history entries are meant to
    // come from AddToHistory.
    setInsertPolicy(QComboBox::NoInsert);
}

std::string CMyHistoryCombo::SectionKey() const {
    const std::string base = gTVS.szRegBase[0] ? gTVS.szRegBase : "Software\\Brivantel\\TarvelinNet\\1.00";
    return base + "\\" + m_strSection;
}

// Entries are stored as the prefix plus a four-digit number (Folder0000, Folder0001), and the
// first missing or empty value ends the list. The settings are stored in members first because
// SectionKey and a later SaveHistory read them.
std::string CMyHistoryCombo::ReadHistory(const std::string& section, const std::string& keyPrefix, bool saveLast,
                                         const char* lastKey) {
    m_strSection = section;
    m_strKeyPrefix = keyPrefix;
    m_bSaveLast = saveLast;
    m_strLastKey = lastKey ? lastKey : "";
    clear();
    const CSettingsStore& store = Settings();
    const std::string key = SectionKey();
    for (int i = 0; i < m_nMaxEntries; ++i) {
        const auto value = store.GetValue(key, FormatText("%s%04d", m_strKeyPrefix.c_str(), i));
        if (!value || value->empty())
            break;
        // A filtered entry is skipped without ending the loop. As SaveHistory writes only the
        // listed items, the next save drops it from the settings too.
        if (!m_bOnlyExisting || Exists(*value))
            addItem(QString::fromStdString(*value));
    }
    if (m_bSort)
        model()->sort(0);
    setMaxVisibleItems(m_nDropLines);
    std::string last;
    if (m_bSaveLast) {
        // The value name falls back from the last key to the prefix to "Last". SaveHistory makes
        // the same choice; change both together or the last text is not found again.
        const std::string name = !m_strLastKey.empty()     ? m_strLastKey
                                 : !m_strKeyPrefix.empty() ? m_strKeyPrefix
                                                           : "Last";
        last = store.GetValue(key, name).value_or("");
        const int found = findText(QString::fromStdString(last), Qt::MatchExactly);
        if (found >= 0)
            setCurrentIndex(found);
        else
            setEditText(QString::fromStdString(last));
    }
    return last;
}

int CMyHistoryCombo::AddToHistory(const std::string& text) {
    // Without a section or prefix the combo acts as a plain list: the text is appended untrimmed,
    // with no check for duplicates or length.
    if (m_strSection.empty() || m_strKeyPrefix.empty()) {
        addItem(QString::fromStdString(text));
        return count() - 1;
    }
    const std::string trimmed(TrimSpace(text));
    if (trimmed.empty())
        return -1;
    const QString t = QString::fromStdString(trimmed);
    insertItem(0, t);
    // Going backwards keeps removals from shifting items still to be visited, and stopping above 0
    // spares the new entry. Adding B to A, B, C gives B, A, B, C and then B, A, C.
    for (int i = count() - 1; i > 0; --i)
        if (itemText(i) == t)
            removeItem(i);
    while (count() > m_nMaxEntries)
        removeItem(count() - 1);
    setCurrentIndex(0);
    return 0;
}

void CMyHistoryCombo::SaveHistory(bool addCurrent) {
    if (m_strSection.empty())
        return;
    const std::string edit = currentText().toStdString();
    if (addCurrent)
        AddToHistory(edit);
    CSettingsStore& store = Settings();
    const std::string key = SectionKey();
    store.CreateKey(key);
    const int n = std::min(count(), m_nMaxEntries + 1);
    for (int i = 0; i < n; ++i)
        store.SetValue(key, FormatText("%s%04d", m_strKeyPrefix.c_str(), i), itemText(i).toStdString());
    // Removes numbers left over from a longer list, stopping at the first delete that fails. This
    // relies on gapless numbering: after shrinking from 5 entries to 3, 0003 and 0004 go and 0005
    // ends the loop.
    for (int i = n; i < 1000; ++i)
        if (!store.DeleteValue(key, FormatText("%s%04d", m_strKeyPrefix.c_str(), i)))
            break;
    if (m_bSaveLast) {
        const std::string name = !m_strLastKey.empty()     ? m_strLastKey
                                 : !m_strKeyPrefix.empty() ? m_strKeyPrefix
                                                           : "Last";
        store.SetValue(key, name, std::string(TrimSpace(currentText().toStdString())));
    }
}

void CMyHistoryCombo::SetMaxEntries(int n) {
    // A negative limit becomes 0, which empties the list.
    m_nMaxEntries = std::max(0, n);
    while (count() > m_nMaxEntries)
        removeItem(count() - 1);
}

// ---- CMyFolderDialog ----

CMyFolderDialog::CMyFolderDialog(const std::string& initialFolder, QWidget* parent, int kind)
    : QFileDialog(parent), m_nFolderKind(kind) {
    // The native dialog has no Qt child widgets or layout, so the hiding of controls and the added
    // path row below depend on this option.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setOption(QFileDialog::ShowDirsOnly, true);
    setFileMode(QFileDialog::Directory);
    setAcceptMode(QFileDialog::AcceptOpen);
    setDirectory(QString::fromStdString(initialFolder));
    setWindowTitle("Select Folder");
    // The dialog's own name and type controls give way to the path row.
    for (const char* name : {"fileNameEdit", "fileNameLabel", "fileTypeCombo", "fileTypeLabel"})
        if (QWidget* w = findChild<QWidget*>(name))
            w->hide();
    if (auto* box = findChild<QDialogButtonBox*>("buttonBox"))
        if (QPushButton* open = box->button(QDialogButtonBox::Open))
            open->hide();
    // The dialog is the Qt parent of these widgets and deletes them, so they need no delete here.
    m_pPath = new CMyHistoryCombo(true, this);
    m_pPath->setObjectName("PathCombo442");
    m_pOk = new QPushButton("OK", this);
    m_pOk->setObjectName("OkButton443");
    m_pOk->setDefault(true);
    // Only kind 0 accepts whatever folder is given; the other kinds start disabled until a fitting
    // folder is selected or entered.
    m_pOk->setEnabled(kind == 0);
    auto* label = new QLabel("&Pfad:", this);
    label->setBuddy(m_pPath);
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
        const int row = grid->rowCount();
        grid->addWidget(label, row, 0);
        grid->addWidget(m_pPath, row, 1);
        grid->addWidget(m_pOk, row, 2);
    }
    // The limit and the filter must be set before ReadHistory, which applies them while loading.
    m_pPath->SetMaxEntries(50);
    m_pPath->SetDropLines(20);
    m_pPath->SetOnlyExisting(true);
    m_pPath->ReadHistory("LoadHistory", "Folder", true, nullptr);
    // Replaces the last text that ReadHistory put in the edit field with the first entry of the
    // sorted list.
    if (m_pPath->count() > 0)
        m_pPath->setEditText(m_pPath->itemText(0));
    connect(this, &QFileDialog::currentChanged, this, &CMyFolderDialog::OnSelectionChanged);
    connect(this, &QFileDialog::directoryEntered, this, &CMyFolderDialog::OnFolderChanged);
    connect(m_pOk, &QPushButton::clicked, this, [this] {
        // Calls QDialog::accept directly, passing over QFileDialog's own accept, which works from
        // the name field hidden above. When OnOkButton returns false the dialog stays open.
        if (OnOkButton())
            QDialog::accept();
    });
    connect(m_pPath, qOverload<int>(&QComboBox::activated), this, &CMyFolderDialog::OnHistoryChosen);
}

void CMyFolderDialog::SetCaption(const std::string& caption) {
    setWindowTitle(caption.empty() ? QString("Select Folder") : QString::fromStdString(caption));
}

void CMyFolderDialog::OnSelectionChanged(const QString& path) {
    if (path.isEmpty())
        return;
    m_strSelectedPath = path.toStdString();
    m_pPath->setEditText(path);
    m_pOk->setEnabled(FolderFitsKind(BaseName(m_strSelectedPath), m_nFolderKind));
}

void CMyFolderDialog::OnFolderChanged(const QString& path) {
    m_strSelectedPath = path.toStdString();
    if (!path.isEmpty())
        m_pPath->setEditText(path);
    // For a path under 9 characters the button keeps its current state.
    if (m_strSelectedPath.size() >= 9)
        m_pOk->setEnabled(OpenedFolderFitsKind(m_strSelectedPath, m_nFolderKind));
}

bool CMyFolderDialog::OnOkButton() {
    // The text field decides, not the list selection, so a typed path works too. A path that does
    // not exist is reported and reaches neither the history nor m_strSelectedPath.
    const std::string text(TrimSpace(m_pPath->currentText().toStdString()));
    if (!Exists(text)) {
        MessageBox(FormatText("The folder '%s' isn't accessible.", text.c_str()), windowTitle().toStdString(), MB_OK);
        return false;
    }
    m_pPath->SaveHistory(true);
    m_strSelectedPath = text;
    return true;
}

void CMyFolderDialog::OnHistoryChosen(int index) {
    const std::string entry = m_pPath->itemText(index).toStdString();
    std::error_code ec;
    // A history entry may have vanished or be a file; it is then ignored and the dialog stays
    // where it is.
    if (!fs::is_directory(entry, ec))
        return;
    setDirectory(QString::fromStdString(entry));
    // Called directly so that the path text, the selected path and the OK button follow the new
    // folder at once.
    OnFolderChanged(QString::fromStdString(entry));
}

int CMyFolderDialog::DoModal() {
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

std::optional<std::string> PickFolder(QWidget* parent, const std::string& start, const std::string& title, int kind) {
    CMyFolderDialog dialog(start, parent, kind);
    dialog.SetCaption(title);
    // Cancelling and an empty path both come back as nothing, so a returned value is a non-empty
    // path.
    if (dialog.DoModal() != IDOK || dialog.GetSelectedPath().empty())
        return std::nullopt;
    return dialog.GetSelectedPath();
}
