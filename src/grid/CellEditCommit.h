#pragma once
// Where an in-place edit takes effect. Every editor of the grid ends with the list row, the list
// column and the new text (none after Esc); CCellEditCommit validates and normalises the text,
// stores it in the row record, the list, the row's store header and the settings, and applies
// it to the live device data (instrument scaling, minimum and maximum resets, outputs, meter
// constants, the web server port, calendar places). A heading row (-1) renames a column.
//
// Runs on the UI thread; holds the tree lock while it changes the row.

#include <functional>
#include <string>

#include "grid/CellEditEnd.h"

class CTabulorixTree;
class CTreeItem;

class CCellEditCommit : public ICellEditSink {
public:
    explicit CCellEditCommit(CTabulorixTree& grid);

    void OnEndLabelEdit(const SEndLabelEdit& edit) override;
    // The commit of (row, column, text); no text = Esc.
    void Commit(int row, int column, const std::string* text);

    // How the text reaches the row record and the list (a grid subclass may store more); the
    // default sets the item text (column 0) or sub-item column - 1 and refreshes the cell.
    std::function<void(int row, int column, const std::string& text)> OnUpdateItemText;

private:
    void CommitHeading(int column, const std::string& text);
    void ApplyWebServerPort(CTreeItem* node, std::string& text);
    void ApplyCalendarPlace(CTreeItem* node, int type, const std::string& text);
    void ApplyInstrument(CTreeItem* node, int column, int type, const std::string& text);
    // Device data by type and column; false when the row's record is missing.
    void ApplyDeviceData(CTreeItem* node, int column, int type, const std::string& text);

    CTabulorixTree& m_grid;
};

// True when the whole text is a number (blanks around it allowed; ',' counts as '.').
bool IsWholeNumberText(const std::string& text, double* value = nullptr);
