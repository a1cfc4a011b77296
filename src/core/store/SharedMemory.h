#pragma once
// Named shared memory for the live measurement stores, shared between the processes of one
// user (a second instance of the program shows the live data of the first).
//
// A segment is a POSIX shared-memory object named "/tln-<uid>-<root>-<name>", where <root> stands
// for the data root (a hash of its resolved path): programs of one user with different data roots
// never share a store, and a second instance of the same data root reads the first one's. Ownership is a write
// lock on the segment's open file description (an OFD lock, fcntl F_OFD_SETLK): one process at
// a time holds it, and the kernel drops it when the holder closes the segment or dies, so a
// crashed owner never blocks the next one. Unlike flock, this lock can be tested without taking
// it (F_OFD_GETLK), so asking whether a name is owned never disturbs an owner that starts at the
// same moment in another process. Readers map the segment read-only and hold no lock.
//
// Segments are not removed when their owner closes them: readers keep seeing the last data, and
// the next owner of the same name uses the same memory (a rebuild of the rows closes and opens
// every store). Whether it takes over the values recorded there is the store's decision
// (Storage.h: only those of an owner that died); the program's clean stop removes the memory
// whose values are in the files (CStorage::RemoveClosedStores). A reader keeps the memory it
// mapped when its name is removed; once a new owner has made memory of that name, the reader maps
// that in its place (FollowName).
//
// Programs before the data root's tag named their segments "/tln-<uid>-<prefix><name>". Start-up
// looks for memory of that naming once (ESegmentNaming::Previous): it takes over this data root's,
// leaves what may be another root's for that root, and removes memory no owner filled.

#include <cstddef>
#include <string>
#include <vector>

// How a segment's name is made: the current rule with the data root's tag, or the rule of the
// programs before it (no tag).
enum class ESegmentNaming { Current, Previous };

class CSharedSegment {
public:
    CSharedSegment() = default;
    ~CSharedSegment() { Close(); }
    CSharedSegment(const CSharedSegment&) = delete;
    CSharedSegment& operator=(const CSharedSegment&) = delete;

    // Opens (creating when missing) the segment of that name with at least size bytes and maps
    // size bytes. With bTryOwner the ownership lock is tried: on success the mapping is
    // writable and IsOwner() is true; otherwise (or without bTryOwner) the mapping is
    // read-only. Returns false when the name is not allowed or the system refused (errno says
    // why; EINVAL for a name that is not allowed).
    [[nodiscard]] bool Open(const std::string& name, std::size_t size, bool bTryOwner,
                            ESegmentNaming naming = ESegmentNaming::Current);
    void Close();

    // A reader's mapping follows its name: when the name stands for other memory than the one
    // mapped (the owner's memory was removed at its stop and a new owner made it anew), that
    // memory is mapped in place of the old, at the same address, so that pointers into the
    // mapping stay valid and a thread reading meanwhile reads the one memory or the other. Memory
    // smaller than the mapping (an owner that has not sized it yet) and a name without memory
    // leave the mapping as it is. 1 when the new memory is mapped now, 0 when nothing changed,
    // -1 when the new memory could not be mapped (errno says why; the old one stays).
    int FollowName();

    bool IsOwner() const { return m_bOwner; }
    void* Data() const { return m_pData; }
    std::size_t Size() const { return m_nSize; }

private:
    void NoteMappedObject(int fd, const std::string& sysName);

    void* m_pData = nullptr;
    std::size_t m_nSize = 0;
    int m_fd = -1; // kept open by the owner: it carries the lock; 1024 and above where the limit allows
    bool m_bOwner = false;
    // The system name and the memory mapped (device and inode numbers), for FollowName.
    std::string m_strSysName;
    unsigned long long m_nDevice = 0;
    unsigned long long m_nInode = 0;
};

// Whether some process (this one included) owns the segment of that name: 1 owned, 0 not owned,
// -1 when it cannot be told (errno: ENOENT when there is no such segment, else the system's
// reason). pSize gets the segment's size in bytes when it is there.
int ProbeSharedSegment(const std::string& name, long long* pSize = nullptr,
                       ESegmentNaming naming = ESegmentNaming::Current);

// True when some process (this one included) owns the segment of that name.
bool IsSharedSegmentOwned(const std::string& name, ESegmentNaming naming = ESegmentNaming::Current);

// The system name of a segment ("/tln-<uid>-<prefix><root>-<name>", <root> of the data root set
// now; "/tln-<uid>-<prefix><name>" by the previous naming), or an empty text when the name holds
// characters other than those of an ID text (StoreNames.h).
std::string SharedSegmentSystemName(const std::string& name, ESegmentNaming naming = ESegmentNaming::Current);

// Tests isolate their segments from each other and from a running program with a prefix.
void SetSharedSegmentPrefix(const std::string& prefix);
std::string SharedSegmentPrefix();

// The names of this user's segments under the current prefix and data root (as Open takes them),
// from the system's shared-memory folder. By the previous naming: whatever follows the prefix
// (the caller tells store names from the segments of other roots). False when the folder cannot
// be read (errno says why).
bool ListSharedSegments(std::vector<std::string>& names, ESegmentNaming naming = ESegmentNaming::Current);

// The size of the segment of that name in bytes; -1 when there is none (errno ENOENT) or it
// cannot be looked at (errno says why).
long long SharedSegmentSize(const std::string& name, ESegmentNaming naming = ESegmentNaming::Current);

// Removes the segment's name (open mappings stay valid). Returns 1 when it was removed.
int RemoveSharedSegment(const std::string& name, ESegmentNaming naming = ESegmentNaming::Current);
