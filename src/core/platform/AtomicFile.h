#pragma once
// Replacing a whole file so that a reader or a crash never sees half of it.

#include <cstddef>
#include <string>
#include <sys/types.h>

// Writes `size` bytes to a temporary file of its own next to `path` and renames it over `path`.
//
// The temporary gets a fresh name ("<path>.tmp-" and six random characters; a hidden ".tmp-" and
// six random characters in the same folder where the target's name is too long for the suffix)
// and is created exclusively, never through a symbolic link, with `mode` (less the process's
// umask): a file or link planted or left under any name changes neither the owner nor the mode
// of the result, and writers of the same path at the same time each write their own temporary
// (the last rename wins, with a whole file).
//
// With `sync` the file is flushed to the disk before the rename and the folder after it, so the
// new contents survive a power cut once the call returned true. On failure the temporary is
// removed, `path` is left as it was (unless only the folder flush failed), errno tells the first
// error and the result is false.
[[nodiscard]] bool ReplaceFileAtomically(const std::string& path, const void* data, std::size_t size, mode_t mode,
                                         bool sync);
