#pragma once
// Day files as a stored day finds them. A day file is a 160-byte header and 8640 slots of the
// row's slot width; a file copied from elsewhere or cut by a full disk may be shorter, unreadable
// or hold a header whose numbers are no numbers. Such a file still gives its row: the row takes
// its defaults where the header is unusable and the header with empty slots where only slots are
// missing. The build reports each damaged file once in the event log and tells the user once.
// Nothing here writes.

#include <string>

class CStorage;

enum EDayFileState : int {
    DAYFILE_OK,
    DAYFILE_SHORT,      // header whole, slots cut
    DAYFILE_NO_HEADER,  // shorter than a header (an empty file too)
    DAYFILE_BAD_HEADER, // a scale or limit of the header is not a finite number
    DAYFILE_UNREADABLE, // cannot be opened or read as a file (a directory too)
};

// Checks a day file; slotWidth 2 or 4 (the row's width from its ID text).
EDayFileState CheckDayFile(const std::string& path, int slotWidth);

// Whether the header of a stored-day store may give the row's cells: its day file exists, is
// readable and holds a header whose numbers are finite.
bool IsStoredHeaderUsable(const CStorage& store);
