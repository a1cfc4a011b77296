#pragma once
// Unpacking a gzip file in memory for a client that does not take gzip, with a bound on what it
// unpacks to: a small packed file can stand for a very large one.

#include <cstddef>
#include <string>
#include <string_view>

enum class EUnpack {
    Ok,       // out holds the whole plain data
    TooLarge, // the plain data is longer than the limit; out holds its first `limit` bytes
    Corrupt,  // not gzip data, damaged or cut short
};

// Unpacks one gzip member, or several one after another (as gunzip does), into out; never holds
// more than limit bytes of plain data.
EUnpack GunzipBounded(std::string_view packed, std::size_t limit, std::string& out);
