#pragma once
// Where an in-place edit takes effect. Every editor of the grid ends with the list row, the list
// column and the new text (none after Esc); CCellEditCommit validates and normalises the text,
// stores it in the row record, the list, the row's store header and the settings, and applies
// it to the live device data (instrument scaling, minimum and maximum resets, outputs, meter
// constants, the web server port, calendar places). A heading row (-1) renames a column.
//
// What an edit does beyond storing its text depends on the column: each column has its own
// handlers (see HandlersOf), run at fixed points of the commit.
//
// Runs on the UI thread; holds the tree lock while it changes the row.

#include <functional>
#include <string>

#include "grid/CellEditEnd.h"

class CTabulorixTree;
class CTreeItem;
class IGridView;

class CCellEditCommit : public ICellEditSink {
public:
    // view: the widget that shows grid; it outlives the commit.
    CCellEditCommit(CTabulorixTree& grid, IGridView& view);

    void OnEndLabelEdit(const SEndLabelEdit& edit) override;
    // The commit of (row, column, text); no text = Esc.
    void Commit(int row, int column, const std::string* text);

    // How the text reaches the row record and the list (a grid subclass may store more); the
    // default sets the item text (column 0) or sub-item column - 1 and refreshes the cell.
    std::function<void(int row, int column, const std::string& text)> OnUpdateItemText;

private:
    struct SCellEdit;
    // The handlers of one column; any of them may be missing.
    struct SColumnHandlers {
        // Before the text is stored anywhere; may rewrite it. False rejects the edit.
        bool (CCellEditCommit::*Prepare)(SCellEdit&) = nullptr;
        // The column's effect on the row and on the device data, once the text is accepted.
        void (CCellEditCommit::*Apply)(SCellEdit&) = nullptr;
        // After the text is stored in the row and the list.
        void (CCellEditCommit::*AfterCommit)(SCellEdit&) = nullptr;
    };
    static const SColumnHandlers& HandlersOf(int column);

    void CommitHeading(int column, const std::string& text);
    void TellChartsOfStoredDay();
    void StoreText(const SCellEdit& edit);
    void ApplyInstrument(SCellEdit& edit);

    // The column handlers.
    bool UpperCaseVariant(SCellEdit& edit);
    void ApplyVariant(SCellEdit& edit);
    void ApplyThermocoupleKind(SCellEdit& edit);
    void ApplyCalendarPlace(SCellEdit& edit);
    bool ApplyWebServerPort(SCellEdit& edit);
    void ApplyValue(SCellEdit& edit);
    void ApplyUnit(SCellEdit& edit);
    void ApplyScale(SCellEdit& edit);
    bool CheckRange(SCellEdit& edit);
    void ApplyRange(SCellEdit& edit);
    void ApplyLimit(SCellEdit& edit);
    void ResetMinimum(SCellEdit& edit);
    void ResetMaximum(SCellEdit& edit);

    // Helpers of the handlers.
    void EmptyCell(const SCellEdit& edit, int subItem);
    void EmptyValueForNewScale(const SCellEdit& edit);

    CTabulorixTree& m_grid;
    IGridView& m_view;
};

// True when the whole text is a number (blanks around it allowed; ',' counts as '.').
bool IsWholeNumberText(const std::string& text, double* value = nullptr);
