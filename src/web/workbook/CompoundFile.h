#pragma once
// A compound file (structured storage, version 3): named streams in the root storage, written
// as one file. 512-byte sectors; a FAT that DIFAT sectors extend past 109 FAT sectors; a
// directory whose sibling tree keeps the format's name order (shorter names first, then by
// upper-cased characters) as a valid red-black tree; streams under 4,096 bytes in the mini
// stream with its mini FAT.

#include <cstdint>
#include <string>
#include <vector>

struct SCompoundStream {
    std::string strName; // UTF-8, at most 31 UTF-16 units (the writer refuses longer names)
    std::string data;
};

// The bytes of the file, or an empty string when a name is empty or too long, two names are
// equal in the format's order, or a stream is 4 GiB or larger.
[[nodiscard]] std::string BuildCompoundFile(const std::vector<SCompoundStream>& streams);

// Writes the file under a temporary name in the target's folder and renames it over the
// target, so a failed write leaves an existing file as it was. false on failure, with errno
// set.
[[nodiscard]] bool WriteCompoundFile(const std::string& path, const std::vector<SCompoundStream>& streams);

// The summary-information property set stream ("\x05SummaryInformation"): the code page, the
// title (identifier 2) and the author (identifier 4), both as wide strings.
std::string SummaryInformationStream(std::uint16_t codePage, const std::string& title, const std::string& author);

constexpr const char* kSummaryInformationName = "\x05SummaryInformation";
