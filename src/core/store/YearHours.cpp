// The store's hour means in its year file: the mean of an hour at the hour change and at a clean
// stop, and at start-up the hand-over of earlier hours, whose samples a run that ended inside
// an hour (a stop before the hour change, a kill, a power cut) left in the day files only.

#include "core/store/DayFiles.h"
#include "core/store/StopMeans.h"
#include "core/store/Storage.h"
#include "core/store/StoreFiles.h"
#include "core/store/StoreWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

bool CStorage::CanSaveYearMean(int nIndex) const {
    return m_bOwner && m_pHeader && !m_szYearFileName.empty() && m_nHour >= 0 && m_nHour <= 23 && nIndex >= 0 &&
           nIndex < STORE_YEAR_SLOTS;
}

CStorage::SHourMean CStorage::SSeriesForm::HourMean(const std::uint8_t* pImage, const CSampleMarks* pMarks,
                                                    int nHour) const {
    const std::uint8_t* slots = pImage + STORE_HEADER_SIZE;
    auto slot = [&](int i) -> int {
        if (m_nSlotWidth == 4) {
            std::int32_t v;
            std::memcpy(&v, slots + 4 * std::size_t(i), 4);
            return v;
        }
        std::uint16_t v;
        std::memcpy(&v, slots + 2 * std::size_t(i), 2);
        return m_nSignMode ? static_cast<int>(static_cast<std::int16_t>(v)) : static_cast<int>(v);
    };
    const int first = 360 * nHour;
    if (IsPositionType()) {
        // The position at the hour's end: of its last slot that holds one (a run stopped inside
        // the hour, a receiver lost before its end).
        SHourMean last;
        for (int i = first; i < first + 360 && i < m_nSlotCount; ++i) {
            const int v = slot(i);
            if (HoldsSample(pMarks, i, v))
                last = {v, true, last.nSamples + 1};
        }
        return last;
    }
    // The mean of the slots of the hour that hold a sample, read by the series' sign.
    long long sum = 0;
    int counted = 0;
    for (int i = first; i < first + 360 && i < m_nSlotCount; ++i) {
        const int v = slot(i);
        if (!HoldsSample(pMarks, i, v))
            continue;
        sum += v;
        ++counted;
    }
    if (counted == 0)
        return {};
    return {static_cast<std::int32_t>(std::lround(double(sum) / counted)), true, static_cast<std::uint32_t>(counted)};
}

int CStorage::SaveMeanToYearFile(int nIndex) {
    if (!CanSaveYearMean(nIndex))
        return 0;
    WaitForStoreWrite(m_nWriteTicket); // a write of this store handed over earlier goes first
    SHourMean mean;
    {
        std::lock_guard lock(m_csHeader);
        mean = HourMean(reinterpret_cast<const std::uint8_t*>(m_pHeader), SlotMarks(), m_nHour);
    }
    return WriteYearMean(nIndex, mean);
}

int CStorage::WriteYearMean(int nIndex, const SHourMean& mean) {
    std::vector<std::uint8_t> header(STORE_HEADER_SIZE);
    {
        std::lock_guard lock(m_csHeader);
        std::memcpy(header.data(), m_pHeader, STORE_HEADER_SIZE);
    }
    std::lock_guard files(storefiles::YearFileWriteLock());
    if (!storefiles::WriteYearSlot(m_szYearFileName, header.data(), nIndex, m_nSlotWidth, mean.nValue, mean.bSample)) {
        StoreDebugTrace("--SaveMeanToYearFile %s %d\n", m_szYearFileName.c_str(), errno);
        return 0;
    }
    return 1;
}

void CStorage::SaveRunningHourMean() {
    if (m_nHour < 0 || m_nHour > 23)
        return;
    const int index = (m_nHour + 1) % 24 + 24 * m_nDayOfYear;
    if (!CanSaveYearMean(index))
        return;
    WaitForStoreWrite(m_nWriteTicket);
    SHourMean mean;
    {
        std::lock_guard lock(m_csHeader);
        mean = HourMean(reinterpret_cast<const std::uint8_t*>(m_pHeader), SlotMarks(), m_nHour);
    }
    // An hour without a sample in the memory is no mean: one that stands is kept. The mean of
    // the samples so far is noted as a stop's, for a later run of the same hour to outgrow.
    if (!mean.bSample || !WriteYearMean(index, mean))
        return;
    std::lock_guard files(storefiles::YearFileWriteLock());
    if (!storefiles::NoteStopMeans(m_szYearFileName,
                                   {{index, storefiles::YearSlotBits(mean.nValue, m_nSlotWidth), mean.nSamples}}))
        StoreDebugTrace("--StopMeans %s %d\n", m_szYearFileName.c_str(), errno);
}

// What the hand-over of earlier hours needs of its store, taken at the first sample: the work
// runs in the background of the writer thread and may outlive the store.
struct CStorage::SEarlierHours {
    SSeriesForm form;
    std::string dataFolder;
    std::string adapterId;
    std::string idText;
    std::string yearFile; // of the store's year
    int nYear = 0;
    std::uint32_t dwToday = 0; // YYYYMMDD of the store's memory
    int nRunningHour = -1;     // it and today's later hours get their means from the store itself
    std::shared_ptr<SLiveImage> live;
    std::array<std::uint8_t, STORE_HEADER_SIZE> header{};
    std::uint64_t nRun = 0; // the writer's run it belongs to: dropped once that ended

    std::string DayFile(const std::string& date) const { return ::DayFilePath(dataFolder, date, adapterId, idText); }
    bool RunEnded() const { return StoreWriterRun() != nRun; }
};

namespace {

// The stores whose earlier hours were handed over in a run: the stores a rebuild of the rows
// closes and opens again do it once.
std::mutex g_csHandedOver;
std::map<std::string, std::uint64_t> g_handedOver; // data folder, adapter and ID text: the run

bool TakeHandOver(const std::string& key, std::uint64_t run) {
    std::lock_guard lock(g_csHandedOver);
    auto [it, bNew] = g_handedOver.try_emplace(key, run);
    if (!bNew && it->second == run)
        return false;
    it->second = run;
    return true;
}

int DayOfYearOf(std::uint32_t date) {
    std::tm t{};
    t.tm_year = static_cast<int>(date / 10000) - 1900;
    t.tm_mon = static_cast<int>(date / 100 % 100) - 1;
    t.tm_mday = static_cast<int>(date % 100);
    t.tm_hour = 12;
    timegm(&t); // gives the day of the year
    return t.tm_yday;
}

// Which hours of a year file hold a mean, and its stops' means that still stand, as the hand-over
// found it. A year file that is not whole tells nothing: every kept day of its year is read.
struct SYearMeans {
    std::string path;
    bool bKnown = false;
    std::vector<bool> mean;
    int nLastDay = -1; // the day of the last mean
    std::vector<storefiles::SStopMean> stops;

    void Read(const std::string& yearFile, int nSlotWidth) {
        path = yearFile;
        storefiles::SStoreFile file;
        bKnown = storefiles::ReadStoreFile(yearFile, STORE_YEAR_SLOTS, nSlotWidth, file) &&
                 file.eKind == storefiles::EStoreFileKind::Whole;
        if (!bKnown)
            return;
        const std::uint8_t* slots = file.image.data() + STORE_HEADER_SIZE;
        CSampleMarks marks;
        marks.Clear();
        storefiles::ReadMarksFile(yearFile, slots, STORE_YEAR_SLOTS, nSlotWidth, marks);
        mean.assign(STORE_YEAR_SLOTS, false);
        for (int i = 0; i < STORE_YEAR_SLOTS; ++i) {
            mean[i] = marks.Test(i) ||
                      IsFilledSlot(slots + std::size_t(i) * static_cast<std::size_t>(nSlotWidth), nSlotWidth);
            if (mean[i])
                nLastDay = i / 24;
        }
        for (const storefiles::SStopMean& m : storefiles::ReadStopMeans(yearFile)) {
            std::uint32_t bits = 0;
            if (m.nIndex >= 0 && m.nIndex < STORE_YEAR_SLOTS && mean[m.nIndex])
                std::memcpy(&bits, slots + std::size_t(m.nIndex) * static_cast<std::size_t>(nSlotWidth),
                            static_cast<std::size_t>(nSlotWidth));
            if (m.nIndex >= 0 && m.nIndex < STORE_YEAR_SLOTS && mean[m.nIndex] && bits == m.nSlot)
                stops.push_back(m);
        }
    }

    // The hours of a day lie at its indexes 24 d .. 24 d + 23 (its 23:00 at 24 d). A day whose
    // every hour holds a mean is read only for a stop's mean; one before the day of the last mean
    // was handed over by an earlier run.
    bool CanLackMeans(int nDay) const {
        if (!bKnown)
            return true;
        const bool bStop = std::any_of(stops.begin(), stops.end(),
                                       [&](const storefiles::SStopMean& m) { return m.nIndex / 24 == nDay; });
        if (bStop)
            return true;
        if (nDay < nLastDay || nDay < 0 || 24 * nDay + 23 >= STORE_YEAR_SLOTS)
            return false;
        for (int i = 24 * nDay; i < 24 * nDay + 24; ++i)
            if (!mean[i])
                return true;
        return false;
    }
};

std::atomic<std::uint64_t> g_nEarlierHoursDayFileReads{0};

} // namespace

void CStorage::QueueEarlierHours() {
    if (!CanSaveDayFile() || m_szYearFileName.empty() || !m_pTrailer) {
        m_bEarlierHoursWanted = false;
        return;
    }
    {
        std::lock_guard lock(m_csHeader);
        if (m_pHeader->dwRange == 0)
            return; // a year file is made with the row's header: at a later sample, or the close
    }
    m_bEarlierHoursWanted = false;
    auto job = std::make_shared<SEarlierHours>();
    job->dataFolder = StoreDataFolder();
    job->nRun = StoreWriterRun();
    if (!TakeHandOver(job->dataFolder + m_szAdapterId + "/" + m_szIdText, job->nRun))
        return;
    job->form = Form();
    job->adapterId = m_szAdapterId;
    job->idText = m_szIdText;
    job->yearFile = m_szYearFileName;
    job->nYear = m_nYear;
    job->dwToday = m_pTrailer->dwDate;
    job->nRunningHour = m_nHour;
    {
        std::lock_guard lock(m_csHeader);
        std::memcpy(job->header.data(), m_pHeader, STORE_HEADER_SIZE);
    }
    // Today's image is taken when the hand-over comes to it, not here: a copy of every store's
    // image at its first sample would cost the recording thread more than the sample.
    if (!m_pLiveImage) {
        m_pLiveImage = std::make_shared<SLiveImage>();
        m_pLiveImage->pStore = this;
    }
    job->live = m_pLiveImage;
    QueueStoreBackgroundWork([job] { PlanEarlierHours(job); });
}

bool CStorage::CopyLiveImage(SLiveImage& live, std::vector<std::uint8_t>& image, CSampleMarks& marks) {
    std::lock_guard lock(live.mutex);
    const CStorage* store = live.pStore;
    if (!store || !store->m_pHeader)
        return false;
    // The recording thread writes the slots and their marks meanwhile: each is read as it does.
    image.assign(store->ImageSize(), 0);
    {
        std::lock_guard header(store->m_csHeader);
        std::memcpy(image.data(), store->m_pHeader, STORE_HEADER_SIZE);
    }
    std::uint8_t* slots = image.data() + STORE_HEADER_SIZE;
    const CSampleMarks* current = store->SlotMarks();
    marks.Clear();
    for (int i = 0; i < store->m_nSlotCount; ++i) {
        if (store->m_nSlotWidth == 4) {
            const std::int32_t v = std::atomic_ref<std::int32_t>(store->m_pSlots32[i]).load(std::memory_order_relaxed);
            std::memcpy(slots + 4 * std::size_t(i), &v, 4);
        } else {
            const std::uint16_t v =
                std::atomic_ref<std::uint16_t>(store->m_pSlots16[i]).load(std::memory_order_relaxed);
            std::memcpy(slots + 2 * std::size_t(i), &v, 2);
        }
        if (current && current->Test(i))
            marks.Set(i);
    }
    return true;
}

void CStorage::PlanEarlierHours(const std::shared_ptr<const SEarlierHours>& job) {
    if (job->RunEnded())
        return;
    // The kept day folders, oldest first, and the means the year files of their days hold.
    CFileNames names;
    CFindSortedFiles().Find(2, names, job->dataFolder + "????????", 2);
    std::vector<SYearMeans> years;
    for (const auto& e : names.Entries()) {
        if (e.name.size() != 8 || !storefiles::IsDigits(e.name))
            continue;
        const auto date = static_cast<std::uint32_t>(std::stoul(e.name));
        if (date > job->dwToday)
            continue; // a folder of a later date (a clock set back): its hours are not yet
        // A year folder that is gone (a year set aside) is not made anew for these hours.
        const int y = static_cast<int>(date / 10000);
        const std::string yearFile = y == job->nYear ? job->yearFile : job->DayFile(e.name.substr(0, 4));
        if (yearFile.empty() || !storefiles::Exists(std::filesystem::path(yearFile).parent_path().string()))
            continue;
        auto it = std::find_if(years.begin(), years.end(), [&](const SYearMeans& m) { return m.path == yearFile; });
        if (it == years.end()) {
            years.emplace_back().Read(yearFile, job->form.m_nSlotWidth);
            it = years.end() - 1;
        }
        if (it->CanLackMeans(DayOfYearOf(date)))
            QueueStoreBackgroundWork([job, day = e.name, yearFile] { HandOverEarlierDay(job, day, yearFile); });
    }
}

void CStorage::HandOverEarlierDay(const std::shared_ptr<const SEarlierHours>& job, const std::string& day,
                                  const std::string& yearFile) {
    if (job->RunEnded())
        return;
    const auto date = static_cast<std::uint32_t>(std::stoul(day));
    std::vector<std::uint8_t> image;
    CSampleMarks marks;
    const bool bToday = date == job->dwToday;
    // Today's from the store's memory while it is open; a store that closed wrote its day file whole.
    if (!bToday || !CopyLiveImage(*job->live, image, marks)) {
        g_nEarlierHoursDayFileReads.fetch_add(1);
        if (!job->form.ReadKeptDayFile(job->DayFile(day), image, marks))
            return;
    }
    const std::uint8_t* pImage = image.data();
    const CSampleMarks* pMarks = &marks;
    const int dayOfYear = DayOfYearOf(date);
    struct SFound {
        int nIndex;
        SHourMean mean;
    };
    std::vector<SFound> found;
    for (int h = 0; h < 24; ++h) {
        if (bToday && job->nRunningHour >= 0 && h >= job->nRunningHour)
            break;
        const SHourMean mean = job->form.HourMean(pImage, pMarks, h);
        if (mean.bSample)
            found.push_back({(h + 1) % 24 + 24 * dayOfYear, mean});
    }
    if (found.empty())
        return;
    // A stop's mean that still stands is replaced where the day holds more samples of its hour.
    std::lock_guard files(storefiles::YearFileWriteLock());
    const std::vector<storefiles::SStopMean> stops = storefiles::ReadStopMeans(yearFile);
    std::vector<storefiles::SYearHour> hours;
    std::vector<storefiles::SStopMean> outgrown;
    for (const SFound& f : found) {
        storefiles::SYearHour hour{f.nIndex, f.mean.nValue};
        const auto stop = std::find_if(stops.begin(), stops.end(),
                                       [&](const storefiles::SStopMean& m) { return m.nIndex == f.nIndex; });
        if (stop != stops.end() && stop->nSamples < f.mean.nSamples) {
            hour.bReplaces = true;
            hour.nStanding = stop->nSlot;
            outgrown.push_back(
                {f.nIndex, storefiles::YearSlotBits(f.mean.nValue, job->form.m_nSlotWidth), f.mean.nSamples});
        }
        hours.push_back(hour);
    }
    if (!storefiles::WriteLackingYearHours(yearFile, job->header.data(), job->form.m_nSlotWidth, hours)) {
        StoreDebugTrace("--EarlierHours %s %d\n", yearFile.c_str(), errno);
        return;
    }
    if (!outgrown.empty() && !storefiles::NoteStopMeans(yearFile, outgrown))
        StoreDebugTrace("--StopMeans %s %d\n", yearFile.c_str(), errno);
}

std::uint64_t CStorage::EarlierHoursDayFileReads() {
    return g_nEarlierHoursDayFileReads.load();
}

bool CStorage::SSeriesForm::ReadKeptDayFile(const std::string& path, std::vector<std::uint8_t>& image,
                                            CSampleMarks& marks) const {
    storefiles::SStoreFile file;
    if (path.empty() || !storefiles::ReadStoreFile(path, m_nSlotCount, m_nSlotWidth, file) || file.image.empty())
        return false;
    image = std::move(file.image);
    const std::uint8_t* slots = image.data() + STORE_HEADER_SIZE;
    marks.FromValues(slots, m_nSlotCount, m_nSlotWidth);
    CSampleMarks kept;
    if (storefiles::ReadMarksFile(path, slots, m_nSlotCount, m_nSlotWidth, kept))
        marks.Add(kept);
    return true;
}
