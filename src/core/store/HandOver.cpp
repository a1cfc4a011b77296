// The hand-over of a store's memory to its files: the writer thread writes what a store handed
// over at a five-minute or hour change, keeps what failed for a later try, and a new owner of
// memory left open finishes what its dead owner had handed over.

#include "core/log/DebugOut.h"
#include "core/logfiles/Log.h"
#include "core/store/DayFiles.h"
#include "core/store/Storage.h"
#include "core/store/StoreFiles.h"
#include "core/store/StoreWriter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using storefiles::Exists;
using storefiles::MakeDir;
using storefiles::NoteNotWritten;
using storefiles::WriteDayImage;
using storefiles::WriteYearSlot;

} // namespace

void CStorage::CopyImageToOutbox() {
    if (!m_pOutbox || !m_pHeader)
        return;
    {
        std::lock_guard outbox(m_csOutbox);
        // Writes an earlier owner left pending and could not finish have their image here: it
        // stays until they are written (the next hand-over tries them first).
        if (m_pTrailer->pending.Any())
            return;
        std::lock_guard header(m_csHeader);
        std::memcpy(m_pOutbox, m_pHeader, ImageSize());
        if (m_pMarks)
            m_pMarks->ofOutbox = m_pMarks->ofSlots;
        m_dwOutboxDate = m_pTrailer->dwDate;
    }
    m_nDirtyFirst = m_nSlotCount;
    m_nDirtyEnd = 0;
    m_eOutboxFill = EOutboxFill::Changes;
}

// What the writer thread needs to know about a store's files; kept while the names stay.
struct CStorage::SHandOverFiles {
    std::string dataFolder;
    std::string dayFile;  // empty: no day file to write
    std::string yearFile; // empty: no year slot to write
    StoreFileList files;
};

// One hand-over for the writer thread. The hand-over area holds its image and the trailer its
// writes. When the area still holds the image of an earlier day whose writes failed, those are
// tried first (from keptDayFile, keptYearFile) and this hand-over comes as a copy with the writes
// it asks for: it takes the area once the kept writes are done.
struct CStorage::SHandOverJob {
    std::shared_ptr<const SHandOverFiles> files;
    bool bZeroAfter = false;   // a new date: the area's slots are cleared once all is written
    SPendingFiles olderYear{}; // a failed hourly mean of the area's day, tried after this one's
    std::vector<std::uint8_t> copy;
    // The sample marks of the copy: apart, so that the job of every hour change stays small (the
    // recording thread allocates one for each store).
    std::unique_ptr<CSampleMarks> copyMarks;
    std::uint32_t dwCopyDate = 0;
    SPendingFiles copyFiles{};
    std::string keptDayFile;
    std::string keptYearFile;
};

void CStorage::HandOverHourFiles(int nYearIndex, bool bNewDate) {
    const bool bDay = CanSaveDayFile();
    const bool bYear = CanSaveYearMean(nYearIndex);
    if ((!bDay && !bYear) || !m_pOutbox)
        return;
    // The hand-over area holds one hand-over: one still queued (the writer fell behind) is
    // carried out first.
    WaitForStoreWrite(m_nHandOverTicket);
    auto job = std::make_shared<SHandOverJob>();
    job->bZeroAfter = bNewDate;
    const std::uint32_t date = m_pTrailer->dwDate;
    const SPendingFiles handed{bDay ? date : 0u, bYear ? static_cast<std::uint32_t>(m_nYear) : 0u, nYearIndex, m_nHour};
    SPendingFiles kept{};
    {
        std::lock_guard outbox(m_csOutbox);
        std::lock_guard header(m_csHeader);
        kept = m_pTrailer->pending;
        if (kept.Any() && m_dwOutboxDate != date) {
            // The area holds writes of an earlier day that failed: its image stays until they are
            // written, or that day's last hours would be lost. This hand-over goes as a copy.
            const auto* image = reinterpret_cast<const std::uint8_t*>(m_pHeader);
            job->copy.assign(image, image + ImageSize());
            if (m_pMarks)
                job->copyMarks = std::make_unique<CSampleMarks>(m_pMarks->ofSlots);
            job->dwCopyDate = date;
            job->copyFiles = handed;
        } else {
            if (m_eOutboxFill == EOutboxFill::Whole) {
                std::memcpy(m_pOutbox, m_pHeader, ImageSize());
            } else {
                std::memcpy(m_pOutbox, m_pHeader, STORE_HEADER_SIZE);
                if (m_nDirtyFirst < m_nDirtyEnd) {
                    const std::size_t offset = STORE_HEADER_SIZE + std::size_t(m_nDirtyFirst) * m_nSlotWidth;
                    std::memcpy(m_pOutbox + offset, Slots() + (offset - STORE_HEADER_SIZE),
                                std::size_t(m_nDirtyEnd - m_nDirtyFirst) * m_nSlotWidth);
                }
            }
            if (m_pMarks)
                m_pMarks->ofOutbox = m_pMarks->ofSlots;
            m_dwOutboxDate = date;
            // Writes of this day that failed before: the newer image holds what they would have
            // written. A kept day file is written with it; a kept hourly mean stays pending, or
            // goes with the job when this hand-over brings one of its own (the trailer holds one).
            if (kept.dwYear && bYear)
                job->olderYear = kept.Year();
            m_pTrailer->pending = handed.Or(kept);
        }
    }
    const bool bCopy = !job->copy.empty();
    m_nDirtyFirst = m_nSlotCount;
    m_nDirtyEnd = 0;
    // After a copy the area takes a whole image the next time; after a new date it is cleared
    // once written, unless a write fails (then the area stays and the next hand-over is a copy).
    m_eOutboxFill = bCopy ? EOutboxFill::Whole : bNewDate ? EOutboxFill::ClearedByLastWrite : EOutboxFill::Changes;

    // The names change once a day at most: the list of files the readers wait for is made then.
    const std::string data = StoreDataFolder();
    const std::string& dayFile = bDay ? m_szDayFileName : std::string();
    const std::string& yearFile = bYear ? m_szYearFileName : std::string();
    if (!m_pHandOverFiles || m_pHandOverFiles->dataFolder != data || m_pHandOverFiles->dayFile != dayFile ||
        m_pHandOverFiles->yearFile != yearFile) {
        std::vector<std::string> paths;
        for (const std::string* path : {&dayFile, &yearFile})
            if (!path->empty())
                paths.push_back(*path);
        m_pHandOverFiles =
            std::make_shared<SHandOverFiles>(SHandOverFiles{data, dayFile, yearFile, MakeStoreFileList(paths)});
    }
    job->files = m_pHandOverFiles;
    StoreFileList files = m_pHandOverFiles->files;
    if (bCopy) {
        PendingFileNames(kept, job->keptDayFile, job->keptYearFile);
        std::vector<std::string> paths;
        for (const std::string* path :
             std::initializer_list<const std::string*>{&dayFile, &yearFile, &job->keptDayFile, &job->keptYearFile})
            if (!path->empty())
                paths.push_back(*path);
        files = MakeStoreFileList(paths);
    }
    m_nWriteTicket = QueueStoreWrite([this, job] { WriteHandedOverFiles(*job); }, std::move(files));
    m_nHandOverTicket = m_nWriteTicket;
}

void CStorage::WriteHandedOverFiles(const SHandOverJob& job) {
    const SHandOverFiles& files = *job.files;
    if (!files.dataFolder.empty())
        MakeDir(files.dataFolder);
    std::string why;
    if (!job.copy.empty()) {
        if (!RetryKeptWrites(job.keptDayFile, job.keptYearFile)) {
            // The area keeps the earlier day; this hand-over is written from its copy. Of the day
            // in memory a failure loses nothing (the next write carries it); of a day just ended
            // it loses what the copy held.
            const CSampleMarks* copyMarks = job.copyMarks.get();
            if (WritePendingFiles(job.copyFiles, job.copy.data(), copyMarks, files.dayFile, files.yearFile, why).Any())
                ReportWriteFailure(why + (job.bZeroAfter ? ", lost: older writes wait" : ""), job.bZeroAfter);
            return;
        }
        // The kept writes are done: the area takes this hand-over.
        std::lock_guard outbox(m_csOutbox);
        std::memcpy(m_pOutbox, job.copy.data(), job.copy.size());
        if (m_pMarks && job.copyMarks)
            m_pMarks->ofOutbox = *job.copyMarks;
        m_dwOutboxDate = job.dwCopyDate;
        m_pTrailer->pending = job.copyFiles;
    }
    std::vector<std::uint8_t> image(ImageSize());
    std::optional<CSampleMarks> marks;
    SPendingFiles pending{};
    {
        std::lock_guard outbox(m_csOutbox);
        std::memcpy(image.data(), m_pOutbox, image.size());
        if (m_pMarks)
            marks = m_pMarks->ofOutbox;
        pending = m_pTrailer->pending;
    }
    const CSampleMarks* pMarks = marks ? &*marks : nullptr;
    SPendingFiles failed = WritePendingFiles(pending, image.data(), pMarks, files.dayFile, files.yearFile, why);
    if (job.olderYear.dwYear) {
        std::string olderWhy;
        const SPendingFiles olderFailed =
            WritePendingFiles(job.olderYear, image.data(), pMarks, files.yearFile, files.yearFile, olderWhy);
        if (olderFailed.Any()) {
            if (failed.dwYear == 0) { // the trailer holds one hourly mean: the older one stays
                failed = failed.Or(olderFailed);
                why += (why.empty() ? "" : "; ") + olderWhy;
            } else {
                ReportWriteFailure(olderWhy + ", lost: a later hourly mean waits", true);
            }
        }
    }
    // Only what was written is done; the rest stays for a later try (the next hand-over, the
    // stop, or a new owner of the memory). The area's slots are cleared for a new day only once
    // nothing of them is left to write.
    bool bDone;
    {
        std::lock_guard outbox(m_csOutbox);
        m_pTrailer->pending = failed;
        bDone = !failed.Any();
        if (bDone && job.bZeroAfter) {
            std::memset(m_pOutbox + STORE_HEADER_SIZE, 0, ImageSize() - STORE_HEADER_SIZE);
            if (m_pMarks)
                m_pMarks->ofOutbox.Clear();
        }
        if (bDone)
            m_nFailedWrites = 0;
    }
    if (!bDone)
        ReportWriteFailure(why, false);
}

CStorage::SPendingFiles CStorage::WritePendingFiles(const SPendingFiles& pending, const std::uint8_t* pImage,
                                                    const CSampleMarks* pMarks, const std::string& dayFile,
                                                    const std::string& yearFile, std::string& why) const {
    SPendingFiles failed{};
    if (pending.dwDayDate && (dayFile.empty() || !WriteDayImage(dayFile, pImage, ImageSize(), pMarks, &why))) {
        if (dayFile.empty())
            NoteNotWritten(why, dayFile, ENOENT);
        failed.dwDayDate = pending.dwDayDate;
    }
    // An hourly mean out of range (memory of another kind) is never written, nor kept.
    const bool bYearValid = pending.nYearIndex >= 0 && pending.nYearIndex < STORE_YEAR_SLOTS &&
                            pending.nYearHour >= 0 && pending.nYearHour <= 23;
    const SHourMean mean = pending.dwYear && bYearValid ? HourMean(pImage, pMarks, pending.nYearHour) : SHourMean{};
    if (pending.dwYear && bYearValid &&
        (yearFile.empty() ||
         !WriteYearSlot(yearFile, pImage, pending.nYearIndex, m_nSlotWidth, mean.nValue, mean.bSample))) {
        NoteNotWritten(why, yearFile, yearFile.empty() ? ENOENT : errno);
        failed = failed.Or(pending.Year());
    }
    return failed;
}

void CStorage::PendingFileNames(const SPendingFiles& pending, std::string& dayFile, std::string& yearFile) const {
    char text[16];
    if (pending.dwDayDate) {
        std::snprintf(text, sizeof text, "%08u", pending.dwDayDate);
        dayFile = DayFilePath(text);
    }
    if (pending.dwYear) {
        std::snprintf(text, sizeof text, "%04u", pending.dwYear);
        yearFile = DayFilePath(text);
    }
}

bool CStorage::RetryKeptWrites(const std::string& dayFile, const std::string& yearFile) {
    if (!m_pOutbox || !m_pTrailer)
        return true;
    std::vector<std::uint8_t> image(ImageSize());
    std::optional<CSampleMarks> marks;
    SPendingFiles kept{};
    {
        std::lock_guard outbox(m_csOutbox);
        kept = m_pTrailer->pending;
        if (!kept.Any())
            return true;
        std::memcpy(image.data(), m_pOutbox, image.size());
        if (m_pMarks)
            marks = m_pMarks->ofOutbox;
    }
    std::string why;
    const SPendingFiles failed =
        WritePendingFiles(kept, image.data(), marks ? &*marks : nullptr, dayFile, yearFile, why);
    {
        std::lock_guard outbox(m_csOutbox);
        m_pTrailer->pending = failed;
        if (!failed.Any()) {
            m_nFailedWrites = 0;
            return true;
        }
    }
    ReportWriteFailure(why, false);
    return false;
}

void CStorage::ReportWriteFailure(const std::string& why, bool bAlways) {
    StoreDebugTrace("--StoreWrite %s %s\n", m_szMapName.c_str(), why.c_str());
    {
        // A disk that stays full fails every try: the event log says so at the first failure,
        // and again only after a write succeeded.
        std::lock_guard outbox(m_csOutbox);
        if (m_nFailedWrites++ > 0 && !bAlways)
            return;
    }
    const std::string text = m_szMapName + ": " + why;
    DebugOut("Store write failed: %s\n", text.c_str());
    WriteLogEntry("ERR", "Store write.........", text.c_str(), 0);
}

void CStorage::FinishInterruptedWrites() {
    SPendingFiles pending = m_pTrailer->pending;
    std::string dayFile, yearFile;
    PendingFileNames(pending, dayFile, yearFile);
    // Without a day file name (no data folder) nothing can be written; a year folder that is gone
    // (a year set aside) is not made anew for one hour. A year file not made yet (a store opened
    // without its header makes it at its first sample) is made with its first hour's mean.
    if (dayFile.empty())
        pending.dwDayDate = 0;
    if (pending.dwYear && (yearFile.empty() || !Exists(fs::path(yearFile).parent_path().string())))
        pending.dwYear = 0;
    // What fails stays pending, with its image in the hand-over area: the memory is not taken as
    // done, and the next hand-over, the stop or a later owner tries it again.
    std::string why;
    m_pTrailer->pending = WritePendingFiles(pending, m_pOutbox, OutboxMarks(), dayFile, yearFile, why);
    if (m_pTrailer->pending.Any())
        ReportWriteFailure(why, false);
}
