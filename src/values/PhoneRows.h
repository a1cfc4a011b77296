#pragma once
// The row formatter of the Phone root: the GSM modem's state on the root row (on line within a
// minute of its last line, identity, device text) and seven rows of its numbers (SMS in and
// out, calls, cell, area, signal, battery). Modem events are logged under "PHO".
//
// A new call or cell is told by the count and cell id last seen, kept in the modem record, so
// a row with any scaling does not log the same event on every pass. The text of a command SMS
// carries the access code until the reader has run it; the rows show and log it masked.

#include <string>

class CTabulorixTree;
class CTreeItem;

// Always 0.
int UpdatePhoneRows(CTabulorixTree& grid, CTreeItem* root, int full, int secondOfDay);

// A command SMS text with its access code hidden: "TLN 1234 SET ..." gives "TLN **** SET ...";
// any other text is returned as it is.
std::string MaskCommandCode(const std::string& text);

// Forgets that "Not connected" was logged (start-up, tests).
void ResetPhoneRowState();

// The counter resets of the phone rows (start-up, tests).
void InstallPhoneRowServices();
void ReleasePhoneRowServices();
