#pragma once
// What the charts, the list printing and the instruments use of a grid: the tree it shows and
// the few requests they make of the grid. The grid widget implements it; code built on it needs
// no widget, so a chart or a print job can be driven by a stand-in. Every call comes on the UI
// thread.

#include <cstdint>
#include <memory>
#include <string>

#include "grid/GridKeyCommands.h"

class CTabulorixTree;

class IGridSelection : public IGridCommands {
public:
    IGridSelection() = default;
    IGridSelection(const IGridSelection&) = delete;
    IGridSelection& operator=(const IGridSelection&) = delete;

    // The tree the grid shows; its selection (GetSelectedItem, m_nFocusColumn) is the grid's.
    virtual CTabulorixTree& Tree() const = 0;
    // A row is being dragged; a command asked for meanwhile would be dropped at the drop.
    virtual bool IsDragging() const = 0;
    // Repaints the shown rows (after a chart changed what a row draws).
    virtual void RedrawRows() = 0;
    // Gives the grid the keyboard focus.
    virtual void TakeFocus() = 0;
    // The column shown at display position `position` (the user may reorder them); -1 when none.
    virtual int ColumnAt(int position) const = 0;
    // The width of `text` in the grid's font on the screen, in pixels.
    virtual int TextWidth(const std::string& text) const = 0;
    // The grid's program messages (the UM_ numbers): Send runs the grid's handler now and
    // returns its answer; Post runs it once the current event is done.
    virtual std::int64_t SendGridMessage(std::uint32_t message, std::uint64_t wParam, std::uint32_t lParam) = 0;
    virtual void PostGridMessage(std::uint32_t message, std::uint64_t wParam, std::uint32_t lParam) = 0;

    // Expires when the grid is destroyed (see CGridSelectionRef).
    std::weak_ptr<const void> Lifetime() const { return m_lifetime; }

private:
    std::shared_ptr<const int> m_lifetime = std::make_shared<const int>(0);
};

// A pointer to a grid that reads null once the grid is destroyed: a chart or an instrument may
// outlive the list it was given.
class CGridSelectionRef {
public:
    CGridSelectionRef() = default;
    CGridSelectionRef(IGridSelection* grid) // NOLINT(google-explicit-constructor): as a plain pointer
        : m_pGrid(grid), m_lifetime(grid ? grid->Lifetime() : std::weak_ptr<const void>()) {}

    IGridSelection* Get() const { return m_lifetime.expired() ? nullptr : m_pGrid; }
    IGridSelection* operator->() const { return Get(); }
    explicit operator bool() const { return Get() != nullptr; }

private:
    IGridSelection* m_pGrid = nullptr;
    std::weak_ptr<const void> m_lifetime;
};
