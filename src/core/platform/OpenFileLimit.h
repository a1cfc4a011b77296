#pragma once
// Descriptors kept open for long, and the open-file limit.
//
// select() and FD_SET, which libraries wait with (libmodbus on its serial line), take
// descriptors below FD_SETSIZE (1024) only; a higher one overflows the set. The live stores keep
// a descriptor each for as long as they record, hundreds in a large house, and the kernel hands
// out the lowest free number: ports opened after them would get 1024 and more. So a descriptor
// kept for long is moved to a number of 1024 or above, and the numbers below stay for ports,
// sockets and files, which come and go.
//
// Numbers of 1024 and above need a soft limit above 1024: the first move raises the soft limit
// to the hard limit (this is the only place that raises it). Programs started from here get the
// limit the program was started with again (StartChild): the raised limit is this program's
// need, not theirs.

#include <functional>

// The first descriptor number that select() cannot take (FD_SETSIZE).
inline constexpr int kSelectRangeEnd = 1024;

// Moves fd to the lowest free number of 1024 or above (close-on-exec), raising the soft limit
// first. Returns the new descriptor (fd is closed). Where that cannot be done, fd is returned
// as it is and a trace says why: with a hard limit of 1024 or less (every descriptor of the
// program stays below 1024 then, so select() is safe, and ports and stores share that range),
// or when every number from 1024 up to the limit is taken.
int MoveAboveSelectRange(int fd);

// Runs spawn (a posix_spawn) with the soft open-file limit the program was started with, so
// that the child starts with it; the limit in force before is back when it returns. No
// descriptor is moved meanwhile (a move needs the raised limit). Returns spawn's result.
int RunWithStartOpenFileLimit(const std::function<int()>& spawn);
