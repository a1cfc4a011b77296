#pragma once
// The 1-Wire file layer: reads the small file system of 1-Wire memory devices (a directory in
// page 0, files as chains of page packets) through the memory banks, with a page cache whose
// entries expire 8 s after they were stored. Cache, file-device stamp and handles are shared by
// the adapter threads, so every operation holds one lock.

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
};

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
int GetDirectoryEntry(int port, const std::uint8_t* rom, int index, SFileEntry& entry, int& page);
// 204 when the first entry was read, else 0.
int FileFindFirst(int port, const std::uint8_t* rom, SFileEntry& entry);
int FileOpen(int port, const std::uint8_t* rom, SFileEntry& entry, int& handle);
int FileRead(int port, const std::uint8_t* rom, int handle, std::span<std::uint8_t> buffer, int& length);
int FileClose(int port, const std::uint8_t* rom, int handle);
int ReadFileChain(int port, const std::uint8_t* rom, std::span<std::uint8_t> buffer, int firstPage, int& length);

// Forgets cache, stamp and handles (tests start from a fresh process state).
void ResetFileLayer();
