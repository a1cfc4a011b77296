#include "core/store/Storage.h"

#include "core/foundation/Cp1252.h"

#include "core/codes/Columns.h"
#include "core/codes/Kinds.h"
#include "core/codes/Options.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/TextScan.h"
#include "core/state/NodeInfo.h"
#include "core/store/DayFiles.h"
#include "core/store/StopMeans.h"
#include "core/store/StoreFiles.h"
#include "core/store/StoreWriter.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <span>
#include <type_traits>

namespace {

std::mutex g_csStoreHooks;
SKindCatalogue g_Catalogue;

// The live stores that read another process's memory, for FollowOwnersMemory.
std::mutex g_csReaders;
std::vector<CStorage*> g_readers;

std::string FormatFixed(double v, int precision) {
    char buf[400]; // the largest double has 309 digits before the point
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, precision);
    if (r.ec != std::errc())
        return "0";
    return std::string(buf, r.ptr);
}

std::string FormatHex6(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%06X", v);
    return buf;
}

// Decimal number of a cell text; ',' counts as decimal point. Unreadable text gives 0.
double ParseNumber(const std::string& text) {
    std::string t = text;
    std::replace(t.begin(), t.end(), ',', '.');
    return std::strtod(t.c_str(), nullptr);
}

struct SLocalNow {
    bool ok = false;
    int year = 0, month = 0, day = 0, hour = -1, yday = 0, secondOfDay = 0;
    std::uint32_t date = 0; // YYYYMMDD
};

SLocalNow LocalNow(std::time_t t) {
    SLocalNow l;
    std::tm tmv{};
    if (!localtime_r(&t, &tmv))
        return l;
    l.ok = true;
    l.year = tmv.tm_year + 1900;
    l.month = tmv.tm_mon + 1;
    l.day = tmv.tm_mday;
    l.hour = tmv.tm_hour;
    l.yday = tmv.tm_yday;
    l.secondOfDay = tmv.tm_hour * 3600 + tmv.tm_min * 60 + std::min(tmv.tm_sec, 59);
    l.date = static_cast<std::uint32_t>(l.year * 10000 + l.month * 100 + l.day);
    return l;
}

bool IsAlnumText(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Hooks and free functions

void SetStorageKindCatalogue(SKindCatalogue catalogue) {
    std::lock_guard lock(g_csStoreHooks);
    g_Catalogue = std::move(catalogue);
}

int GetSampleSignMode(int nKind, int nChannel) {
    switch (nKind) {
    case KIND_THERMOMETER_S:
    case KIND_THERMOMETER:
    case KIND_NMEA_TEMPERATURE:
        return 1;
    case KIND_MODBUS_METER:
        return (nChannel == 0 || nChannel == 7 || nChannel == 8 || nChannel == 9) ? 2 : 0;
    case KIND_METER_REGISTER:
    case KIND_METER_POWER_IMPORT:
    case KIND_METER_POWER_L1:
    case KIND_METER_POWER_L2:
    case KIND_METER_POWER_L3:
        return 2;
    default:
        return 0;
    }
}

int SeriesKindOf(int nTypeCode, const std::string& idText) {
    if (KindClass(nTypeCode) == 0 || FamilyCodeOfIdText(idText) != KIND_EXTENDED_LOW_BYTE)
        return nTypeCode;
    int code = 0;
    const auto r = std::from_chars(idText.data() + 8, idText.data() + 14, code, 16);
    return r.ec == std::errc() && r.ptr == idText.data() + 14 && KindClass(code) == KindClass(nTypeCode) ? code
                                                                                                         : nTypeCode;
}

bool IsCounterSeries(int nTypeCode, int nVariant) {
    switch (nTypeCode) {
    case KIND_SMS_IN:
    case KIND_SMS_OUT:
    case KIND_CALLS:
    case KIND_WEB_REQUESTS:
    case KIND_WEB_VISITORS:
        return true;
    case KIND_COUNTER:
    case KIND_S0_INPUT:
    case KIND_K8055_COUNTER:
    case KIND_MFC_COUNTER:
        return nVariant == 1;
    default:
        return false;
    }
}

int GetSlotWidthForId(const std::string& idText) {
    auto hexAt = [&](std::size_t pos) -> int {
        if (idText.size() < pos + 2)
            return -1;
        int v = 0;
        const auto r = std::from_chars(idText.data() + pos, idText.data() + pos + 2, v, 16);
        return r.ec == std::errc() && r.ptr == idText.data() + pos + 2 ? v : -1;
    };
    int family = FamilyCodeOfIdText(idText).value_or(KIND_NONE);
    if (family == KIND_EXTENDED_LOW_BYTE)
        family = hexAt(8);
    return (family == KIND_GPS_LONGITUDE || family == KIND_GPS_LATITUDE) ? 4 : 2;
}

int IsMappingNameFree(const std::string& name) {
    return IsSharedSegmentOwned(name) && !CStorage::HoldsLeftStore(name) ? 0 : 1;
}

// ---------------------------------------------------------------------------------------------
// CStorage

static constexpr int kDayWriteSlots = 30; // 5 minutes of 10-second slots

CStorage::CStorage(const char* szFolder, const char* szAdapterId, const char* szIdText, int nSlotCount, int nTypeCode,
                   int nVariant, int nChannel, int bOwnerWanted) {
    // Plain members, slot width from the ID text.
    m_nStorageDays = gTVS.nStorageDays;
    m_nSlotCount = (nSlotCount > 0 && nSlotCount <= STORE_YEAR_SLOTS) ? nSlotCount : STORE_DAY_SLOTS;
    m_szIdText = szIdText ? szIdText : "";
    m_nSlotWidth = GetSlotWidthForId(m_szIdText);
    m_nTypeCode = nTypeCode;
    m_nVariant = nVariant;
    m_nChannel = nChannel;
    m_nSignMode = GetSampleSignMode(SeriesKindOf(nTypeCode, m_szIdText), nChannel);

    // The clock, read once.
    const std::time_t now = ProgramClock().Now();
    const SLocalNow local = LocalNow(now);
    m_nHour = local.ok ? local.hour : -1;
    m_nYear = local.ok ? local.year : 0;
    m_nDayOfYear = local.yday;
    m_nQuarter = -1;
    m_nDayWriteBlock = local.ok ? local.secondOfDay / 10 / kDayWriteSlots : -1;

    // Whether this object may record. The lock taken in CreateMemFile decides in the end.
    bool bTryOwner = true;
    if (IsPositionType() && gTVS.nGpsDevices < 1)
        bTryOwner = IsMappingNameFree(m_szIdText) != 0;
    else if (nTypeCode == KIND_X10_MODULE && gTVS.nX10Devices < 1)
        bTryOwner = false;
    // A second instance is a viewer: it reads the first one's memory and files, whatever the
    // timing, and never records (even a name no one owns yet is the first instance's to take).
    if (!bOwnerWanted || gTVS.bOtherInstance)
        bTryOwner = false;
    m_bOwner = bTryOwner;

    // Adapter id and mapping name.
    if (szAdapterId && std::strlen(szAdapterId) == 14 && IsAlnumText(szAdapterId))
        m_szAdapterId = szAdapterId;
    m_szMapName = m_szIdText;

    // A year folder ("...<sep>YYYY") makes a year store.
    if (szFolder) {
        const std::size_t len = std::strlen(szFolder);
        if (len > 9 && (szFolder[len - 5] == '\\' || szFolder[len - 5] == '/')) {
            m_nSlotCount = STORE_YEAR_SLOTS;
            m_szMapName = "Y" + m_szIdText;
        }
    }

    if (!CreateMemFile(szFolder))
        return;

    // Files: a live owner opens its year and day files; a folder gives a stored day or year.
    if (IsPositionType() && gTVS.nGpsDevices < 1) {
        ReadDayFile(szFolder, now);
    } else if (m_bOwner && !szFolder) {
        gTVS.nLiveStores.fetch_add(1);
        m_bCounted = true;
        m_bRecordsDayFile = true;
        {
            // The hand-over of earlier hours of this store's run may still write the year file.
            std::lock_guard files(storefiles::YearFileWriteLock());
            CreateYearFile(now);
        }
        CreateDayFile(now);
        m_bClosedToday = false; // said only which day file the memory was closed with
        m_bEarlierHoursWanted = true;
    } else if (szFolder) {
        ReadDayFile(szFolder, now);
    }
    m_closedMarks.reset();

    // Quarter means of today from what the slots hold now, and the hand-over area.
    if (m_bOwner) {
        BuildQuarterMeans(local.secondOfDay);
        CopyImageToOutbox();
    }
}

bool CStorage::IsPositionType() const {
    return m_nTypeCode >= KIND_GPS_LONGITUDE && m_nTypeCode <= KIND_GPS_SATELLITES;
}

CStorage::~CStorage() {
    // The day file once more, after a write of this store still queued; then nothing queued
    // refers to this object any more. Written whole, the memory is marked closed: the next owner
    // goes on from the file.
    if (m_bOwner && m_pHeader) {
        const bool bSaved = SaveMemFileToFile();
        // Writes kept after a failure are tried once more; what still fails leaves the memory
        // open for the next owner.
        if (m_pTrailer) {
            SPendingFiles kept{};
            {
                std::lock_guard outbox(m_csOutbox);
                kept = m_pTrailer->pending;
            }
            std::string dayFile, yearFile;
            PendingFileNames(kept, dayFile, yearFile);
            std::lock_guard files(storefiles::YearFileWriteLock());
            RetryKeptWrites(dayFile, yearFile);
        }
        if (bSaved)
            MarkMemoryClosed();
        // A year file that waited for the row's header and the first sample: a row that never
        // gave one has given its header by now (the day file was just written with it).
        if (m_bYearFileWanted && !m_szYearFileName.empty()) {
            std::vector<std::uint8_t> header(STORE_HEADER_SIZE);
            bool bHeaderFilled;
            {
                std::lock_guard lock(m_csHeader);
                std::memcpy(header.data(), m_pHeader, STORE_HEADER_SIZE);
                bHeaderFilled = m_pHeader->dwRange != 0;
            }
            std::lock_guard files(storefiles::YearFileWriteLock());
            if (bHeaderFilled && !storefiles::MakeYearFileWhole(m_szYearFileName, header.data(), m_nSlotWidth))
                StoreDebugTrace("--CYF %s %d\n", m_szYearFileName.c_str(), errno);
        }
        // The hour the store recorded in last gets the mean of its samples so far: the next run
        // may start in a later hour, or days later. Then the earlier hours of the kept day files
        // where the store never recorded a sample to hand them over (in the background: the
        // close does not wait for it).
        SaveRunningHourMean();
        if (m_bEarlierHoursWanted)
            QueueEarlierHours();
        // The day file holds the day whole now: a hand-over of earlier hours reads today from it.
        if (m_pLiveImage) {
            std::lock_guard live(m_pLiveImage->mutex);
            m_pLiveImage->pStore = nullptr;
        }
    }
    WaitForStoreWrite(m_nWriteTicket);
    if (m_bCounted)
        gTVS.nLiveStores.fetch_sub(1);
    {
        std::lock_guard readers(g_csReaders);
        std::erase(g_readers, this);
    }
    m_Segment.Close();
}

int CStorage::FollowOwnersMemory() {
    std::lock_guard readers(g_csReaders);
    int followed = 0;
    for (CStorage* store : g_readers) {
        const int result = store->m_Segment.FollowName();
        if (result > 0)
            ++followed;
        else if (result < 0)
            StoreDebugTrace("--FollowName %d %s\n", errno, store->m_szMapName.c_str());
    }
    return followed;
}

bool CStorage::CreateMemFile(const char* szFolder) {
    const std::size_t imageSize = ImageSize();
    std::uint8_t* p = nullptr;
    if (szFolder) {
        // A history copy: private memory, never recorded into.
        m_szMapName += "H";
        m_pPrivate = std::make_unique<std::uint8_t[]>(imageSize);
        p = m_pPrivate.get();
        m_pPrivateMarks = std::make_unique<SSampleMarks>();
        m_pMarks = m_pPrivateMarks.get();
        m_bOwner = false;
    } else {
        // Image, trailer, and the hand-over area of the writes at an hour change. A store taken
        // over at start-up under this name is let go first, its memory kept for this owner.
        if (m_bOwner)
            ReleaseLeftStore(m_szMapName);
        // The sample marks come last, so memory of the earlier layout is the start of this one.
        const SMemoryLayout layout{imageSize};
        if (!m_Segment.Open(m_szMapName, layout.Size(), m_bOwner)) {
            StoreDebugTrace("--CMF 1 %d %s\n", errno, m_szMapName.c_str());
            m_bOwner = false;
            return false;
        }
        m_bOwner = m_Segment.IsOwner();
        if (!m_bOwner) {
            std::lock_guard readers(g_csReaders);
            g_readers.push_back(this);
        }
        p = static_cast<std::uint8_t*>(m_Segment.Data());
        m_pTrailer = reinterpret_cast<STrailer*>(p + layout.Trailer());
        m_pOutbox = p + layout.Outbox();
        m_pMarks = reinterpret_cast<SSampleMarks*>(p + layout.Marks());
    }
    m_pHeader = reinterpret_cast<SStorageHeader*>(p);
    m_pSlots16 = reinterpret_cast<std::uint16_t*>(p + STORE_HEADER_SIZE);
    m_pSlots32 = reinterpret_cast<std::int32_t*>(p + STORE_HEADER_SIZE);

    if (m_bOwner) {
        // The memory of an earlier owner of today that recorded into it and died with the store
        // open (a kill, a crash) is kept: it holds the day so far. A closed store's day so far is
        // in its day file, which is read instead, as it is for memory its owner never recorded
        // into (what a file or the built-in track gave it). Anything else starts empty; the
        // header keeps what the memory held.
        const SLocalNow local = LocalNow(ProgramClock().Now());
        const STrailer t = *m_pTrailer;
        const bool bSameLayout = t.dwMagic == kTrailerMagic &&
                                 t.dwSlotCount == static_cast<std::uint32_t>(m_nSlotCount) &&
                                 t.dwSlotWidth == static_cast<std::uint32_t>(m_nSlotWidth);
        const bool bLeftOpen = bSameLayout && t.dwClosed == 0;
        // Memory of the earlier layout has no marks: it counts as recorded into, and its slots
        // hold a sample where they are not 0, as a day file's do. A position store's is not
        // taken over: it cannot tell the built-in track from a recorded day, and the day file
        // holds the recorded day up to its last 5-minute write.
        const bool bMarked = m_pMarks->dwMagic == kMarksMagic;
        const bool bRecordedInto = bMarked ? m_pMarks->dwRecorded != 0 : !IsPositionType();
        // A process that died with writes handed over but not carried out: they are done now.
        // What fails stays pending (the store records all the same).
        if (bLeftOpen) {
            if (!bMarked)
                m_pMarks->ofOutbox.FromValues(m_pOutbox + STORE_HEADER_SIZE, m_nSlotCount, m_nSlotWidth);
            std::lock_guard files(storefiles::YearFileWriteLock());
            FinishInterruptedWrites();
        }
        const SPendingFiles kept = bLeftOpen ? m_pTrailer->pending : SPendingFiles{};
        m_bRecovered = local.ok && bLeftOpen && bRecordedInto && t.dwDate == local.date;
        m_bClosedToday = local.ok && bSameLayout && !bLeftOpen && t.dwDate == local.date;
        if (!m_bRecovered) {
            // Memory its owner closed today: its marks tell which slots of the day file it wrote
            // hold a sample, a real zero reading included. They stay for the slots of that file
            // when the store opens again (the rows built anew close and open every store). The
            // program's clean stop removes the memory: the next start reads them from the marks
            // file written with the day file.
            if (m_bClosedToday && bMarked) {
                m_closedMarks = m_pMarks->ofSlots;
                m_nClosedSlotsHash =
                    storefiles::SlotsHash(Slots(), std::size_t(m_nSlotCount) * static_cast<std::size_t>(m_nSlotWidth));
            }
            ZeroSlots();
        } else if (!bMarked) {
            m_pMarks->ofSlots.FromValues(Slots(), m_nSlotCount, m_nSlotWidth);
        }
        m_pMarks->dwRecorded = m_bRecovered ? 1 : 0;
        m_pMarks->dwMagic = kMarksMagic;
        *m_pTrailer = STrailer{kTrailerMagic,
                               local.date,
                               static_cast<std::uint32_t>(m_nSlotCount),
                               static_cast<std::uint32_t>(m_nSlotWidth),
                               kept,
                               0};
    }
    return true;
}

void CStorage::MarkSamplesFromFile(const std::string& dayFile) {
    if (!m_pMarks || !(m_bOwner || m_pPrivate))
        return;
    CSampleMarks& marks = m_pMarks->ofSlots;
    marks.FromValues(Slots(), m_nSlotCount, m_nSlotWidth);
    // The marks of the memory closed today belong to the slots it wrote: to the file only while
    // it holds those (a file changed on the disk since is read as it is).
    const std::size_t bytes = std::size_t(m_nSlotCount) * static_cast<std::size_t>(m_nSlotWidth);
    if (m_closedMarks && storefiles::SlotsHash(Slots(), bytes) == m_nClosedSlotsHash)
        marks.Add(*m_closedMarks);
    CSampleMarks kept;
    if (storefiles::ReadMarksFile(dayFile, Slots(), m_nSlotCount, m_nSlotWidth, kept))
        marks.Add(kept);
}

void CStorage::MarkMemoryClosed() {
    if (!m_bOwner || !m_pTrailer)
        return;
    // A write still pending (one the writer thread failed to carry out) stays for the next owner,
    // which finishes it only in memory it finds open.
    std::lock_guard outbox(m_csOutbox);
    m_pTrailer->CloseWhenNothingPending();
}

void CStorage::ZeroSlots() {
    // Slot by slot as every sample is written: the hand-over of earlier hours may be copying this
    // store's slots on the writer thread meanwhile.
    if (m_pHeader && (m_bOwner || m_pPrivate))
        for (int i = 0; i < m_nSlotCount; ++i) {
            if (m_nSlotWidth == 4)
                std::atomic_ref<std::int32_t>(m_pSlots32[i]).store(0, std::memory_order_relaxed);
            else
                std::atomic_ref<std::uint16_t>(m_pSlots16[i]).store(0, std::memory_order_relaxed);
        }
    if (m_pMarks && (m_bOwner || m_pPrivate))
        m_pMarks->ofSlots.Clear();
    // Nothing written since; the hand-over area follows once the write queued last cleared it.
    m_nDirtyFirst = m_nSlotCount;
    m_nDirtyEnd = 0;
    if (m_eOutboxFill != EOutboxFill::ClearedByLastWrite)
        m_eOutboxFill = EOutboxFill::Whole;
}

void CStorage::StoreSlot(int nSlot, int nValue) {
    if (nSlot < 0 || nSlot >= m_nSlotCount)
        return;
    m_nDirtyFirst = std::min(m_nDirtyFirst, nSlot);
    m_nDirtyEnd = std::max(m_nDirtyEnd, nSlot + 1);
    if (m_nSlotWidth == 4)
        std::atomic_ref<std::int32_t>(m_pSlots32[nSlot]).store(nValue, std::memory_order_relaxed);
    else
        std::atomic_ref<std::uint16_t>(m_pSlots16[nSlot])
            .store(static_cast<std::uint16_t>(nValue), std::memory_order_relaxed);
    if (m_pMarks) {
        m_pMarks->ofSlots.Set(nSlot);
        m_pMarks->dwRecorded = 1;
    }
}

int CStorage::SlotValue(int nSlot) const {
    if (m_nSlotWidth == 4)
        return std::atomic_ref<std::int32_t>(m_pSlots32[nSlot]).load(std::memory_order_relaxed);
    const std::uint16_t raw = std::atomic_ref<std::uint16_t>(m_pSlots16[nSlot]).load(std::memory_order_relaxed);
    return m_nSignMode ? static_cast<int>(static_cast<std::int16_t>(raw)) : static_cast<int>(raw);
}

long long CStorage::SumSlots(int nFirst, int nCount, int* pFilled) const {
    long long sum = 0;
    int filled = 0;
    // The slots that hold a sample, as the hourly means count them.
    const CSampleMarks* marks = SlotMarks();
    const int end = std::min(nFirst + nCount, m_nSlotCount);
    for (int i = std::max(nFirst, 0); i < end; ++i) {
        const int v = SlotValue(i);
        if (!HoldsSample(marks, i, v))
            continue;
        sum += v;
        ++filled;
    }
    if (pFilled)
        *pFilled = filled;
    return sum;
}

int CStorage::QuarterMean(int j) const {
    return std::atomic_ref<std::int32_t>(const_cast<std::int32_t&>(m_anQuarterMeans[j]))
        .load(std::memory_order_relaxed);
}

void CStorage::SetQuarterMean(int j, int v) {
    std::atomic_ref<std::int32_t>(m_anQuarterMeans[j]).store(v, std::memory_order_relaxed);
}

int CStorage::QuarterMeanOfSlots(int nFirst, int nCount) const {
    int filled = 0;
    const long long sum = SumSlots(nFirst, nCount, &filled);
    return filled ? static_cast<int>(std::lround(double(sum) / filled)) : kNoQuarterMean;
}

void CStorage::BuildQuarterMeans(int nSecondOfDay) {
    m_anQuarterMeans.assign(100, kNoQuarterMean);
    // The means stand as of this quarter: when the first sample arrives in a later one, this
    // quarter is completed (and the rolling means shift) like at any other quarter change.
    const int q = nSecondOfDay / 900;
    m_nQuarter = q;
    const dword fmt = gTVS.dwLineFormat;
    const bool bToday = fmt & LINEFMT_TODAY;
    if ((fmt & LINEFMT_MEANS_TODAY_ONLY) && !bToday)
        return;
    for (int k = 0; k < q; ++k)
        SetQuarterMean(k, QuarterMeanOfSlots(90 * k, 90));
    // The running quarter: the samples of the slots that began before now.
    const int t = nSecondOfDay - 900 * q;
    const int begun = (t + 9) / 10;
    if (begun > 0)
        SetQuarterMean(q, QuarterMeanOfSlots(90 * q, begun));
    if (bToday)
        return;
    // Rolling: the newest quarter at position 95.
    if (q >= 1 && q <= 94) {
        for (int k = q; k >= 0; --k)
            SetQuarterMean(95 - q + k, QuarterMean(k));
        for (int k = 0; k <= 94 - q; ++k)
            SetQuarterMean(k, kNoQuarterMean); // quarters of the day before: not in memory
    }
    m_bPartialAt95 = q >= 1;
}

void CStorage::QuarterMeansOnSample(int nSecondOfDay) {
    const int q = nSecondOfDay / 900;
    const bool bToday = gTVS.dwLineFormat & LINEFMT_TODAY;
    if (q == m_nQuarter)
        return;
    if (m_nQuarter < 0) {
        // No means were built: start with this quarter.
        m_nQuarter = q;
        return;
    }
    const int m = QuarterMeanOfSlots(90 * m_nQuarter, 90);
    if (bToday) {
        if (q < m_nQuarter) {
            for (int j = 0; j < STORE_QUARTERS; ++j)
                SetQuarterMean(j, kNoQuarterMean); // a new day
        } else {
            SetQuarterMean(m_nQuarter, m);
        }
    } else if (m_bPartialAt95) {
        SetQuarterMean(95, m); // the running quarter of the construction is complete now
        m_bPartialAt95 = false;
    } else {
        for (int j = 0; j < 95; ++j)
            SetQuarterMean(j, QuarterMean(j + 1));
        SetQuarterMean(95, m);
    }
    m_nQuarter = q;
}

void CStorage::PutValue(int nSecondOfDay, int nValue) {
    if (!m_bOwner || !m_pHeader)
        return;
    // A position store records only while a receiver is connected, and only into memory made
    // with one: memory made without holds the built-in track or a stored day.
    if (IsPositionType() && (gTVS.nGpsDevices < 1 || !m_bRecordsDayFile))
        return;
    if (nSecondOfDay < 0 || nSecondOfDay >= 86400)
        return;
    if (m_bDayFileWanted)
        QueueDayFileCreation(); // before the sample: the file holds what was there before it
    const int slot = nSecondOfDay / 10;
    const int h = slot / 360;
    std::time_t now = ProgramClock().Now();
    SLocalNow local = LocalNow(now);
    // The caller took the second of day at the start of its refresh pass; when the clock crossed
    // midnight since then, the sample still belongs to the day it was taken in. Its date decides,
    // or the last sample of a day would start the new day and land in the new day's file.
    if (local.ok) {
        if (nSecondOfDay - local.secondOfDay > 43200) {
            now -= local.secondOfDay + 1; // the sample is of the day before: its last second
            local = LocalNow(now);
        } else if (local.secondOfDay - nSecondOfDay > 43200) {
            now += 86400 - local.secondOfDay; // the clock went back over midnight: the next day
            local = LocalNow(now);
        }
    }

    // The quarter that ended, before a new day empties the slots.
    if (!m_anQuarterMeans.empty())
        QuarterMeansOnSample(nSecondOfDay);

    // Hour change: the day file and the hour's mean go to the writer thread; at a new date a new
    // day (and year) file. Between them the day file goes to the writer thread every 5 minutes
    // (when slots were written since), so a power cut loses at most the last 5 minutes.
    const bool bNewDate = local.ok && m_pTrailer && local.date != m_pTrailer->dwDate;
    const int block = slot / kDayWriteSlots;
    const bool bNewBlock = block != m_nDayWriteBlock;
    m_nDayWriteBlock = block;
    if (m_nHour != -1 && (m_nHour != h || bNewDate)) {
        // The mean of the hour recorded last lies at the index after it, of its own day (that of
        // 23:00-24:00 at the day's index 0), whenever the next sample comes: after hours without
        // one, the index of the new hour would be another hour's, one of the day before at a
        // new date.
        HandOverHourFiles((m_nHour + 1) % 24 + 24 * m_nDayOfYear, bNewDate);
        if (bNewDate) {
            if (local.year != m_nYear) {
                m_nYear = local.year;
                CreateYearFile(now);
            }
            ZeroSlots();
            m_pTrailer->dwDate = local.date;
            m_nSampleCount = 0;
            CreateDayFile(now);
            m_nDayOfYear = local.yday;
        }
    } else if (bNewBlock && (m_nDirtyFirst < m_nDirtyEnd || m_eOutboxFill == EOutboxFill::Whole)) {
        HandOverHourFiles(-1, false); // the day file only
    }
    if (local.ok)
        m_nHour = h;
    // A year file that waited for the row's header (a new year's too): the row has given it by now.
    if (m_bYearFileWanted)
        QueueYearFileCreation();
    // The hours an earlier run left in its day files only, once the header is filled.
    if (m_bEarlierHoursWanted)
        QueueEarlierHours();

    // Slot averaging: a slot holds the mean of its own samples, written as they arrive, so a
    // crash loses nothing already averaged. A single slot the refresh passes skipped takes the new
    // value; one in which a pass went without a value of the row (its device lost) stays empty.
    const bool bPassWithoutValue = m_bPassWithoutValue;
    m_bPassWithoutValue = false;
    if (slot == m_nLastSlot && m_nSampleCount > 0) {
        m_nSampleSum += nValue;
        ++m_nSampleCount;
        StoreSlot(slot, static_cast<int>(m_nSampleSum / m_nSampleCount));
    } else {
        if (slot - m_nLastSlot == 2 && !bPassWithoutValue)
            StoreSlot(slot - 1, nValue);
        m_nSampleSum = nValue;
        m_nSampleCount = 1;
        StoreSlot(slot, nValue);
        m_nLastSlot = slot;
    }

    // Today mode: the running mean of the current quarter, its slots so far included.
    if (!m_anQuarterMeans.empty() && (gTVS.dwLineFormat & LINEFMT_TODAY)) {
        const int q = nSecondOfDay / 900;
        SetQuarterMean(q, QuarterMeanOfSlots(90 * q, slot - 90 * q + 1));
    }
}

void CStorage::PassWithoutValue() {
    m_bPassWithoutValue = true;
}

int CStorage::MemFileGetValueAt(int nSlot) const {
    if (!m_pHeader || nSlot < 0 || nSlot >= m_nSlotCount || nSlot == 2147483647)
        return 0;
    if (m_nSlotWidth == 4)
        return std::atomic_ref<std::int32_t>(m_pSlots32[nSlot]).load(std::memory_order_relaxed);
    return std::atomic_ref<std::uint16_t>(m_pSlots16[nSlot]).load(std::memory_order_relaxed);
}

bool CStorage::HoldsSampleAt(int nSlot) const {
    if (!m_pHeader || nSlot < 0 || nSlot >= m_nSlotCount)
        return false;
    return HoldsSample(SlotMarks(), nSlot, SlotValue(nSlot));
}

int CStorage::MemFileGetStatistics(int nTypeCode, int nVariant, int nPeriodKind, int nFirst, int nEnd,
                                   SRangeStatistics& s) const {
    s = SRangeStatistics{};
    s.nMinimum = 2147483647;
    s.nMaximum = -2147483647 - 1;
    if (m_nSlotWidth == 4) {
        s.dMinimum4 = 2147483647.0;
        s.dMaximum4 = -2147483647.0;
    }
    if (!m_pHeader)
        return 0;
    nFirst = std::max(nFirst, 0);
    nEnd = std::min(nEnd, m_nSlotCount);
    if (nFirst >= nEnd)
        return 0;

    long long count = 0;
    double sum = 0, sumSq = 0;
    const CSampleMarks* marks = SlotMarks();
    if (m_nSlotWidth == 2 && IsCounterSeries(nTypeCode, nVariant)) {
        // Increments between consecutive recorded values; an empty slot is a gap, not a reset.
        int prev = -1;
        for (int i = nFirst; i < nEnd; ++i) {
            const int v = std::atomic_ref<std::uint16_t>(m_pSlots16[i]).load(std::memory_order_relaxed);
            if (!HoldsSample(marks, i, v))
                continue;
            if (prev >= 0) {
                const int d = v - prev;
                if (d >= 1 && d <= 9999) {
                    sum += d;
                    ++count;
                }
            }
            prev = v;
        }
        if (count == 0)
            return 0;
        s.dMean = sum;
        return 1;
    }

    // The slots that hold a sample, read by the series' sign, as the hourly and quarter means
    // count them: an empty slot or one still to come is no reading of 0.
    const int scale = nPeriodKind <= 1 ? 10 : 1;
    for (int i = nFirst; i < nEnd; ++i) {
        const int v = SlotValue(i);
        if (!HoldsSample(marks, i, v))
            continue;
        const double dv = m_nSlotWidth == 4 ? v / 100000.0 : v;
        if (v > s.nMaximum) {
            s.nMaximum = v;
            s.nMaximumPos = (i + 1) * scale;
        }
        if (v < s.nMinimum) {
            s.nMinimum = v;
            s.nMinimumPos = (i + 1) * scale;
        }
        sum += dv;
        sumSq += dv * dv;
        ++count;
    }
    if (count == 0)
        return 0;
    s.dMean = sum / count;
    if (count > 1) {
        const double variance = (sumSq - s.dMean * s.dMean * count) / (count - 1);
        if (variance > 0)
            s.dStdDev = std::sqrt(variance);
    }
    return 1;
}

std::string CStorage::GetQuarterValuesAsCSV(int nDaysBack, double dStart, double dEnd, double dRange) const {
    if (nDaysBack < 0)
        return {};
    const std::time_t now = ProgramClock().Now();
    if (nDaysBack > 0)
        return ReadDayFileToQuarters(LocalDaysBack(now, nDaysBack), dStart, dEnd, dRange);
    if (!m_pHeader || m_anQuarterMeans.empty())
        return {};
    const bool bScale = dRange != 0 && dEnd != dStart && std::isfinite(dRange / (dEnd - dStart));
    const double factor = bScale ? dRange / (dEnd - dStart) : 1;
    const bool bToday = gTVS.dwLineFormat & LINEFMT_TODAY;
    const int current = LocalNow(now).secondOfDay / 900;
    std::string out;
    out.reserve(96 * 8);
    for (int j = 0; j < STORE_QUARTERS; ++j) {
        if (j)
            out += ',';
        const int mean = QuarterMean(j);
        const double value = bScale ? mean / factor + dStart : 0;
        if (!bScale || (bToday && j > current) || mean == kNoQuarterMean || !std::isfinite(value)) {
            out += "null";
            continue;
        }
        out += FormatFixed(value, 2);
    }
    return out;
}

namespace {

// The header's text field behind a grid column (3 name, 4 group, 5 location, 7 unit); empty for
// other columns. The setter and the getter of the header cells share this map and the next.
template <class Header>
auto HeaderTextField(Header& h, int nColumn) -> std::span<std::remove_reference_t<decltype(h.szName[0])>> {
    switch (nColumn) {
    case COL_NAME:
        return h.szName;
    case COL_GROUP:
        return h.szGroup;
    case COL_LOCATION:
        return h.szLocation;
    case COL_UNIT:
        return h.szUnit;
    default:
        return {};
    }
}

// The header's number behind a grid column (8, 10, 11, 12, 14, 16); null for other columns.
template <class Header> auto HeaderNumberField(Header& h, int nColumn) -> decltype(&h.dScaleStart) {
    switch (nColumn) {
    case COL_SCALE_START:
        return &h.dScaleStart;
    case COL_SCALE_END:
        return &h.dScaleEnd;
    case COL_ZERO:
        return &h.dZeroPoint;
    case COL_END_VALUE:
        return &h.dEndValue;
    case COL_LOWER_LIMIT:
        return &h.dLowerLimit;
    case COL_UPPER_LIMIT:
        return &h.dUpperLimit;
    default:
        return nullptr;
    }
}

} // namespace

int CStorage::SetHeaderField(int nTypeCode, int /*nUnused*/, int nColumn, const std::string& text) {
    if (!m_bOwner || !m_pHeader)
        return 0;
    std::lock_guard lock(m_csHeader);
    SStorageHeader& h = *m_pHeader;
    if (const auto field = HeaderTextField(h, nColumn); !field.empty()) {
        const std::string cp = Utf8ToCp1252(text);
        std::memset(field.data(), 0, field.size());
        std::memcpy(field.data(), cp.data(), std::min(field.size(), cp.size()));
        return 1;
    }
    if (double* number = HeaderNumberField(h, nColumn)) {
        *number = ParseNumber(text);
        return 1;
    }
    switch (nColumn) {
    case COL_KEY:
        h.nVariant = static_cast<std::int32_t>(std::strtol(text.c_str(), nullptr, 10));
        return 1;
    case COL_RANGE:
        h.dwRange = static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
        return 1;
    case COL_SERIES_COLOR:
        if (nTypeCode == KIND_SENSOR_MODULE)
            return 0;
        h.dwSeriesColor = static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 16) & 0xFFFFFF) + 1;
        return 1;
    default:
        return 0;
    }
}

int CStorage::GetHeaderText(int nTypeCode, int nVariant, int nColumn, std::string& out) const {
    if (!m_pHeader)
        return 0;
    std::lock_guard lock(m_csHeader);
    const SStorageHeader& h = *m_pHeader;
    if (const auto field = HeaderTextField(h, nColumn); !field.empty()) {
        out = Cp1252ToUtf8(field.data(), field.size());
        return 1;
    }
    switch (nColumn) {
    case COL_KEY:
        out = std::to_string(h.nVariant);
        return 1;
    case COL_END_VALUE:
        // Large end values show their whole part, however large (no integer type holds them all).
        out = h.dEndValue > 1000000 ? FormatFixed(std::trunc(h.dEndValue), 0) : FormatFixed(h.dEndValue, 6);
        return 1;
    case COL_RANGE:
        out = (nTypeCode == KIND_S0_INPUT && nVariant == 0) ? FormatFixed(h.dEndValue, 6) : std::to_string(h.dwRange);
        return 1;
    case COL_SERIES_COLOR:
        if (h.dwSeriesColor) {
            out = FormatHex6(h.dwSeriesColor - 1);
        } else {
            std::uint32_t color = 0;
            std::lock_guard hooks(g_csStoreHooks);
            if (g_Catalogue.GetKindDefaultColor)
                color = g_Catalogue.GetKindDefaultColor(nTypeCode);
            out = FormatHex6(color & 0xFFFFFF);
        }
        return 1;
    default:
        break;
    }
    if (const double* number = HeaderNumberField(h, nColumn)) {
        out = FormatFixed(*number, 4);
        return 1;
    }
    return 0;
}

namespace {

// Default cells of the position pseudo-channels KIND_GPS_LONGITUDE..KIND_GPS_SATELLITES, one row
// per type.
struct SPositionDefaults {
    const char* szUnit;
    double dScaleStart, dScaleEnd, dZeroPoint, dEndValue;
    std::uint32_t dwRange;
    double dLowerLimit, dUpperLimit;
};
constexpr SPositionDefaults kPositionDefaults[8] = {
    {"°", 9.4, 9.6, 0.0, 360.0, 36000000, 9.41, 9.57},          // 0xF0 longitude
    {"°", 48.45, 48.65, 0.0, 180.0, 18000000, 48.51, 48.63},    // 0xF1 latitude
    {"m", 350.0, 1000.0, -553.5, 6000.0, 65535, 360.0, 800.0},  // 0xF2 altitude
    {"m", -100.0, 100.0, -553.5, 6000.0, 65535, -100.0, 100.0}, // 0xF3
    {"km/h", 0.0, 100.0, 0.0, 400.0, 40000, 0.0, 55.0},         // 0xF4 speed
    {"°", 0.0, 360.0, 0.0, 360.0, 36000, 5.0, 355.0},           // 0xF5 course
    {"", 0.0, 50.0, 0.0, 50.0, 5000, 0.0, 40.0},                // 0xF6
    {"", 0.0, 12.0, 0.0, 12.0, 12, 3.0, 10.0},                  // 0xF7
};

} // namespace

int CStorage::GetPositionDefaultText(int nTypeCode, int nColumn, std::string& out) {
    if (nColumn == COL_NAME || nColumn == COL_GROUP || nColumn == COL_LOCATION) {
        std::lock_guard lock(g_csStoreHooks);
        const auto& fn = nColumn == COL_NAME    ? g_Catalogue.GetKindDefaultName
                         : nColumn == COL_GROUP ? g_Catalogue.GetKindGroupText
                                                : g_Catalogue.GetKindLocationText;
        out = fn ? fn(nTypeCode, 0) : std::string();
        return 1;
    }
    if (nTypeCode < KIND_GPS_LONGITUDE || nTypeCode > KIND_GPS_SATELLITES)
        return 0;
    const SPositionDefaults& d = kPositionDefaults[nTypeCode - KIND_GPS_LONGITUDE];
    // The altitude follows the built-in profiles' scale while they are shown.
    const bool bProfile = IsOptionSet(OPT_BUILTIN_DAY_PROFILE);
    const int longitudeDigits = nTypeCode == KIND_GPS_LONGITUDE ? 1 : 2;
    switch (nColumn) {
    case COL_UNIT:
        out = d.szUnit;
        return 1;
    case COL_SCALE_START:
        out = FormatFixed(d.dScaleStart, longitudeDigits);
        return 1;
    case COL_SCALE_END:
        out = FormatFixed(d.dScaleEnd, longitudeDigits);
        return 1;
    case COL_ZERO:
        out = FormatFixed(nTypeCode == KIND_GPS_ALTITUDE && bProfile ? 0.0 : d.dZeroPoint, 2);
        return 1;
    case COL_END_VALUE:
        out = FormatFixed(nTypeCode == KIND_GPS_ALTITUDE && bProfile ? 10000.0 : d.dEndValue, 2);
        return 1;
    case COL_RANGE:
        out = std::to_string(d.dwRange);
        return 1;
    case COL_LOWER_LIMIT:
        out = FormatFixed(d.dLowerLimit, 2);
        return 1;
    case COL_UPPER_LIMIT:
        out = FormatFixed(d.dUpperLimit, 2);
        return 1;
    default:
        return 0;
    }
}
