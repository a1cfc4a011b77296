#pragma once
// CStorage: the history of one channel (one grid row) for the current day. A 160-byte header
// that describes the channel is followed by 8640 ten-second slots (a day store) or 8784 hourly
// slots (a year store) of 2 or 4 bytes, little-endian. Live stores sit in named shared memory
// (core/store/SharedMemory.h) so that a second instance of the program sees the values the first one
// records; the owner averages the samples into slots, keeps 96 quarter-hour means for the web
// pages, writes the day file every 5 minutes and at every hour change, the hour's mean into the
// year file, and starts a new day file at midnight. Constructed with a folder, the same class is a private,
// read-only copy of a stored day or year for the history views. Files and folders: DayFiles.h.
//
// Threads: the constructor, PutValue and the destructor run on the UI thread. Web threads read
// the quarter means and the header at the same time; both are accessed so that this is safe
// (the means atomically, the header under a lock). Other processes read the slots while the
// owner writes them; a stale slot is accepted. The files of an hour change (and the day file of
// a 5-minute boundary) are written by the stores' writer thread (core/store/StoreWriter.h):
// PutValue brings a hand-over area of the shared memory up to the image and queues the write.
// That area outlives a crash of the process: the next owner of the name finishes a write that
// was handed over but never carried out.
//
// An owner that closes its store writes the day file whole and marks the memory as closed: the
// day file is what the next owner goes on from (a change made to it on the disk meanwhile is
// kept). Only the memory of an owner that recorded into it and died unclosed (a kill, a crash) is
// taken over with its values; memory that holds only what a day file or the built-in track gave
// it is not: the next owner goes on from the day file. Beside the slots the memory keeps which of
// them hold a sample, so that the means count a zero reading and pass over an empty slot. The
// memory's name holds the data root (SharedMemory.h): a program of another data root neither
// records into nor takes over this one's stores. The memory stays when a store closes (the rows
// built anew open it again); the program's clean stop removes the memory whose values are all in
// the files (RemoveClosedStores).

#include <bit>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/store/SampleMarks.h"
#include "core/store/SharedMemory.h"
#include "core/store/StoreWriter.h"

static_assert(std::endian::native == std::endian::little, "store images are little-endian byte copies");

// The channel header of stores, day files and year files. Texts are Windows-1252, zero-padded
// and not necessarily terminated.
struct SStorageHeader {
    char szName[32];             // name cell (grid column 3)
    char szGroup[24];            // group cell (column 4)
    char szLocation[24];         // location cell (column 5)
    char szUnit[8];              // unit cell (column 7)
    std::int32_t nCategory;      // category of the row (device tree)
    std::int32_t nVariant;       // variant number (column 2)
    std::int32_t nImage;         // image word of the row (device tree)
    std::int32_t nReducedRow;    // not 0: a reduced row (device tree)
    std::uint32_t dwRange;       // measuring range (column 13); 0 marks a header never filled
    std::uint32_t dwSeriesColor; // series colour (column 22) as RGB + 1; 0 = none stored
    double dScaleStart;          // column 8
    double dScaleEnd;            // column 10
    double dZeroPoint;           // column 11
    double dEndValue;            // column 12
    double dLowerLimit;          // column 14
    double dUpperLimit;          // column 16
};
static_assert(sizeof(SStorageHeader) == 160);
static_assert(offsetof(SStorageHeader, szUnit) == 80 && offsetof(SStorageHeader, nCategory) == 88);
static_assert(offsetof(SStorageHeader, nVariant) == 92 && offsetof(SStorageHeader, nImage) == 96);
static_assert(offsetof(SStorageHeader, nReducedRow) == 100 && offsetof(SStorageHeader, dwRange) == 104);
static_assert(offsetof(SStorageHeader, dwSeriesColor) == 108 && offsetof(SStorageHeader, dScaleStart) == 112);
static_assert(offsetof(SStorageHeader, dUpperLimit) == 152);
// The device tree's name for the same record.
using SStoreHeader = SStorageHeader;

// Statistics of a slot range (MemFileGetStatistics).
struct SRangeStatistics {
    double dMinimum4;         // 2147483647.0 for 4-byte stores, else 0
    std::int32_t nMinimum;    // smallest value (raw)
    std::int32_t nMinimumPos; // its slot number counted from 1; x10 for day stores
    double dMaximum4;         // -2147483647.0 for 4-byte stores, else 0
    std::int32_t nMaximum;
    std::int32_t nMaximumPos;
    double dMean;   // mean; for counter series the total of the increments
    double dStdDev; // sample standard deviation
};
static_assert(sizeof(SRangeStatistics) == 48);

constexpr int STORE_HEADER_SIZE = 160;
constexpr int STORE_DAY_SLOTS = 8640;
constexpr int STORE_YEAR_SLOTS = 8784;
constexpr int STORE_QUARTERS = 96;
constexpr int STORE_DAY_FILE_SIZE_2 = STORE_HEADER_SIZE + STORE_DAY_SLOTS * 2; // 17440
constexpr int STORE_DAY_FILE_SIZE_4 = STORE_HEADER_SIZE + STORE_DAY_SLOTS * 4; // 34720
constexpr char STORE_REFERENCE_ID[] = "000000000000B0_0"; // decides whether a year folder is usable

// How the 2-byte samples of a series read, by its row's own kind and channel: 0 unsigned; 1 signed
// (thermometers); 2 signed (the Modbus meters' power channels 0, 7, 8, 9; the electricity meters'
// import register and power registers by their own kind code). Whatever the mode, a slot recorded
// into holds a sample, a zero reading included, and an empty slot is none (CStorage::HoldsSample).
int GetSampleSignMode(int nKind, int nChannel);

// The row's own kind of a store's series: an extended code (0xCCNNF8) stands whole in the ID
// text, which the meter registers' rows carry while their store is made with the class code and
// the register as variant. Any other code is taken as given.
int SeriesKindOf(int nTypeCode, const std::string& idText);

// Slot width (2 or 4) from the family code in the ID text.
int GetSlotWidthForId(const std::string& idText);

// True when a counter series (statistics add up increments).
bool IsCounterSeries(int nTypeCode, int nVariant);

// 1 when no process records the store of that name (the mapping is free), else 0. A store this
// process took over at start-up counts as free: it waits for its own row.
int IsMappingNameFree(const std::string& name);

// What the store needs from the node-kind catalogue of the device tree; the application installs
// it at start-up. Missing functions give empty texts and colour 0.
struct SKindCatalogue {
    std::function<std::string(int nTypeCode, int nVariant)> GetKindDefaultName;
    std::function<std::string(int nTypeCode, int nVariant)> GetKindGroupText;
    std::function<std::string(int nTypeCode, int nVariant)> GetKindLocationText;
    std::function<std::uint32_t(int nTypeCode)> GetKindDefaultColor; // COLORREF
};
void SetStorageKindCatalogue(SKindCatalogue catalogue);

class CStorage {
public:
    // szFolder: null for a live store, else the folder of a stored day (root/Data/YYYYMMDD) or
    // of a stored year (root/Data/YYYY, no trailing separator). szAdapterId: a 14-character
    // adapter id, anything else counts as none. szIdText: ID text with channel suffix
    // ("<14 characters>_<n>"). bOwnerWanted 0 forbids recording; so does a second instance of
    // the program (gTVS.bOtherInstance), which only reads.
    CStorage(const char* szFolder, const char* szAdapterId, const char* szIdText, int nSlotCount, int nTypeCode,
             int nVariant, int nChannel, int bOwnerWanted);
    ~CStorage();
    CStorage(const CStorage&) = delete;
    CStorage& operator=(const CStorage&) = delete;

    // Records one sample: nSecondOfDay is the local second of the day (0..86399).
    void PutValue(int nSecondOfDay, int nValue);
    // A refresh pass that took no value of the row (its device gave none, or is stale: lost). A
    // single slot between two samples takes the later one only where no pass went without a value
    // since the earlier one (the passes skipped the slot): a slot the device was lost in stays empty.
    void PassWithoutValue();

    // Raw value of one slot (signed for 4-byte stores, unsigned 16-bit otherwise); 0 when out of
    // range or without memory.
    int MemFileGetValueAt(int nSlot) const;
    // Whether the slot holds a sample (HoldsSample): a zero reading or an hour's mean of 0 does,
    // an empty slot does not. False when out of range or without memory.
    bool HoldsSampleAt(int nSlot) const;

    // Statistics of the slots nFirst..nEnd-1; nPeriodKind 0 or 1 marks a day store (positions in
    // seconds). The type code and variant tell a counter series; the samples read by the store's
    // own sign mode (its row's kind and channel), and only the slots that hold a sample count
    // (HoldsSample), as in the hourly and quarter means: an empty slot or one still to come is no
    // reading. Returns 1, or 0 when the range is empty or held no counted value.
    int MemFileGetStatistics(int nTypeCode, int nVariant, int nPeriodKind, int nFirst, int nEnd,
                             SRangeStatistics& stats) const;

    // The 96 quarter-hour means of today (nDaysBack 0) or of a stored day, each as
    // mean x (dEnd - dStart) / dRange + dStart with two decimals, joined by ','. Callers pass the
    // row's zero point and end value as dStart and dEnd. A quarter's mean is taken over the slots
    // that hold a sample, as the hourly means are: today's from the memory's sample marks, a
    // stored day's from its file (a slot that is not 0) and its marks file. "null" stands for a
    // quarter without a sample, for quarters still to come (today mode), for every quarter when
    // the scale is unusable, and for a value the scale makes infinite or undefined. Empty without
    // data.
    std::string GetQuarterValuesAsCSV(int nDaysBack, double dStart, double dEnd, double dRange) const;

    // Header fields by grid column (2, 3, 4, 5, 7, 8, 10..14, 16, 22).
    int SetHeaderField(int nTypeCode, int nUnused, int nColumn, const std::string& text);
    int GetHeaderText(int nTypeCode, int nVariant, int nColumn, std::string& out) const;
    static int GetPositionDefaultText(int nTypeCode, int nColumn, std::string& out);

    // Day and year files (DayFiles.cpp; the year file's hour means YearHours.cpp).
    // SaveMemFileToFile and SaveMeanToYearFile write at once (after a write of this store still
    // queued); the hour change hands its writes over.
    int CreateDayFile(std::time_t now);
    int CreateYearFile(std::time_t now);
    int ReadDayFile(const char* szFolder, std::time_t now);
    std::string ReadDayFileToQuarters(std::time_t t, double dStart, double dEnd, double dRange) const;
    int SaveMemFileToFile();
    int SaveMeanToYearFile(int nIndex);

    // Accessors for views and tests.
    bool IsOwner() const { return m_bOwner; }
    const SStorageHeader* GetHeader() const { return m_pHeader; }
    const std::uint16_t* GetSlots16() const { return m_pSlots16; }
    const std::int32_t* GetSlots32() const { return m_pSlots32; }
    int GetSlotCount() const { return m_nSlotCount; }
    int GetSlotWidth() const { return m_nSlotWidth; }
    int GetTypeCode() const { return m_nTypeCode; }
    int GetVariant() const { return m_nVariant; }
    int GetChannel() const { return m_nChannel; }
    const std::string& GetMapName() const { return m_szMapName; }
    const std::string& GetDayFileName() const { return m_szDayFileName; }
    const std::string& GetYearFileName() const { return m_szYearFileName; }
    // True when this owner took over the memory of an earlier owner of the same day.
    bool IsRecovered() const { return m_bRecovered; }
    // Tests: how many kept day files the hand-over of earlier hours (QueueEarlierHours) has
    // opened in this process.
    static std::uint64_t EarlierHoursDayFileReads();

    // Stores whose owner ended without closing them (a killed program, a power cut of the
    // program but not of the computer) hold the slots recorded since the last write of their day
    // file. Start-up takes every such store over before the search (LeftStores.cpp): one of this
    // user's shared-memory segments of this data root that no process owns and that its owner
    // did not close, whose memory belongs to a day file in the day folder of its date (at the
    // top or in an adapter's folder) and that its owner recorded into. Its day file is written
    // from the memory at once, after a day file of an earlier date its owner handed over and left
    // undone (made where it is missing, beside the day file of the memory's date), each with its
    // marks file; the hourly mean left undone stays for the channel's own store. A live store of
    // the same name takes the memory over from there when its device is found again. Position
    // stores are taken over alike, but only memory with sample marks (memory of the earlier
    // layout cannot tell the built-in track from a recorded day). A store whose memory cannot
    // be opened or whose write fails is let go unchanged, its hand-over kept, for the next try
    // (its own live store or the next start); pNotTaken gets "<name>: <reason>" for each (and the
    // shared-memory folder's name with the reason when it cannot be listed).
    //
    // Memory of the programs before the data root's tag (ESegmentNaming::Previous) is looked at
    // first: memory of a day store left open whose day file of its date is in this data root and
    // holds no slot the memory does not hold (it was written from this memory) becomes memory of
    // this root's naming and is taken over with the rest (a position store's is removed). Memory
    // of a day store of no such day file here may be another data root's, not written yet: it is
    // left for that root's start to take over, and pNotTaken says so. Memory of that naming no
    // owner filled with a day is removed. Returns the number taken over (written).
    static int TakeOverLeftStores(std::vector<std::string>* pNotTaken = nullptr);
    // Shut-down: the day file of every store still held from the take-over is written from its
    // memory, and the store let go, marked as closed once written. Returns the number written.
    static int ReleaseLeftStores();
    // The program's clean stop, after every store closed and ReleaseLeftStores: the memory of
    // this data root whose values are all in the files is removed. That is memory its owner
    // closed (its day file written whole, nothing pending), memory no owner recorded into with
    // nothing pending, and memory no owner ever filled. Memory a process owns, memory left open
    // with recorded values or with writes pending, and memory of another data root stay. A
    // second instance removes nothing. Returns the number removed.
    static int RemoveClosedStores();
    // True while the take-over holds the store of that name (it is this process's to record).
    static bool HoldsLeftStore(const std::string& name);
    // Live stores that read another process's memory (a viewer's) map the memory their names
    // stand for now: once the owner's clean stop has removed its memory and its next run has made
    // the name anew, they show the new run's values (CSharedSegment::FollowName). Called by the
    // refresh pass. Returns the number of stores that mapped new memory.
    static int FollowOwnersMemory();

private:
    // What of the hand-over is pending: the writes an owner handed to the writer thread that are
    // not carried out yet, the day file of that date from the image in the hand-over area and one
    // hourly mean for the year file of that year. A zero date or year: nothing of that kind
    // pending. A write that fails stays pending, its image kept in the area (an image of an
    // earlier day is not replaced until written): the next hand-over tries it first, the stop
    // once more, and memory left with writes pending stays open for the next owner to finish.
    // It is part of the memory's layout (in the trailer); how often the writes were tried is the
    // owner's own (m_nFailedWrites).
    struct SPendingFiles {
        std::uint32_t dwDayDate; // YYYYMMDD of the day file
        std::uint32_t dwYear;    // year of the year file
        std::int32_t nYearIndex; // slot of the year file
        std::int32_t nYearHour;  // the hour whose mean goes there

        bool Any() const { return dwDayDate != 0 || dwYear != 0; }
        // The day file alone; the hourly mean alone.
        SPendingFiles Day() const { return {dwDayDate, 0, 0, 0}; }
        SPendingFiles Year() const { return {0, dwYear, nYearIndex, nYearHour}; }
        // These writes, and of other's those of a kind these lack.
        SPendingFiles Or(const SPendingFiles& other) const {
            const SPendingFiles year = dwYear ? Year() : other.Year();
            return {dwDayDate ? dwDayDate : other.dwDayDate, year.dwYear, year.nYearIndex, year.nYearHour};
        }
    };
    static_assert(sizeof(SPendingFiles) == 16, "part of the shared memory's layout");

    // Behind the slots of a live store (not part of the files): the local date the slots belong
    // to, so that the next owner of the name knows whether the memory holds today's values, the
    // writes still pending, and whether the owner closed the store (its day file written whole
    // from this memory, nothing pending) or died with it open. The memory of programs before the
    // data root's tag ends its trailer before dwClosed (LeftStores.cpp).
    struct STrailer {
        std::uint32_t dwMagic;
        std::uint32_t dwDate; // YYYYMMDD of the slots
        std::uint32_t dwSlotCount;
        std::uint32_t dwSlotWidth;
        SPendingFiles pending;
        std::uint32_t dwClosed; // not 0: closed by its owner

        // Made by an owner of a day store of that slot width.
        bool IsDayStore(int nSlotWidth) const {
            return dwMagic == kTrailerMagic && dwSlotCount == STORE_DAY_SLOTS &&
                   dwSlotWidth == static_cast<std::uint32_t>(nSlotWidth);
        }
        // The one rule of a closed store: once its day file was written whole from the memory,
        // the memory counts as closed when nothing of it is pending; a write still pending keeps
        // it open for the next owner to finish. True when closed.
        bool CloseWhenNothingPending() {
            if (!pending.Any())
                dwClosed = 1;
            return dwClosed != 0;
        }
    };

    static constexpr std::uint32_t kTrailerMagic = 0x534E4C54; // "TLNS"

    // Behind the hand-over area of a live store (not part of the files): which slots hold a
    // sample, for the slots and for the image in the hand-over area, so that the means count a zero
    // reading and pass over an empty slot (a slot of a day file holds a sample where it is not 0,
    // or where its marks file says so). A slot holds a sample once an owner recorded
    // into it; slots read from a day file hold one where they are not 0, or where its marks file
    // or the marks of the memory its owner closed today, writing that file, say so. Every write of
    // a day file writes the marks file with it. dwRecorded tells whether the slots hold anything
    // an owner recorded, or only what a file (or the built-in track) gave: only recorded memory an
    // owner left open is taken over. Memory of the earlier layout ends with the hand-over area: grown
    // to this layout, its marks read as zeros (no magic), and are made from the values.
    static_assert(CSampleMarks::kSlots == STORE_YEAR_SLOTS);
    struct SSampleMarks {
        std::uint32_t dwMagic;
        std::uint32_t dwRecorded; // not 0: an owner recorded into the slots
        CSampleMarks ofSlots;     // of the slots
        CSampleMarks ofOutbox;    // of the image in the hand-over area
    };
    static_assert(sizeof(SSampleMarks) == 8 + 2 * 1100, "part of the shared memory's layout");
    static constexpr std::uint32_t kMarksMagic = 0x4B4D4C54; // "TLMK"

    // Where the parts of a live store's memory lie: the image (header and slots), the trailer,
    // the hand-over area's image and the sample marks, in that order. Memory of the earlier
    // layout ends before the marks.
    struct SMemoryLayout {
        std::size_t nImage = 0;
        std::size_t Trailer() const { return nImage; }
        std::size_t Outbox() const { return nImage + sizeof(STrailer); }
        std::size_t Marks() const { return Outbox() + nImage; }
        std::size_t Size() const { return Marks() + sizeof(SSampleMarks); }
    };
    static SMemoryLayout DayStoreLayout(int nSlotWidth) {
        return {STORE_HEADER_SIZE + std::size_t(STORE_DAY_SLOTS) * static_cast<std::size_t>(nSlotWidth)};
    }
    // Whether an owner recorded into memory of that size (by its marks; memory of the earlier
    // layout has none and counts as recorded into).
    static bool IsRecordedInto(const std::uint8_t* pMemory, std::size_t nSize, const SMemoryLayout& layout);
    // The sample marks of memory of that size; null for memory of the earlier layout.
    static const SSampleMarks* MarksOf(const void* pMemory, std::size_t nSize, const SMemoryLayout& layout);

    // 1 taken over, 0 nothing to take, -1 not taken over (why says why).
    static int TakeOverLeftStore(const std::string& name, const std::string& dataFolder, std::string& why);
    // Memory of the previous naming: 1 made memory of this root's naming (for the take-over), 0
    // removed or left to a process that owns it, -1 not looked at or left for its own data root
    // (why says why).
    static int TakeOverPreviousStore(const std::string& name, const std::string& dataFolder, std::string& why);
    // The clean stop: true when the memory of that name was removed (RemoveClosedStores).
    static bool RemoveClosedStore(const std::string& name);
    // After the day file was written whole from the memory: the next owner goes on from the file.
    void MarkMemoryClosed();
    // A live store about to open its memory: a take-over of that name lets go of it first.
    static void ReleaseLeftStore(const std::string& name);

    bool CreateMemFile(const char* szFolder);
    // CreateDayFile's steps: today's day file as found (loaded, left out, set aside or wanted; false
    // when one of another layout could not be set aside), and the hour the store records in.
    bool TakeTodaysDayFile(const std::string& date);
    void SetHourOf(std::time_t now);
    // A file's image (ReadStoreFile) into the store's memory, its sample marks with it.
    void LoadFileImage(const std::vector<std::uint8_t>& image, const std::string& path);
    bool CanSaveDayFile() const;
    struct SHandOverFiles;
    struct SHandOverJob;
    bool CanSaveYearMean(int nIndex) const;
    // The hour's mean from a store image: of the slots that hold a sample (HoldsSample), whether
    // any did (an hour without a sample is written as 0 and is no mean), and how many did.
    struct SHourMean {
        std::int32_t nValue = 0;
        bool bSample = false;
        std::uint32_t nSamples = 0;
    };
    // What the means of a store's images depend on, apart from the store: the hand-over of
    // earlier hours reads day files with it after its store may have closed.
    struct SSeriesForm {
        int m_nSlotWidth = 2;
        int m_nSlotCount = STORE_DAY_SLOTS;
        int m_nSignMode = 0;
        bool m_bPosition = false;
        bool IsPositionType() const { return m_bPosition; }
        std::size_t ImageSize() const { return STORE_HEADER_SIZE + std::size_t(m_nSlotCount) * m_nSlotWidth; }
        SHourMean HourMean(const std::uint8_t* pImage, const CSampleMarks* pMarks, int nHour) const;
        // A kept day file of this layout (whole, or its whole slots where it was cut short) with
        // the marks of its slots; false for a missing file or one of another layout.
        bool ReadKeptDayFile(const std::string& path, std::vector<std::uint8_t>& image, CSampleMarks& marks) const;
    };
    SSeriesForm Form() const { return {m_nSlotWidth, m_nSlotCount, m_nSignMode, IsPositionType()}; }
    SHourMean HourMean(const std::uint8_t* pImage, const CSampleMarks* pMarks, int nHour) const {
        return Form().HourMean(pImage, pMarks, nHour);
    }
    // The one rule of which slots count in means and statistics, whatever the series' sign: a
    // slot that pMarks marks (recorded into, or said so by the marks file of its file), and a slot
    // that is not 0.
    static bool HoldsSample(const CSampleMarks* pMarks, int nSlot, int nValue) {
        return nValue != 0 || (pMarks && pMarks->Test(nSlot));
    }
    // Hands the day file (and with a valid nYearIndex the hour's mean) to the writer thread.
    void HandOverHourFiles(int nYearIndex, bool bNewDate);
    // A missing day file, made whole on the writer thread from the image (and marks) as they
    // are now.
    void QueueDayFileCreation();
    // A missing or header-less year file, made whole (or given its header) on the writer thread
    // with the header as it is now.
    void QueueYearFileCreation();
    // The opening hand-over, once a store and run: the mean of every hour of the kept day files
    // (today's from the memory, but for the hour it records in) goes to the year file of its day
    // where that holds no mean of the hour yet, or only a clean stop's mean of fewer samples. A
    // run that ended inside an hour (a clean stop before the hour change, a kill, a power cut)
    // left that hour's samples in its day file only. Only the days whose hours can still lack a
    // mean are read: those from the day of the year file's last mean on, and those of a stop's
    // mean, but for days whose every hour holds a mean. It runs in the background of the writer
    // thread (QueueStoreBackgroundWork), a day file at a time, and outlives its store: no write,
    // close or stop waits for it. Queued once the header is filled: at the first sample, else at
    // the close.
    void QueueEarlierHours();
    struct SEarlierHours;
    // The store's memory for the hand-over's look at today: while the store is open, its image is
    // copied from there (pStore, under the mutex); once it closed, its day file holds it whole.
    struct SLiveImage {
        std::mutex mutex;
        CStorage* pStore = nullptr;
    };
    static bool CopyLiveImage(SLiveImage& live, std::vector<std::uint8_t>& image, CSampleMarks& marks);
    static void PlanEarlierHours(const std::shared_ptr<const SEarlierHours>& job);
    static void HandOverEarlierDay(const std::shared_ptr<const SEarlierHours>& job, const std::string& day,
                                   const std::string& yearFile);
    // The clean stop: the mean of the hour the store recorded in last, of its samples so far,
    // noted as a stop's mean (StopMeans.h).
    void SaveRunningHourMean();
    // Writes the hour's mean to the year file at nIndex; 1 on success.
    int WriteYearMean(int nIndex, const SHourMean& mean);
    void WriteHandedOverFiles(const SHandOverJob& job); // writer thread
    // Writes what pending names from a store image; returns what failed, why says why.
    SPendingFiles WritePendingFiles(const SPendingFiles& pending, const std::uint8_t* pImage,
                                    const CSampleMarks* pMarks, const std::string& dayFile, const std::string& yearFile,
                                    std::string& why) const;
    // The files of writes kept pending: those of their own date and year.
    void PendingFileNames(const SPendingFiles& pending, std::string& dayFile, std::string& yearFile) const;
    // The writes kept pending after a failure, tried again from the hand-over area's image; what
    // is written is no longer pending. True when nothing is left pending.
    bool RetryKeptWrites(const std::string& dayFile, const std::string& yearFile);
    // Event log and trace of a failed write: once until a write succeeds again, or bAlways.
    void ReportWriteFailure(const std::string& why, bool bAlways);
    void CopyImageToOutbox();
    void FinishInterruptedWrites();
    void BuildQuarterMeans(int nSecondOfDay);
    void QuarterMeansOnSample(int nSecondOfDay);
    void StoreSlot(int nSlot, int nValue);
    int SlotValue(int nSlot) const; // by sign mode for 2-byte stores
    long long SumSlots(int nFirst, int nCount, int* pFilled = nullptr) const;
    // The sample marks of the slots (live memory, or a stored day's private copy) and of the
    // hand-over area's image; null without.
    const CSampleMarks* SlotMarks() const { return m_pMarks ? &m_pMarks->ofSlots : nullptr; }
    const CSampleMarks* OutboxMarks() const { return m_pMarks ? &m_pMarks->ofOutbox : nullptr; }
    // Slots read from a day or year file: the slots that are not 0 hold a sample, and those its
    // marks file (or the marks of the memory closed today, written with that file) say so.
    void MarkSamplesFromFile(const std::string& dayFile);
    // Mean of the samples in the slots, rounded; kNoQuarterMean when none holds a sample.
    static constexpr std::int32_t kNoQuarterMean = INT32_MIN;
    int QuarterMeanOfSlots(int nFirst, int nCount) const;
    int QuarterMean(int j) const;
    void SetQuarterMean(int j, int v);
    void ZeroSlots();
    std::string DayFilePath(const std::string& date) const;
    bool IsPositionType() const;
    std::uint8_t* Slots() const { return reinterpret_cast<std::uint8_t*>(m_pHeader) + STORE_HEADER_SIZE; }
    std::size_t ImageSize() const { return STORE_HEADER_SIZE + std::size_t(m_nSlotCount) * m_nSlotWidth; }

    SStorageHeader* m_pHeader = nullptr;
    std::uint16_t* m_pSlots16 = nullptr;
    std::int32_t* m_pSlots32 = nullptr;
    bool m_bOwner = false;
    bool m_bCounted = false; // nLiveStores was incremented for this store
    bool m_bRecovered = false;
    bool m_bClosedToday = false; // the memory of an owner that closed it today: its day file is today's
    bool m_bPartialAt95 = false; // rolling means: position 95 holds the running quarter
    // A live owner that opened today's day file when it was made (for a position store: with a
    // receiver connected). It writes that file to its end, also once the receiver's thread has
    // ended (a stop ends it before the stores close).
    bool m_bRecordsDayFile = false;
    // Today's day file is missing: it is made at the first sample (QueueDayFileCreation).
    bool m_bDayFileWanted = false;
    // The year file is missing or without its header, and the store's header was not filled
    // when it opened: the first sample makes it whole (QueueYearFileCreation).
    bool m_bYearFileWanted = false;
    // The earlier hours of the kept day files are still to be handed over (QueueEarlierHours).
    bool m_bEarlierHoursWanted = false;
    // A refresh pass went without a value of the row since its last sample (PassWithoutValue).
    bool m_bPassWithoutValue = false;
    int m_nTypeCode = 0;
    int m_nVariant = 0;
    int m_nChannel = 0;
    int m_nSignMode = 0;
    int m_nSlotCount = STORE_DAY_SLOTS;
    int m_nLastSlot = 0;
    int m_nSlotWidth = 2;
    int m_nStorageDays = 0;
    int m_nHour = -1;
    int m_nQuarter = -1;
    int m_nDayOfYear = 0;
    int m_nYear = 0;
    int m_nSampleCount = 0; // samples in the current slot
    long long m_nSampleSum = 0;
    std::string m_szMapName;
    std::string m_szIdText;
    std::string m_szAdapterId;
    std::string m_szDayFileName;
    std::string m_szYearFileName;
    STrailer* m_pTrailer = nullptr;
    // The hand-over area of a live owner (shared memory). It holds the image as of the last hand-over;
    // a hand-over copies the header and the slots written since (m_nDirtyFirst..m_nDirtyEnd-1), so the
    // recording thread never copies a whole image at an hour change. m_eOutboxFill says how the
    // next hand-over brings the area up to the slots.
    enum class EOutboxFill {
        Changes,           // the area is the slots but for those written since
        Whole,             // a whole copy: slots loaded or cleared outside the recording, or the
                           // area kept for an earlier day's writes
        ClearedByLastWrite // the write queued last clears the area's slots once it has written
                           // them (a new day's slots start empty): then only the changes
    };
    std::uint8_t* m_pOutbox = nullptr;
    SSampleMarks* m_pMarks = nullptr;              // shared memory, or m_pPrivateMarks
    std::unique_ptr<SSampleMarks> m_pPrivateMarks; // history copies
    std::optional<CSampleMarks> m_closedMarks;     // the marks of memory closed today, for its day file
    std::uint64_t m_nClosedSlotsHash = 0;          // ... whose slots had this hash (SlotsHash)
    int m_nDirtyFirst = 0;
    int m_nDirtyEnd = 0;
    EOutboxFill m_eOutboxFill = EOutboxFill::Whole;
    // Under m_csOutbox: the date of the image in the hand-over area (0: unknown, as for the area
    // of an earlier owner), and how many writes of this store failed since the last that
    // succeeded (a failure is reported at the first).
    std::uint32_t m_dwOutboxDate = 0;
    int m_nFailedWrites = 0;
    std::uint64_t m_nWriteTicket = 0;    // the last write of this store handed to the writer thread
    std::uint64_t m_nHandOverTicket = 0; // the last of them that reads the hand-over area
    int m_nDayWriteBlock = -1;           // the 5-minute block of the last sample (day-file writes)
    std::shared_ptr<const SHandOverFiles> m_pHandOverFiles;
    std::mutex m_csOutbox; // the hand-over area and the pending files in the trailer
    // While a hand-over of earlier hours may look at the memory (QueueEarlierHours).
    std::shared_ptr<SLiveImage> m_pLiveImage;
    CSharedSegment m_Segment;
    std::unique_ptr<std::uint8_t[]> m_pPrivate; // history copies
    std::vector<std::int32_t> m_anQuarterMeans; // owner only: 96 means (100 entries)
    mutable std::mutex m_csHeader;
};
