/*
 * Writes a small KMZ of screen overlays, adds for receivers 0 to 4 a link to the local web
 * server's live KML, and opens it. WriteGoogleEarthKmz does this in one go when the last live KML
 * tick is recent or the receiver is negative. Otherwise it opens a start file and lets scheduled
 * steps wait before the live file is written. Those steps share one SSequence, and
 * g_sequenceRunning admits one sequence at a time.
 */
#include "web/kml/GlobeViewer.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "core/codes/Options.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/RelaxedWord.h"
#include "core/foundation/StringTable.h"
#include "core/platform/Paths.h"
#include "core/system/Desktop.h"
#include "core/system/Utilities.h"
#include "web/kml/LiveKml.h"
#include "web/kml/XmlWriter.h"

namespace {

enum : int { IDS_PICTURE_CAPTION = 29603 };

std::mutex g_csGlobeHooks;
SGlobeViewerHooks g_hooks;
// A plain bool without a lock, so the schedule hook must run its tasks on the UI thread too.
bool g_sequenceRunning = false; // UI thread only

// Copies the hooks under the lock and fills the gaps in the copy, so hooks run unlocked and may
// themselves call SetGlobeViewerHooks. An unset schedule stays empty here; the caller has to test
// it.
SGlobeViewerHooks Hooks() {
    SGlobeViewerHooks h;
    {
        std::lock_guard lock(g_csGlobeHooks);
        h = g_hooks;
    }
    if (!h.findWindow)
        h.findWindow = [] {
            SRect rc{};
            return FindGoogleEarthWindow(false, rc) == 1;
        };
    if (!h.canFindWindows)
        h.canFindWindows = [] { return false; };
    if (!h.open)
        h.open = [](const std::string& path) { ShellExecOpen(path, "", {}, 8, 0, true); };
    if (!h.workAreaWidth)
        h.workAreaWidth = [] { return Desktop().PrimaryWorkArea().Width(); };
    return h;
}

bool ViewerConnected() {
    // The cast keeps just the low bits of the clock, so the two ticks cannot be compared by size;
    // TickDiff gives the age.
    const dword now = static_cast<dword>(ProgramClock().MonotonicMs());
    const dword last = std::atomic_ref<dword>(gTVS.dwLastLiveKmlTick).load(std::memory_order_relaxed);
    return TickDiff(now, last) < static_cast<dword>(kGlobeConnectedMs);
}

void Overlay(CXmlWriter& xml, const std::string& name, const std::string& picture, const char* overlayXY,
             const char* screenXY, const char* size) {
    xml.OpenElement("ScreenOverlay");
    xml.WriteElement("name", name);
    // The picture name goes into raw markup, so it must contain no markup characters itself.
    xml.WriteElementRaw("Icon", "<href>" + picture + "</href>");
    xml.WriteLine(overlayXY);
    xml.WriteLine(screenXY);
    xml.WriteLine(size);
    xml.CloseElement();
}

// Writes and opens one file; the receiver index is 0..4 for the live file.
int WriteFile(int receiver, bool connected, const SGlobeViewerHooks& hooks) {
    const bool live = receiver >= 0 && receiver <= 4;
    const int workWidth = hooks.workAreaWidth();
    CXmlWriter xml;
    const std::string path = GetExportPath() + (live ? "GPS-Trakka_Live.kmz" : "GPS-Trakka_StartGE.kmz");
    if (!xml.Open(path))
        return 0;
    // The show/track rule of the live file; the document's name shows its outcome.
    bool show = IsOptionSet(OPT_GLOBE_FLY_TO) != 0;
    // A connected viewer flips the stored option: if it was set, show becomes false, the option is
    // cleared and the link gets flyToView 1; the next such call flips it back. Without a
    // connection the focus kind decides. The start file leaves the option alone.
    if (live) {
        if (connected)
            show = !show;
        else
            show = LoadRelaxed(gTVS.nFocusKind) == 245;
        if (show)
            SetOption(OPT_GLOBE_FLY_TO);
        else
            ClearOption(OPT_GLOBE_FLY_TO);
    }
    const std::string host = WebHostText();
    xml.AddAttribute("xmlns", "http://earth.google.com/kml/2.1");
    xml.OpenElement("kml");
    xml.OpenElement("Document");
    xml.WriteElement("name", !live ? host : show ? "GPS Show Position" : "GPS Track Position");
    xml.OpenElement("Style");
    xml.OpenElement("ListStyle");
    xml.WriteElement("listItemType", "checkHideChildren");
    xml.WriteElement("bgColor", "00ffffff");
    xml.WriteElementRaw("ItemIcon", "<href>GPS-TrakkaIcon.png</href>");
    xml.CloseElement();
    xml.CloseElement();
    Overlay(xml, "Logo Brivantl", "TLN.png", "<overlayXY x='0.01' y='0.99' xunits='fraction' yunits='fraction'/>",
            "<screenXY x='0.01' y='0.99' xunits='fraction' yunits='fraction'/>",
            "<size x='64' y='64' xunits='pixels' yunits='pixels'/>");
    // A size of 0 lets the viewer keep the picture's proportions. A work area of exactly 800 still
    // gets the 220 pixel width.
    Overlay(xml, Str(IDS_PICTURE_CAPTION), "Copyright.png",
            "<overlayXY x='0.5' y='0' xunits='fraction' yunits='fraction'/>",
            "<screenXY x='0.5' y='80' xunits='fraction' yunits='pixels'/>",
            workWidth > 800 ? "<size x='280' y='0' xunits='pixels' yunits='fraction'/>"
                            : "<size x='220' y='0' xunits='pixels' yunits='fraction'/>");
    Overlay(xml, host, "GPS-Trakka.png", "<overlayXY x='0' y='0' xunits='fraction' yunits='fraction'/>",
            "<screenXY x='19' y='0.09' xunits='pixels' yunits='fraction'/>",
            "<size x='0.25' y='0' xunits='fraction' yunits='fraction'/>");
    if (live) {
        const SGPSReceiver& r = gTVS.aGpsInfo[receiver];
        xml.OpenElement("NetworkLink");
        xml.WriteElement("name", host + "  Live");
        xml.WriteElement("open", "1");
        xml.WriteElement("flyToView", show ? "0" : "1");
        // The starting view is written just for tracking with a connected viewer; a live file from
        // the start sequence passes connected as false and has none.
        if (!show && connected) {
            xml.OpenElement("LookAt");
            xml.WriteElement("longitude", KmlNumber("%0.5f", r.Longitude()));
            xml.WriteElement("latitude", KmlNumber("%0.5f", r.Latitude()));
            xml.WriteElement("altitude", "0");
            xml.WriteElement("range", "200.0");
            xml.WriteElement("tilt", "45.0");
            xml.WriteElement("heading", "-100.0");
            xml.WriteElement("altitudeMode", "relativeToGround");
            xml.CloseElement();
        }
        xml.OpenElement("Url");
        xml.WriteElement("href", "http://localhost:" + std::to_string(LoadRelaxed(gTVS.nWebPort)) + "/Tarvelin.kml");
        xml.WriteElement("refreshMode", "onInterval");
        xml.WriteElement("refreshInterval", "1");
        xml.WriteElement("viewRefreshTime", "0");
        xml.CloseElement();
        xml.CloseElement();
    }
    xml.CloseElement(); // Document; closing the archive closes "kml"
    if (!xml.CloseToKmz(1))
        return 0;
    // Opened only once the archive is closed, so the viewer does not read a half-written file.
    hooks.open(path);
    return 1;
}

// One step of the start sequence: poll number n (1..30) after its wait.
struct SSequence {
    int receiver;
    std::function<void(int)> done;
    // A copy, so hooks replaced during the wait do not affect a running sequence.
    SGlobeViewerHooks hooks;
};

// Every end of a sequence must come through here, or the flag stays set and later calls return 0.
// The flag is cleared before done runs, so done may start another export.
void Finish(const std::shared_ptr<SSequence>& seq, int result) {
    g_sequenceRunning = false;
    if (seq->done)
        seq->done(result);
}

void AfterSettle(const std::shared_ptr<SSequence>& seq) {
    // The checks again: the web server may have stopped or another document started meanwhile.
    int result = 0;
    if (LoadRelaxed(gTVS.nWebPort) >= 1 && XmlDocumentIdle())
        result = WriteFile(seq->receiver, false, seq->hooks);
    Finish(seq, result);
}

// Each miss schedules the next poll. With 30 polls, the last miss waits once more and then reports
// 0, after 31 waits in total, without a live file.
void Poll(const std::shared_ptr<SSequence>& seq, int n) {
    if (seq->hooks.findWindow()) {
        seq->hooks.schedule(kGlobeSettleMs, [seq] { AfterSettle(seq); });
        return;
    }
    if (n >= kGlobePolls) {
        seq->hooks.schedule(kGlobePollMs, [seq] { Finish(seq, 0); });
        return;
    }
    seq->hooks.schedule(kGlobePollMs, [seq, n] { Poll(seq, n + 1); });
}

} // namespace

void SetGlobeViewerHooks(SGlobeViewerHooks hooks) {
    std::lock_guard lock(g_csGlobeHooks);
    g_hooks = std::move(hooks);
}

// A return of 1 from the waiting path means only that the sequence has started; its outcome goes
// to done. A call refused with 0 before anything is written does not call done.
int WriteGoogleEarthKmz(int receiver, std::function<void(int result)> done) {
    if (g_sequenceRunning || LoadRelaxed(gTVS.nWebPort) < 1 || !XmlDocumentIdle())
        return 0;
    const SGlobeViewerHooks hooks = Hooks();
    const bool connected = ViewerConnected();
    if (receiver >= 0 && !connected) {
        if (!hooks.schedule)
            return 0; // no timer to wait with: the live file cannot follow
        // Opened first to bring up the viewer; its result does not stop the sequence.
        WriteFile(-1, false, hooks);
        auto seq = std::make_shared<SSequence>(SSequence{receiver, std::move(done), hooks});
        // Set before scheduling: if a hook ran its task at once, setting it afterwards would undo
        // the clearing in Finish.
        g_sequenceRunning = true;
        // Where windows cannot be searched for, one fixed wait replaces the polling.
        if (hooks.canFindWindows())
            hooks.schedule(kGlobePollMs, [seq] { Poll(seq, 1); });
        else
            hooks.schedule(kGlobeSettleMs, [seq] { AfterSettle(seq); });
        return 1;
    }
    const int result = WriteFile(receiver, connected, hooks);
    if (done)
        done(result);
    return result;
}
