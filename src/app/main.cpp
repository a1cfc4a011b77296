// Entry point of TarvelinNet Explorer: the desktop program, or with --service the same
// program headless, whose user interface is its web server.

#include <QApplication>
#include <QMainWindow>
#include <QMetaObject>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "core/GlobalState.h"
#include "core/SettingsStore.h"
#include "core/StopFlag.h"
#include "core/StringTable.h"
#include "core/UiBridge.h"

namespace {

int g_signalPipe[2] = {-1, -1};

// Async-signal-safe: only a write to the self-pipe; the event loop does the rest.
void OnTerminateSignal(int sig) {
    const unsigned char byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] ssize_t n = write(g_signalPipe[1], &byte, 1);
}

bool InstallSignalHandlers() {
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction sa {};
    sa.sa_handler = OnTerminateSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    return sigaction(SIGTERM, &sa, nullptr) == 0 && sigaction(SIGINT, &sa, nullptr) == 0;
}

// Queues worker-thread work into the Qt event loop of the UI thread.
class CQtUiBridge : public IUiBridge {
public:
    void Post(std::function<void()> fn) override {
        QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection);
    }
};

bool HasArgument(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return true;
    return false;
}

} // namespace

int main(int argc, char** argv) {
    const bool service = HasArgument(argc, argv, "--service");
    if (service)
        setenv("QT_QPA_PLATFORM", "offscreen", 1); // headless: no display needed

    ResetGlobalState();
    OpenProgramSettings(service); // the settings scope: machine for a system service, else the user's
    if (!InstallSignalHandlers()) {
        std::perror("tarvelinnet: signal set-up failed");
        return EXIT_FAILURE;
    }

    QApplication app(argc, argv);
    const QString title = QString::fromStdString(Str(57344));
    QApplication::setApplicationName(title);
    QApplication::setOrganizationName("Brivantel");

    CQtUiBridge bridge;
    SetUiBridge(&bridge);

    // SIGTERM and SIGINT are the normal close: set the stop flag and leave the event loop.
    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [&] {
        unsigned char byte = 0;
        while (read(g_signalPipe[0], &byte, 1) == 1) {
        }
        SetStop();
        app.quit();
    });

    QMainWindow frame;
    frame.setWindowTitle(title);
    if (!service) {
        frame.resize(1024, 700);
        frame.show();
    } else {
        std::fprintf(stderr, "tarvelinnet: service running\n");
    }

    const int rc = app.exec();
    SetStop();
    SetUiBridge(nullptr);
    return rc;
}
