#pragma once
// Starting other programs and collecting them when they end. Programs are started with an
// argument vector (posix_spawn), never through a shell, so blanks, quotes and shell characters
// in arguments arrive unchanged.
//
// A started child is either waited for (WaitChild, with or without a time limit) or handed to
// the program's one reaper (ReleaseChild): a single thread, running only while it has children
// to collect, that waits for all of them at once, so no child is left as a zombie and no thread
// is spent per child. Only the children handed over are waited for; other code may wait for its
// own children as it likes.

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// Starts `argv` (argv[0] is the name the program sees). `program` is the file to run: a path, or
// with `searchPath` a bare name looked up on PATH. The child changes into `folder` first (empty:
// the current folder) and starts with no blocked signals, the default handling of the signals
// this program handles itself, and the open-file limit this program was started with. Returns 0
// with the child's id in `pid`, or the errno of the failure (EINVAL for an empty vector).
int StartChild(const std::string& program, bool searchPath, const std::vector<std::string>& argv,
               const std::string& folder, pid_t& pid);

enum class EChildWait { Ended, TimedOut, Failed };

// Waits for a started child up to timeoutMs (negative: without limit). Ended: `status` holds its
// wait status and the child is gone. TimedOut: it still runs; wait again or hand it to
// ReleaseChild. Failed: it cannot be waited for (errno tells why).
EChildWait WaitChild(pid_t pid, int timeoutMs, int& status);

// The exit code of a wait status: the program's own code, or 128 + the signal that ended it.
unsigned ExitCodeOfStatus(int status);

// Hands a started child nobody waits for to the reaper, which collects it when it ends. `onEnd`
// (may be empty) is then called on the reaper's thread with the wait status, or -1 when the
// child could not be collected.
void ReleaseChild(pid_t pid, std::function<void(int status)> onEnd = {});
