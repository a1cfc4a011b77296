#pragma once
// The grids of the view until the device tree builds them: the live columns with their
// headings, one root per category switched on in dwCategories, and for a data folder one row
// per day file (".TLN"). The device-tree subsystem replaces this provider.

#include <string>
#include <vector>

#include "ui/UiHooks.h"

// The root texts the stand-in shows for a category word (bit n + 1 for category n).
std::vector<std::string> StandInRootTexts(unsigned categories);

SGridProvider StandInGridProvider();
