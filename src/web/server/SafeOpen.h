#pragma once
// Opening a served file below its root folder. The request path is resolved one component at a
// time from the root's descriptor (openat), each name looked up in its folder without regard to
// case (an exact match first). Nothing is percent-decoded. A symbolic link is followed only
// when its target stays below the root; everything else is opened with O_NOFOLLOW.

#include <string>
#include <string_view>

// The descriptor of the regular file (read-only), or -1 (errno set). path is "/a/b.txt"; it must
// have passed IsSafeWebPath.
[[nodiscard]] int OpenBelowRoot(const std::string& root, std::string_view path);
