#pragma once
// Replacing a whole file so that a reader or a crash never sees half of it.

#include <cstddef>
#include <string>
#include <sys/types.h>

// Writes `size` bytes to "<path>.tmp" (created with `mode`), with `sync` flushes them to the disk,
// and renames the file over `path`. On failure the temporary file is removed, errno tells the
// first error, and the result is false.
bool ReplaceFileAtomically(const std::string& path, const void* data, std::size_t size, mode_t mode, bool sync);
