#pragma once
// The end of an in-place edit, as every editor of the grid reports it: the list row and list
// column the editor was started for, the final text (none when the edit was cancelled with
// Esc) and, for the combo box and the slider, a parameter (the chosen entry's data, the slider
// position). The grid hands the record to its cell-edit sink, which applies it to the row.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Control ids of the editors (shared by the grid and its starters).
enum : int {
    IDC_HEADER_EDIT = 4659,
    IDC_CELL_EDIT = 4660,
    IDC_CELL_COMBO = 4661,
    IDC_CELL_SLIDER = 4662,
    IDC_CELL_DATETIME = 1006,
};

// Item mask bits of the record.
enum : int { LVIF_TEXT = 1, LVIF_PARAM = 4 };

struct SEndLabelEdit {
    int nControlId = 0;
    int nMask = LVIF_TEXT;
    int nRow = -1;                   // list row (-1: a heading)
    int nColumn = -1;                // list column (column 0 = item text, -1: a heading)
    std::optional<std::string> text; // none after Esc
    std::int64_t lParam = 0;
};

// Receives the end of every edit; runs on the UI thread.
class ICellEditSink {
public:
    virtual ~ICellEditSink() = default;
    virtual void OnEndLabelEdit(const SEndLabelEdit& edit) = 0;
};

// The sink the grid uses until the commit is installed: it keeps the records and applies none.
class CRecordingEditSink : public ICellEditSink {
public:
    void OnEndLabelEdit(const SEndLabelEdit& edit) override { m_Ended.push_back(edit); }
    std::vector<SEndLabelEdit> m_Ended;
};
