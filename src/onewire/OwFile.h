#pragma once
// The 1-Wire file layer: reads the small file system of 1-Wire memory devices (a directory in
// page 0, files as chains of page packets) through the memory banks, with a page cache whose
// entries expire 8 s after they were stored. Cache, file-device stamp and handles are shared by
// the adapter threads, so every operation holds one lock.

#include <array>
#include <cstdint>
#include <span>

// Error numbers of the file layer.
enum : int {
    OWERROR_READ_ONLY = 38,
    OWERROR_PAGE_REDIRECTED = 52,
    OWERROR_BAD_FILENAME = 61,
    OWERROR_FUNCTION_NOT_SUPPORTED = 65,
    OWERROR_BUFFER_TOO_SMALL = 66,
    OWERROR_NOT_WRITE_ONCE = 67,
    OWERROR_FILE_NOT_FOUND = 68,
    OWERROR_OUT_OF_SPACE = 70,
    OWERROR_FILE_NOT_OPEN = 73,
    OWERROR_HANDLE_NOT_AVAIL = 75,
    OWERROR_HANDLE_NOT_EXIST = 77,
    OWERROR_NONMATCHING_MAC = 78,
    OWERROR_FILE_READ_ERR = 81,
};

// A directory entry as the file operations hand it out.
struct SFileEntry {
    char name[4];
    std::uint8_t extension; // 0..127 (127: a sub-directory)
    std::uint8_t startPage;
    std::uint8_t pages;
    std::uint8_t readOnly; // 1 read-only, 2 a sub-directory
    int directoryPage;     // where the entry was found
    int offset;            // of the entry in that page's data
    int previousPage;      // the directory page before that one
    // The device's page-usage bitmap (bit n of byte n / 8: page n used), as GetDirectoryEntry
    // and FileFindFirst read it with the entry.
    std::array<std::uint8_t, 32> bitmap;
};

// One level of a directory path: the start page and page count of the sub-directory's entry.
struct SDirectoryLevel {
    std::uint8_t startPage;
    std::uint8_t pages;
};
constexpr int OW_MAX_DIRECTORY_DEPTH = 10;

// Cache entry flags in the length-and-flags byte.
enum : std::uint8_t {
    OW_CACHE_LENGTH = 0x1F,
    OW_CACHE_REDIRECT = 0x40,
    OW_CACHE_STATUS = 0x80,
};
constexpr int OW_CACHE_SLOTS = 254;
constexpr std::uint32_t OW_CACHE_LIFE_MS = 8000;

// The bucket of (ROM, page), as the cache computes it.
int CacheBucket(const std::uint8_t* rom, int page);

int SelectFileDevice(int port, const std::uint8_t* rom);
int CacheAdd(int port, const std::uint8_t* rom, int page, std::span<const std::uint8_t> data, std::uint8_t lengthFlags);
int CacheFind(int port, const std::uint8_t* rom, int page, int kind, bool dropStale, std::span<std::uint8_t, 29> data,
              std::uint8_t& lengthFlags, int& slot);
void CacheRemove(int slot);
// page is the page asked for in, the page read (after redirections) out.
int ReadPagePacketCached(int port, const std::uint8_t* rom, std::span<std::uint8_t, 32> data, int kind, int& page,
                         int& length);
int CheckFileName(char* name);
int CountFileSystemPages(int port, const std::uint8_t* rom);
// entry.name and entry.extension name the file; the rest is filled on success.
int FindDirectoryEntry(int port, const std::uint8_t* rom, int& directoryPage, SFileEntry& entry);
// The index-th entry of the current directory (1 the first; -1 the last one), with the bitmap.
int GetDirectoryEntry(int port, const std::uint8_t* rom, int index, SFileEntry& entry, int& page);
// 204 when the first entry was read, else 0.
int FileFindFirst(int port, const std::uint8_t* rom, SFileEntry& entry);
int FileOpen(int port, const std::uint8_t* rom, SFileEntry& entry, int& handle);
int FileRead(int port, const std::uint8_t* rom, int handle, std::span<std::uint8_t> buffer, int& length);
int FileClose(int port, const std::uint8_t* rom, int handle);
// Reads the chain of packets from firstPage; with a bitmap given, the bit of every page read is
// cleared in it on devices that need a program pulse.
int ReadFileChain(int port, const std::uint8_t* rom, std::span<std::uint8_t> buffer, int firstPage, int& length,
                  std::span<std::uint8_t> clearBits = {});
// A file page read raw (all 32 bytes) from a bank that needs a program pulse; a redirected page
// is refused.
int ReadUnredirectedPage(int port, const std::uint8_t* rom, std::span<std::uint8_t, 32> buffer, int page);
// The page-usage bitmap of the device (bit n of byte n / 8: page n used).
int ReadBitmap(int port, const std::uint8_t* rom, std::span<std::uint8_t, 32> bitmap);
// Marks a page used (set) or free in the bitmap.
int BitmapChange(int port, const std::uint8_t* rom, int page, bool set, std::span<std::uint8_t, 32> bitmap);

// The bitmap record of a write-once device: its ROM, its bitmap and one status byte per page.
// Nothing in this program writes files, so nothing fills it but RememberStampBitmap.
int GetStampBitmap(int port, const std::uint8_t* rom, std::span<std::uint8_t, 32> bitmap);
int IsStampBitmapValid(int port, const std::uint8_t* rom);
int GetPageStatus(int port, const std::uint8_t* rom, int page, std::uint8_t& status);
int SetPageStatus(int port, const std::uint8_t* rom, int page, std::uint8_t status);
void RememberStampBitmap(const std::uint8_t* rom, std::span<const std::uint8_t, 32> bitmap,
                         std::span<const std::uint8_t, 256> statuses);

// The current directory: the root (an empty path) or the levels of a sub-directory. The
// enumeration only reads the root; the file operations work in whatever directory is current.
void SetCurrentDirectory(std::span<const SDirectoryLevel> path);

// Forgets cache, stamp, handles, the bitmap record and the current directory (tests start from
// a fresh process state).
void ResetFileLayer();
