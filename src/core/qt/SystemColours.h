#pragma once
// Fills the cache of system colours (GetSysColorCached) from a Qt palette at start-up.

class QPalette;

// Stores the palette's colours under the cached system colour indexes; returns how many.
int CacheSystemColours(const QPalette& palette);
