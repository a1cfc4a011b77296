// The store's hour means in its year file: the mean of an hour at the hour change and at a clean
// stop, and at start-up the hand-over of earlier hours, whose samples a run that ended inside
// an hour (a stop before the hour change, a kill, a power cut) left in the day files only.

#include "core/store/DayFiles.h"
#include "core/store/Storage.h"
#include "core/store/StoreFiles.h"
#include "core/store/StoreWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

bool CStorage::CanSaveYearMean(int nIndex) const {
    return m_bOwner && m_pHeader && !m_szYearFileName.empty() && m_nHour >= 0 && m_nHour <= 23 && nIndex >= 0 &&
           nIndex < STORE_YEAR_SLOTS;
}

CStorage::SHourMean CStorage::HourMean(const std::uint8_t* pImage, const CSampleMarks* pMarks, int nHour) const {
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
        for (int i = std::min(first + 359, m_nSlotCount - 1); i >= first; --i) {
            const int v = slot(i);
            if (HoldsSample(pMarks, i, v))
                return {v, true};
        }
        return {};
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
    return {static_cast<std::int32_t>(std::lround(double(sum) / counted)), true};
}

int CStorage::SaveMeanToYearFile(int nIndex) {
    if (!CanSaveYearMean(nIndex))
        return 0;
    WaitForStoreWrite(m_nWriteTicket); // a write of this store handed over earlier goes first
    bool ok;
    {
        std::lock_guard lock(m_csHeader);
        const SHourMean mean = HourMean(reinterpret_cast<const std::uint8_t*>(m_pHeader), SlotMarks(), m_nHour);
        ok = storefiles::WriteYearSlot(m_szYearFileName, m_pHeader, nIndex, m_nSlotWidth, mean.nValue, mean.bSample);
    }
    if (!ok) {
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
    bool bSample;
    {
        std::lock_guard lock(m_csHeader);
        bSample = HourMean(reinterpret_cast<const std::uint8_t*>(m_pHeader), SlotMarks(), m_nHour).bSample;
    }
    // An hour without a sample in the memory is no mean: one that stands is kept.
    if (bSample)
        SaveMeanToYearFile(index);
}

void CStorage::QueueEarlierHours() {
    if (!CanSaveDayFile() || m_szYearFileName.empty() || !m_pTrailer) {
        m_bEarlierHoursWanted = false;
        return;
    }
    std::vector<std::uint8_t> today(ImageSize());
    std::optional<CSampleMarks> marks;
    {
        std::lock_guard lock(m_csHeader);
        if (m_pHeader->dwRange == 0)
            return; // a year file is made with the row's header: at a later sample, or the close
        std::memcpy(today.data(), m_pHeader, today.size());
        if (const CSampleMarks* current = SlotMarks())
            marks = *current;
    }
    m_bEarlierHoursWanted = false;
    std::vector<std::uint8_t> header(today.begin(), today.begin() + STORE_HEADER_SIZE);

    // The kept day folders, and the year files their hours go to.
    const std::string data = StoreDataFolder();
    CFileNames names;
    CFindSortedFiles().Find(2, names, data + "????????", 2);
    std::vector<std::string> days;
    std::vector<std::string> yearFiles{m_szYearFileName};
    for (const auto& e : names.Entries()) {
        if (!storefiles::IsDigits(e.name))
            continue;
        days.push_back(e.name);
        const std::string yearFile = DayFilePath(e.name.substr(0, 4));
        if (!yearFile.empty() && std::find(yearFiles.begin(), yearFiles.end(), yearFile) == yearFiles.end())
            yearFiles.push_back(yearFile);
    }
    const std::uint32_t dwToday = m_pTrailer->dwDate;
    const int running = m_nHour;
    const int year = m_nYear;
    m_nWriteTicket = QueueStoreWrite(
        [this, days = std::move(days), dwToday, running, year, yearFile = m_szYearFileName, today = std::move(today),
         marks, header = std::move(header)] {
            WriteEarlierHours(days, dwToday, running, year, yearFile, today, marks ? &*marks : nullptr, header);
        },
        MakeStoreFileList(yearFiles));
}

bool CStorage::ReadKeptDayFile(const std::string& path, std::vector<std::uint8_t>& image, CSampleMarks& marks) const {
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

void CStorage::WriteEarlierHours(const std::vector<std::string>& days, std::uint32_t dwToday, int nRunningHour,
                                 int nYear, const std::string& thisYearFile, const std::vector<std::uint8_t>& today,
                                 const CSampleMarks* pTodayMarks, const std::vector<std::uint8_t>& header) const {
    std::vector<std::pair<std::string, std::vector<storefiles::SYearHour>>> byFile;
    std::vector<std::uint8_t> image;
    CSampleMarks marks;
    for (const std::string& day : days) {
        const std::uint32_t date = static_cast<std::uint32_t>(std::stoul(day));
        if (date > dwToday)
            continue; // a folder of a later date (a clock set back): its hours are not yet
        const int y = static_cast<int>(date / 10000);
        // A year folder that is gone (a year set aside) is not made anew for these hours.
        const std::string yearFile = y == nYear ? thisYearFile : DayFilePath(day.substr(0, 4));
        if (yearFile.empty() || !storefiles::Exists(std::filesystem::path(yearFile).parent_path().string()))
            continue;
        const std::uint8_t* pImage;
        const CSampleMarks* pMarks;
        int skip = -1;
        if (date == dwToday) {
            pImage = today.data();
            pMarks = pTodayMarks;
            skip = nRunningHour; // its mean comes with the hour change, or the stop
        } else {
            if (!ReadKeptDayFile(DayFilePath(day), image, marks))
                continue;
            pImage = image.data();
            pMarks = &marks;
        }
        std::tm t{};
        t.tm_year = y - 1900;
        t.tm_mon = static_cast<int>(date / 100 % 100) - 1;
        t.tm_mday = static_cast<int>(date % 100);
        t.tm_hour = 12;
        timegm(&t); // gives the day of the year
        std::vector<storefiles::SYearHour> hours;
        for (int h = 0; h < 24; ++h) {
            if (h == skip)
                continue;
            const SHourMean mean = HourMean(pImage, pMarks, h);
            if (mean.bSample)
                hours.push_back({(h + 1) % 24 + 24 * t.tm_yday, mean.nValue});
        }
        if (hours.empty())
            continue;
        auto it = std::find_if(byFile.begin(), byFile.end(), [&](const auto& f) { return f.first == yearFile; });
        if (it == byFile.end()) {
            byFile.emplace_back(yearFile, std::vector<storefiles::SYearHour>{});
            it = byFile.end() - 1;
        }
        it->second.insert(it->second.end(), hours.begin(), hours.end());
    }
    for (const auto& [path, hours] : byFile)
        if (!storefiles::WriteLackingYearHours(path, header.data(), m_nSlotWidth, hours))
            StoreDebugTrace("--EarlierHours %s %d\n", path.c_str(), errno);
}
