#pragma once
// The main window's caption: the product, the view type's label in brackets and the version.
// The view writes it when the view type changes, the live grid again after it rebuilt the tree.

#include <string>

// The label string id of a view type: 20117, 20118, 20119, 20688 for 0, 1, 2, 4; else 20120.
int ViewTypeLabelId(int viewType);

// The caption: title, " [", label, "] " and the version with "_A"; with trailingBlank one more
// blank (the form the view mode writes).
std::string CaptionText(const std::string& title, const std::string& label, const std::string& version,
                        bool trailingBlank);

// The caption the view mode writes for the view type: the product title, the type's label and
// the program's version.
std::string ViewModeCaption(int viewType);
