/*
 * Turns one paint of the chart into a KMZ file with the GPS track of the selected row's group.
 * Prepare looks up the four track rows before the paint and refuses if one is unusable. BeginPass
 * then opens the document and writes its head, AddSeries collects the drawn series, and EndPass
 * writes the placemarks, which have to wait because each description lists the collected series
 * together. Write packs the archive last. When the document cannot be opened, m_bOpen stays false
 * and both EndPass and Write stop at their first test.
 */
#include "charts/LineChartExportKmz.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "charts/InstrumentState.h"
#include "charts/LineChartModel.h"
#include "charts/LineChartPaint.h"
#include "charts/LineChartRules.h"
#include "core/calendar/Calendar.h"
#include "core/codes/Options.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StringTable.h"
#include "core/store/Storage.h"
#include "grid/TabulorixTree.h"
#include "web/export/ListExport.h"
#include "web/kml/LiveKml.h"
#include "web/kml/XmlWriter.h"

using chartpaint::Format;
using chartpaint::LocalTm;

namespace {

enum : int { IDS_OVERLAY_CAPTION = 29614 };

constexpr std::size_t kMaxRecords = 15;
constexpr std::size_t kNameChars = 63;
constexpr std::size_t kUnitChars = 15;
// A series of this kind still takes one of the kMaxRecords places; only Description passes over
// it.
constexpr int kKindNoLine = 243;

// A row of the track: it exists with a row record and a store of the width its kind needs.
bool TrackRow(const CTabulorixTree& tree, int group, int kind, SSeries& out) {
    CTreeItem* node = tree.FindItemByGroupAndType(group, kind);
    if (!node || !CTabulorixTree::GetItemInfo(node))
        return false;
    out = DescribeSeries(tree, node);
    if (!out.pStore || !out.pStore->GetHeader())
        return false;
    // EndPass reads positions as whole numbers of 1/100000 degree, so 180 degrees is 18000000,
    // which needs the 4-byte slot.
    return out.pStore->GetSlotWidth() == (IsPositionKind(kind) ? 4 : 2);
}

} // namespace

// The limit counts the escaped text, so an entity costs its full length. "A&B" becomes "A&amp;B":
// with maxChars 6 the result is "A&amp;", with 5 it is only "A", because the entity would bring
// the count to 6.
std::string ChartHtmlText(const std::string& text, std::size_t maxChars) {
    const std::string html = HtmlEscapeUmlauts(HtmlEscape(text));
    std::string out;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < html.size();) {
        // One piece: an entity, or one UTF-8 character with its continuation bytes.
        std::size_t len = 1;
        if (html[i] == '&') {
            // An ampersand without a following semicolon is taken as a single character.
            const std::size_t semi = html.find(';', i);
            if (semi != std::string::npos)
                len = semi - i + 1;
        } else {
            while (i + len < html.size() && (static_cast<unsigned char>(html[i + len]) & 0xC0) == 0x80)
                ++len;
        }
        const std::size_t pieceChars = html[i] == '&' ? len : 1;
        // Stopping at the first piece that does not fit, even if a shorter one follows, keeps the
        // result a true beginning of the text.
        if (chars + pieceChars > maxChars)
            break;
        out.append(html, i, len);
        chars += pieceChars;
        i += len;
    }
    return out;
}

std::string KmlCoordinates(double longitude, double latitude, double altitude) {
    // The numbers in the locale's form, then its decimal comma turned into a point and the
    // separators into commas.
    std::string text = Format("%0.5f_%0.5f_%0.2f", longitude, latitude, altitude);
    // The order of the two replacements matters: with the underscores turned first, the separators
    // would become points as well. "8,50000_47,25000_400,00" becomes "8.50000_47.25000_400.00" and
    // then "8.50000,47.25000,400.00".
    std::replace(text.begin(), text.end(), ',', '.');
    std::replace(text.begin(), text.end(), '_', ',');
    return text;
}

std::unique_ptr<CKmzTrackPass> CKmzTrackPass::Prepare(const CLineChartModel& model, int mode,
                                                      const SChartExportFacts& facts, const std::string& path) {
    const CTabulorixTree* tree = model.Tree();
    if (!tree)
        return nullptr;
    const int row = tree->GetSelectedItem();
    CTreeItem* selected = row >= 0 ? tree->GetTreeItem(row) : nullptr;
    CTreeItem* root = selected ? tree->GetRootOf(selected) : nullptr;
    if (!root)
        return nullptr;
    // The track belongs to the whole group, so it does not matter which of its rows is selected.
    const int group = tree->GetGroupIndex(root);
    // The constructor is private, which rules out make_unique. An early return below frees the
    // partly filled pass.
    std::unique_ptr<CKmzTrackPass> pass(new CKmzTrackPass);
    if (!TrackRow(*tree, group, CHART_KIND_LONGITUDE, pass->m_lon) ||
        !TrackRow(*tree, group, CHART_KIND_LATITUDE, pass->m_lat) ||
        !TrackRow(*tree, group, CHART_KIND_ALTITUDE, pass->m_alt) ||
        !TrackRow(*tree, group, CHART_KIND_SATELLITES, pass->m_sat))
        return nullptr;
    pass->m_nMode = mode;
    pass->m_facts = facts;
    pass->m_strPath = path;
    return pass;
}

// Defined here because the header only declares CXmlWriter, and unique_ptr needs the complete type
// to delete it.
CKmzTrackPass::~CKmzTrackPass() = default;

std::string CKmzTrackPass::RangeText() const {
    if (m_info.nView == CHART_VIEW_YEAR) {
        const SYearCalendar& cal = *m_info.pCalendar;
        int h1 = 0, d1 = 0, m1 = 0, h2 = 0, d2 = 0, m2 = 0;
        HourOfYearToDate(cal, m_info.nStart, h1, d1, m1);
        YearWindowEnd(cal, m_info.nStart, m_info.nEnd, h2, d2, m2);
        return Format("%04d %02d%02d %02d:00-%02d%02d %02d:00", cal.nYear, m1, d1, h1, m2, d2, h2);
    }
    const std::tm d = LocalTm(static_cast<std::time_t>(m_info.tDayStart));
    // dayName may be unset, and calling an empty std::function throws.
    const std::string day = m_info.dayName ? m_info.dayName(d.tm_wday) : "";
    const int end = DayWindowEnd(m_info.nEnd);
    // The window start is in seconds of the day: 23400 gives hour 6 and minute 390 % 60 = 30, so
    // "06:30".
    return Format("%s, %02d.%02d.%04d %02d:%02d-%02d:%02d", day.c_str(), d.tm_mday, d.tm_mon + 1, d.tm_year + 1900,
                  m_info.nStart / 3600, m_info.nStart / 60 % 60, end / 3600, end / 60 % 60);
}

// A slot is an hour of the year in the year view and ten seconds in the day views. Slot 2345 is
// second 23450, which prints as 06:30:50.
std::string CKmzTrackPass::PlacemarkName(int slot) const {
    if (m_info.nView == CHART_VIEW_YEAR) {
        const SYearCalendar& cal = *m_info.pCalendar;
        int hour = 0, day = 0, month = 0;
        HourOfYearToDate(cal, slot, hour, day, month);
        const std::string name = m_info.dayName ? m_info.dayName(WeekdayOf(cal.nYear, month, day)) : "";
        return Format("%s, KW%02d %02d.%02d.%02d %02d:%02d:%02d", name.c_str(), GetIsoWeek(cal.nYear, month, day), day,
                      month, cal.nYear, hour, 0, 0);
    }
    const std::tm d = LocalTm(static_cast<std::time_t>(m_info.tDayStart));
    const std::string name = m_info.dayName ? m_info.dayName(d.tm_wday) : "";
    const int second = 10 * slot;
    return Format("%s, %02d.%02d.%02d %02d:%02d:%02d", name.c_str(), d.tm_mday, d.tm_mon + 1, d.tm_year + 1900,
                  second / 3600, second / 60 % 60, second % 60);
}

std::string CKmzTrackPass::Description(int slot) const {
    const std::string host = HtmlEscape(WebHostText());
    std::string text = "<br/><hr><font face='Verdana'><table><tr><td>";
    text += "<a href='http://" + host + "'><img src='TLN.png' border='0'/></a>&nbsp;<a href='http://" + host + "'>" +
            host + "</a><br/><br/>";
    for (const SRecord& r : m_records) {
        if (r.nKind == kKindNoLine)
            continue;
        const int raw = StoreSampleUnsigned(r.pStore, slot);
        // Z is the value at raw 0 and D / M the step per raw unit: with Z = -40, D = 120 and M =
        // 4000, raw 1000 gives -10. A row without a scale (M = 0) shows 0 instead of dividing by
        // it.
        const double value = r.M != 0 ? r.Z + raw * r.D / r.M : 0;
        if (r.nKind == CHART_KIND_SATELLITES)
            text += Format("<b>%s</b>&nbsp;=&nbsp;%d&nbsp;%s", r.strName.c_str(), static_cast<int>(value),
                           r.strUnit.c_str());
        else
            text += Format("<b>%s</b>&nbsp;=&nbsp;%0.2f&nbsp;%s", r.strName.c_str(), value, r.strUnit.c_str());
        text += "<br/>";
    }
    text += "</td></tr></table></font><hr>";
    // The CDATA section keeps the HTML tags from being read as KML elements; EndPass therefore
    // writes this text raw.
    return XmlCData(text);
}

void CKmzTrackPass::BeginPass(const SChartPassInfo& info) {
    // The copy is needed beyond this call: RangeText, PlacemarkName and EndPass read the window,
    // the calendar and the day names from it.
    m_info = info;
    m_pXml = std::make_unique<CXmlWriter>();
    if (!m_pXml->Open(m_strPath))
        return;
    m_bOpen = true;
    CXmlWriter& x = *m_pXml;
    // An attribute is given before the element it belongs to, here as with the id of the style
    // below.
    x.AddAttribute("xmlns", "http://earth.google.com/kml/2.1");
    x.OpenElement("kml");
    x.OpenElement("Document");
    x.OpenElement("Style");
    x.OpenElement("ListStyle");
    // Hides the single placemarks in the viewer's list, where a full day could add 8640 entries.
    x.WriteElement("listItemType", "checkHideChildren");
    x.WriteElement("bgColor", "00ffffff");
    x.WriteElementRaw("ItemIcon", "<href>GPS-TrakkaIcon.png</href>");
    x.CloseElement();
    x.CloseElement();

    x.OpenElement("ScreenOverlay");
    x.WriteElement("name", "Logo Brivantl");
    x.WriteElementRaw("Icon", "<href>TLN.png</href>");
    // overlayXY names a point of the picture and screenXY the point of the screen it is pinned to.
    // Fractions count from the lower left, so y = 0.99 is near the top.
    x.WriteLine("<overlayXY x='0.01' y='0.99' xunits='fraction' yunits='fraction'/>");
    x.WriteLine("<screenXY x='0.01' y='0.99' xunits='fraction' yunits='fraction'/>");
    x.WriteLine("<size x='64' y='64' xunits='pixels' yunits='pixels'/>");
    x.CloseElement();

    x.OpenElement("ScreenOverlay");
    x.WriteElement("name", Str(IDS_OVERLAY_CAPTION));
    x.WriteElementRaw("Icon", "<href>Copyright.png</href>");
    x.WriteLine("<overlayXY x='0.5' y='0' xunits='fraction' yunits='fraction'/>");
    x.WriteLine("<screenXY x='0.5' y='80' xunits='fraction' yunits='pixels'/>");
    // A size of 0 in one direction keeps the picture's proportions.
    x.WriteLine(m_facts.nWorkAreaWidth >= 800 ? "<size x='280' y='0' xunits='pixels' yunits='fraction'/>"
                                              : "<size x='220' y='0' xunits='pixels' yunits='fraction'/>");
    x.CloseElement();

    x.OpenElement("ScreenOverlay");
    x.WriteElement("name", WebHostText());
    x.WriteElementRaw("Icon", "<href>GPS-Trakka.png</href>");
    x.WriteLine("<overlayXY x='0' y='0' xunits='fraction' yunits='fraction'/>");
    x.WriteLine("<screenXY x='19' y='0.09' xunits='pixels' yunits='fraction'/>");
    x.WriteLine("<size x='0.25' y='0' xunits='fraction' yunits='fraction'/>");
    x.CloseElement();

    const char* pattern = m_nMode == CHART_MODE_KMZ_DIALOG ? "Exp %s" : m_facts.bShift ? "TMP %s" : "Tmp %s";
    x.WriteElement("name", Format(pattern, RangeText().c_str()));
    x.WriteElement("open", "0");

    // Track point colour: the focused row's series colour, else the last focused instrument's.
    COLORREF colour = LastInstrumentColour(); // 0x0000FF until an instrument had the focus
    if (!info.bGroupMode && info.pFocused)
        colour = info.pFocused->crSeries;
    // The id must match the "#TrackPoint" that each placemark refers to in EndPass.
    x.AddAttribute("id", "TrackPoint");
    x.OpenElement("Style");
    x.OpenElement("IconStyle");
    // KML wants alpha, blue, green, red, and a COLORREF holds blue in its high byte, so the bytes
    // are printed from the top down: 0x0000FF (red) becomes "aa0000ff".
    x.WriteElement("color", Format("aa%02x%02x%02x", static_cast<unsigned>((colour >> 16) & 0xFF),
                                   static_cast<unsigned>((colour >> 8) & 0xFF), static_cast<unsigned>(colour & 0xFF)));
    x.WriteElement("scale", ".3");
    x.OpenElement("Icon");
    x.WriteElement("href", "root://icons/palette-2.png");
    x.WriteElement("x", "64");
    x.WriteElement("y", "128");
    x.WriteElement("w", "32");
    x.WriteElement("h", "32");
    x.CloseElement();
    x.CloseElement();
    x.OpenElement("LabelStyle");
    // Scale 0 hides the names in the view, where neighbouring points would cover each other with
    // text.
    x.WriteElement("scale", "0");
    x.CloseElement();
    x.CloseElement();

    // Folder: the moment of the file's stamp (now today, the window start of a stored day, the
    // window's first hour of a year).
    std::tm t{};
    if (info.nView == CHART_VIEW_TODAY)
        t = LocalTm(static_cast<std::time_t>(info.tNow));
    else if (info.nView == CHART_VIEW_DAY) {
        t = LocalTm(static_cast<std::time_t>(info.tDayStart));
        // The hour is set from the window instead of adding seconds to midnight, so a clock change
        // during the day does not shift it.
        t.tm_hour = info.nStart / 3600;
        t.tm_min = info.nStart / 60 % 60;
        t.tm_sec = info.nStart % 60;
    } else {
        int hour = 0, day = 0, month = 0;
        HourOfYearToDate(*info.pCalendar, info.nStart, hour, day, month);
        t.tm_year = info.pCalendar->nYear - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
    }
    // The folder stays open here so that the placemarks of EndPass land inside it.
    x.OpenElement("Folder");
    x.WriteElement("name", Format("%04d%02d%02d_%02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                                  t.tm_min, t.tm_sec));
}

void CKmzTrackPass::AddSeries(const SSeries& s, std::span<const int>) {
    // Description scales with Z, D and M, which does not fit wide series, whose samples are
    // hundred-thousandths.
    if (s.bWide || m_records.size() >= kMaxRecords)
        return;
    SRecord r;
    r.nKind = s.nKind;
    r.Z = s.Z;
    r.D = s.D;
    r.M = s.M;
    // The store is not owned and is read again for each placemark, so it must live until EndPass
    // is done.
    r.pStore = s.pStore;
    r.strName = ChartHtmlText(s.strName, kNameChars);
    r.strUnit = ChartHtmlText(s.strUnit, kUnitChars);
    m_records.push_back(std::move(r));
}

void CKmzTrackPass::EndPass() {
    if (!m_bOpen)
        return;
    CXmlWriter& x = *m_pXml;
    const bool demo = IsOptionSet(OPT_BUILTIN_DAY_PROFILE) != 0;
    for (int slot = m_info.nFirstSlot; slot < m_info.nEndSlot; ++slot) {
        const int satellites = StoreSampleUnsigned(m_sat.pStore, slot);
        // A slot outside this range leaves a gap in the track; no position is filled in between.
        if (satellites < 1 || satellites > 20)
            continue;
        const double lon = SeriesSample(m_lon, slot) / 100000.0;
        const double lat = SeriesSample(m_lat, slot) / 100000.0;
        double alt = m_alt.Value(SeriesSample(m_alt, slot));
        // Only the point itself is lowered; an altitude line in the description keeps the stored
        // value.
        if (demo)
            alt -= 20;
        x.OpenElement("Placemark");
        if (!m_records.empty())
            x.WriteElementRaw("description", Description(slot));
        x.WriteElement("name", PlacemarkName(slot));
        x.WriteElement("visibility", "1");
        x.WriteLine("<Snippet/>");
        x.WriteElement("styleUrl", "#TrackPoint");
        x.OpenElement("Point");
        x.WriteElement("altitudeMode", "absolute");
        x.WriteElement("coordinates", KmlCoordinates(lon, lat, alt));
        x.CloseElement();
        x.CloseElement();
    }
    // Also reached when no slot had a usable satellite count; it says that the pass ended, not
    // that there are points.
    m_bComplete = true;
}

bool CKmzTrackPass::Write() {
    // Also refuses a second call, because the first one releases the writer.
    if (!m_bOpen || !m_pXml) {
        errno = EBUSY;
        return false;
    }
    const int ok = m_pXml->CloseToKmz(1);
    // Destroying the writer may change errno, so the error of the packing is saved before and put
    // back for the caller.
    const int error = errno;
    m_pXml.reset();
    m_bOpen = false;
    errno = error;
    return ok != 0;
}
