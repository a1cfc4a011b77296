/*
 * Connects the program to the desktop session through Qt, D-Bus and a few files in the user's data
 * folder. A later start and the running instance talk over a local socket: one side writes
 * "raise", the other runs its callback and replies "ok". File type registration searches the XDG
 * data folders first and writes the user's own entries when none of them has the MIME package.
 * Most functions stand alone; what outlives a call is the inhibitor descriptor, the server's
 * callback and the key timer. Dialogs, palette and key queries need the application object and
 * belong on the UI thread, so Notify and OpenDocument pass their work over to it.
 */
#include "AppDesktop.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLocalSocket>
#include <QMessageBox>
#include <QMetaObject>
#include <QPalette>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "core/update/UpdateCheck.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StringTable.h"
#include "core/foundation/UiBridge.h"
#include "core/log/DebugOut.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/DesktopEntry.h"
#include "core/platform/Paths.h"
#include "core/system/KeyState.h"
#include "core/system/Utilities.h"

namespace {

constexpr const char* kMimeType = "application/x-tarvelinnet";
constexpr const char* kMimePackage = "tarvelinnet.xml";               // the user's own copy
constexpr const char* kInstalledMimePackage = "tarvelinnet-mime.xml"; // the packaged file (packaging/)
constexpr const char* kDesktopFile = "tarvelinnet.desktop";

// -1 means that no inhibitor is held. logind ends the inhibition once the last copy of the
// descriptor is closed, so nothing here closes it.
int g_inhibitFd = -1; // held open for the process's life

// Relative values are ignored, as the XDG rules demand. The result is empty when neither variable
// holds an absolute path, and callers must check for that before appending to it.
std::string DataHome() {
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && x[0] == '/')
        return x;
    if (const char* h = std::getenv("HOME"); h && h[0] == '/')
        return std::string(h) + "/.local/share";
    return {};
}

// Puts the user's folder before the system ones. Empty and relative entries are dropped:
// "/a::b:/c" yields "/a" and "/c".
std::vector<std::string> DataDirs() {
    std::vector<std::string> dirs;
    if (const std::string home = DataHome(); !home.empty())
        dirs.push_back(home);
    const char* x = std::getenv("XDG_DATA_DIRS");
    std::string list = x && *x ? x : "/usr/local/share:/usr/share";
    std::size_t start = 0;
    // With <= a trailing colon is handled too: for "/a:" the last round starts at 3, the list's
    // size, where substr gives an empty piece that is skipped.
    while (start <= list.size()) {
        const auto colon = list.find(':', start);
        const std::string d = list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!d.empty() && d[0] == '/')
            dirs.push_back(d);
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    return dirs;
}

// A failure to create the parent folders is not reported by itself; the result is that of the file
// replacement alone.
bool WriteTextFile(const std::string& path, const std::string& text) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    return ReplaceFileAtomically(path, text.data(), text.size(), 0644, false);
}

} // namespace

bool CtrlShiftHeldAtStart() {
    // These platforms have no keyboard to ask, so the answer is fixed before any query.
    if (QGuiApplication::platformName() == "offscreen" || QGuiApplication::platformName() == "minimal")
        return false;
    const Qt::KeyboardModifiers m = QGuiApplication::queryKeyboardModifiers();
    return (m & Qt::ControlModifier) && (m & Qt::ShiftModifier);
}

// Takes a snapshot of the palette: a later change of the desktop's colours shows up only after
// another call.
void CacheSystemColors() {
    const QPalette p = QApplication::palette();
    struct SColorSource {
        int index; // the program's colour index
        QPalette::ColorGroup group;
        QPalette::ColorRole role;
    };
    static constexpr SColorSource kSources[] = {
        {21, QPalette::Active, QPalette::Shadow},            // 3D dark shadow
        {22, QPalette::Active, QPalette::Midlight},          // 3D light
        {2, QPalette::Active, QPalette::Highlight},          // active caption
        {15, QPalette::Active, QPalette::Button},            // button face
        {20, QPalette::Active, QPalette::Light},             // button highlight
        {16, QPalette::Active, QPalette::Dark},              // button shadow
        {18, QPalette::Active, QPalette::ButtonText},        // button text
        {17, QPalette::Disabled, QPalette::Text},            // grey text
        {13, QPalette::Active, QPalette::Highlight},         // highlight
        {14, QPalette::Active, QPalette::HighlightedText},   // highlight text
        {3, QPalette::Inactive, QPalette::Highlight},        // inactive caption
        {19, QPalette::Inactive, QPalette::HighlightedText}, // inactive caption text
        {4, QPalette::Active, QPalette::Window},             // menu
        {5, QPalette::Active, QPalette::Base},               // window
        {8, QPalette::Active, QPalette::Text},               // window text
    };
    for (const auto& s : kSources) {
        const QColor c = p.color(s.group, s.role);
        // Packs the colour with red in the lowest byte: red 0x12, green 0x34 and blue 0x56 give
        // 0x563412.
        SetSysColorCached(s.index, static_cast<dword>(c.red()) | static_cast<dword>(c.green()) << 8 |
                                       static_cast<dword>(c.blue()) << 16);
    }
}

bool KeepSystemAwake() {
    // A repeated call keeps the one inhibitor. After a failure the descriptor is still negative,
    // so the next call tries again.
    if (g_inhibitFd >= 0)
        return true;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                       "org.freedesktop.login1.Manager", "Inhibit");
    call << QString("sleep:idle") << QString::fromStdString(Str(57344)) << QString("records measurements")
         << QString("block");
    // Blocks the calling thread for at most three seconds if logind does not reply.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    const auto fd = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().first());
    if (!fd.isValid())
        return false;
    // The descriptor object closes its own copy when it is destroyed at the end of this function;
    // without the duplicate the inhibition would end right here.
    g_inhibitFd = dup(fd.fileDescriptor());
    return g_inhibitFd >= 0;
}

CInstanceServer::CInstanceServer(QObject* parent) : QObject(parent) {
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        // One signal can stand for several waiting connections, so the queue is emptied.
        while (QLocalSocket* s = m_server.nextPendingConnection()) {
            connect(s, &QLocalSocket::readyRead, this, [this, s] {
                const QByteArray request = s->readAll();
                // The callback runs before the reply is written, so the time it takes counts
                // against the other side's wait. Requests other than "raise" are answered with
                // "ok" as well.
                if (request.startsWith("raise") && m_bringForward)
                    m_bringForward();
                s->write("ok\n");
                s->flush();
                s->disconnectFromServer();
            });
            // Deletion is left to the event loop, because the signal can arrive while one of the
            // socket's own handlers is still running.
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        }
    });
}

bool CInstanceServer::Listen(const std::string& socketPath, std::function<void()> bringForward) {
    if (socketPath.empty())
        return false;
    // Set before listening starts, so that the first connection already finds the callback.
    m_bringForward = std::move(bringForward);
    const QString name = QString::fromStdString(socketPath);
    QLocalServer::removeServer(name); // a socket left by an instance that died
    // Limits the socket to the same user; the option takes effect only when set before listen().
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    return m_server.listen(name);
}

// The first instance answers from its event loop, and a busy machine can keep that loop from
// its turn for seconds (a start-up still finishing, a shut-down). The wait only matters when no
// answer comes; a live instance answers in milliseconds.
constexpr int kAnswerWaitMs = 10000;

// Uses blocking waits and therefore needs no running event loop. Connecting, writing and reading
// have a limit of their own, so a hanging instance can hold the caller for longer than one
// kAnswerWaitMs.
bool BringOtherInstanceForward(const std::string& socketPath) {
    if (socketPath.empty())
        return false;
    QLocalSocket s;
    s.connectToServer(QString::fromStdString(socketPath));
    if (!s.waitForConnected(kAnswerWaitMs))
        return false;
    s.write("raise\n");
    if (!s.waitForBytesWritten(kAnswerWaitMs))
        return false;
    const bool answered = s.waitForReadyRead(kAnswerWaitMs) && s.readAll().startsWith("ok");
    s.disconnectFromServer();
    return answered;
}

void RegisterFileType(const std::string& programPath) {
    for (const auto& dir : DataDirs()) {
        for (const char* package : {kMimePackage, kInstalledMimePackage}) {
            std::error_code ec;
            // The error code variant treats a folder that cannot be read as a miss instead of
            // throwing.
            if (std::filesystem::exists(dir + "/mime/packages/" + package, ec)) {
                ClearOption(OPT_FILE_ASSOCIATION); // already known
                return;
            }
        }
    }
    const std::string home = DataHome();
    if (home.empty() || programPath.empty())
        return;
    const std::string mime = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                         "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                                         "  <mime-type type=\"") +
                             kMimeType +
                             "\">\n"
                             "    <comment>TLN File</comment>\n"
                             "    <glob pattern=\"*.tln\"/>\n"
                             "  </mime-type>\n"
                             "</mime-info>\n";
    // The MimeType line must name the same type as the package above, as that links *.tln to this
    // program. The desktop replaces %f with the path of the opened file, and NoDisplay keeps the
    // entry out of the menus.
    const std::string desktop = "[Desktop Entry]\nType=Application\nName=" + EscapeDesktopValue(Str(57344)) +
                                "\nExec=" + BuildExecValue({programPath}) + " %f\nTerminal=false\nNoDisplay=true\n" +
                                "MimeType=" + kMimeType + ";\n";
    // The desktop file is attempted only after the MIME package was written.
    if (!WriteTextFile(home + "/mime/packages/" + kMimePackage, mime) ||
        !WriteTextFile(home + "/applications/" + kDesktopFile, desktop)) {
        DebugOut("--RegisterShellKey %d\n", errno);
        return;
    }
    unsigned code = 0;
    // Packages take effect once they are compiled into the MIME database. The exit code is not
    // looked at, so a missing tool goes unnoticed here.
    CreateProc(nullptr, {"update-mime-database", home + "/mime"}, false, 0, 0, &code);
}

int CQtMessagePresenter::Show(const std::string& text, const std::string& caption, unsigned style, int timeoutMs) {
    QMessageBox box;
    box.setText(QString::fromStdString(text));
    box.setWindowTitle(QString::fromStdString(caption));
    // The style carries two choices: bits 4 to 7 select the icon and bits 0 to 3 the buttons, so
    // 0x24 splits into 0x20 and 0x04. Unknown values give no icon and a single OK button.
    switch (style & 0xF0) {
    case MB_ICONERROR:
        box.setIcon(QMessageBox::Critical);
        break;
    case MB_ICONWARNING:
        box.setIcon(QMessageBox::Warning);
        break;
    case MB_ICONQUESTION:
        box.setIcon(QMessageBox::Question);
        break;
    case MB_ICONINFORMATION:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        break;
    }
    switch (style & 0x0F) {
    case MB_YESNO:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    case MB_OKCANCEL:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    default:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    }
    bool timedOut = false;
    // The box is the timer's context, so an answer given in time destroys the box and cancels the
    // shot; the lambda cannot touch timedOut after this function has returned.
    if (timeoutMs > 0)
        QTimer::singleShot(timeoutMs, &box, [&] {
            timedOut = true;
            box.done(0);
        });
    const int r = box.exec();
    // Must come before the switch: the 0 passed to done() matches no button and would be reported
    // as IDOK.
    if (timedOut)
        return IDTIMEOUT;
    switch (r) {
    case QMessageBox::Yes:
        return IDYES;
    case QMessageBox::No:
        return IDNO;
    case QMessageBox::Cancel:
        return IDCANCEL;
    default:
        return IDOK;
    }
}

// The lambda owns copies of the texts but holds a bare this, so the presenter must outlive the
// posted call. The user's answer is dropped.
void CQtMessagePresenter::Notify(const std::string& text, const std::string& caption, unsigned style, int timeoutMs) {
    PostToUi([this, text, caption, style, timeoutMs] { Show(text, caption, style, timeoutMs); });
}

bool OpenUrlWithDesktop(const std::string& url) {
    if (!IsHttpsUrl(url))
        return false;
    // StrictMode turns a malformed address into an invalid URL instead of repairing it.
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
}

bool CQtDocumentOpener::HasHandler(const std::string& target) {
    // The desktop's opener decides by MIME type at open time; every existing file or URL counts.
    return !target.empty();
}

bool CQtDocumentOpener::OpenDocument(const std::string& target) {
    const QString text = QString::fromStdString(target);
    const QUrl url = text.startsWith('/') ? QUrl::fromLocalFile(text) : QUrl(text, QUrl::StrictMode);
    if (!url.isValid())
        return false;
    // A blocking queued call from the UI thread to itself would deadlock, hence the direct call.
    if (QThread::currentThread() == qApp->thread())
        return QDesktopServices::openUrl(url);
    // The lambda may write to this local because the caller sleeps until it has run. The UI thread
    // must not be waiting for the calling thread at that moment.
    bool opened = false;
    QMetaObject::invokeMethod(
        qApp, [&] { opened = QDesktopServices::openUrl(url); }, Qt::BlockingQueuedConnection);
    return opened;
}

// Key codes other than these two count as not held.
bool ModifierKeyDown(int vk) {
    const Qt::KeyboardModifiers mods = QGuiApplication::queryKeyboardModifiers();
    if (vk == MODKEY_SHIFT)
        return mods.testFlag(Qt::ShiftModifier);
    if (vk == MODKEY_CONTROL)
        return mods.testFlag(Qt::ControlModifier);
    return false;
}

void InstallModifierKeyQuery() {
    SetModifierKeyQuery(ModifierKeyDown);
    // Needs the application object to exist, and must be created on its thread for the timer to
    // fire.
    auto* timer = new QTimer(qApp); // ends with the application
    QObject::connect(timer, &QTimer::timeout, [] { RefreshModifierKeys(); });
    timer->start(200);
}
