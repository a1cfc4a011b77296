#pragma once
// CGL_Graph: the class chart window, drawn by its OpenGL object base CGLObj. Each paint decides
// the rows the selection shows, counts their samples into 101 classes (ComputeClassChart) and
// compiles one numbered list per row: the scale's start as text, a line of 101 bars, the scale's
// end and unit as text. The lists do not undo their translations, so Render, calling them in
// order, places each row 0.5 lower and 0.05 further right than the one before. A pending
// workbook export writes the drawn rows' counts.

#include "charts/ClassChart.h"
#include "charts/qt/GLChartWindow.h"
#include "charts/qt/GLObj.h"

class CGL_Graph : public CGLChartWindow, public virtual CGLObj {
    Q_OBJECT
public:
    CGL_Graph(QWidget* view, IGridSelection* list);
    ~CGL_Graph() override;

    const SClassPass& Pass() const { return m_pass; }
    bool MultiRow() const { return m_bMultiRow; }

protected:
    void DrawGraph() override;
    void InitChartLists() override {}
    std::vector<SMenuItem> BuildMenu(CTabulorixTree& tree) override;
    bool RunOwnCommand(int id) override;
    std::string CopyValues() override;
    int MenuHelpTopic() const override { return 0xC0100; }

private:
    void BuildRowList(int k, const SClassRow& row);
    void ReShow();

    SClassPass m_pass;
};

// Makes the class chart for the view's list (null when its OpenGL set-up fails: the user is
// told, no option stays set).
IChartWindow* CreateGLGraph(QWidget* view, IGridSelection* list, int frameStyle);
