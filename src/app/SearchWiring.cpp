#include "SearchWiring.h"

#include <memory>
#include <mutex>
#include <unistd.h>
#include <vector>

#include "core/app/AboutStarter.h"
#include "core/foundation/DeviceThreads.h"
#include "core/update/UpdateCheck.h"
#include "core/foundation/StringTable.h"
#include "core/help/WinHelp.h"
#include "core/logfiles/Log.h"
#include "meters/S0Input.h"
#include "onewire/OwAdapterThreads.h"
#include "ports/DetectionThread.h"
#include "ports/HardwareSearch.h"
#include "ports/IrdaPort.h"
#include "ports/PortProbe.h"
#include "ports/SerialEnum.h"
#include "ports/qt/HardwareDlg.h"
#include "ports/qt/Progress.h"
#include "ui/UiHooks.h"

namespace {

constexpr int kSearchCancelled = -301;

std::function<void(int)> g_endAfterCancel; // the program's shut-down after "Start abbrechen"

constexpr char kUsbSearches[] = "USB adapter search";

void StartUsbSearch() {
    DeviceThreads().Start(kUsbSearches, [] { AcquireDS9490(); });
}

SSearchDialogServices ProgramSearchServices() {
    SSearchDialogServices services;
    services.actions = ProgramSearchActions(StartUsbSearch, nullptr);
    // The program itself, then the client that serves USB devices over the network: when either
    // starts with the session, the search waits until that client runs.
    auto wait = std::make_shared<CStartupProgramWait>(
        std::vector<SStartupProgram>{{GetProductTitle(), "", 200000}, {Str(20694), Str(20695), 300000}},
        ProgramStartupProbe());
    services.startupWait = [wait](std::uint64_t nowMs) { return wait->Waiting(nowMs); };
    services.startAbout = StartAboutAfterSearch;
    services.cancel = [] { EndProgramAfterCancel(kSearchCancelled); };
    services.help = MyWinHelp;
    return services;
}

} // namespace

std::function<int(QWidget* parent)> ProgramSearchDialog(bool service,
                                                        std::function<void(const std::string& line)> progress) {
    return [service, progress](QWidget* parent) {
        PrepareHardwareSearch();
        if (service) {
            SSearchDialogServices services = ProgramSearchServices();
            services.progress = progress;
            RunServiceSearch(std::move(services));
        } else {
            RunSearchDialog(parent, ProgramSearchServices());
        }
        FinishHardwareSearch([](int ms) { PortPause(ms); }, StartS0Thread);
        return SEARCH_OK;
    };
}

std::function<void(QWidget* parent)> ProgramHardwareManager(std::function<void()> leaveWithEsc) {
    return [leaveWithEsc](QWidget* parent) {
        SHardwareDlgServices services;
        services.startS0Thread = StartS0Thread;
        services.startPortProbe = StartPortProbe;
        services.help = MyWinHelp;
        services.leaveWithEsc = leaveWithEsc;
        services.enumeratePorts = [] {
            std::vector<SSerInfo> list;
            EnumSerialPorts(list);
        };
        CHardwareDlg dialog(std::move(services), parent);
        dialog.exec();
    };
}

void JoinSearchThreads() {
    JoinComPortTestThreads();
    JoinPortProbeThreads();
    DeviceThreads().Join(kUsbSearches);
}

void SetProgramEndAfterCancel(std::function<void(int exitCode)> end) {
    g_endAfterCancel = std::move(end);
}

void EndProgramAfterCancel(int exitCode) {
    // std::exit would run the static destructors while threads still run (the refusal log's
    // flusher among them), which ends in std::terminate: the program's own shut-down runs
    // instead, and the process ends without them.
    EndSearchCancelled(exitCode, [](int code) {
        if (g_endAfterCancel)
            g_endAfterCancel(code);
        _exit(code);
    });
}
