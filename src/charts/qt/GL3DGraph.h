#pragma once
// CGL_3DGraph: the 3-D route chart window, drawn by its OpenGL object base CGL3DObj. Each paint
// computes the scene of the selected row (Compute3DScene) and compiles it into the object's
// lists: the six part lists hold the two position axes with their labels and limit bands, the
// value axis with its labels and its marks; the one numbered list holds the route with one
// value bar per drawn slot. Render of the object draws them. A pending workbook export asks for
// the file first and is written from the same scene.

#include "charts/GL3DGraphScene.h"
#include "charts/qt/GLChartWindow.h"
#include "charts/qt/GLObj.h"

class CGL_3DGraph : public CGLChartWindow, public virtual CGL3DObj {
    Q_OBJECT
public:
    CGL_3DGraph(QWidget* view, IGridSelection* list);
    ~CGL_3DGraph() override;

    const S3DScene& Scene() const { return m_scene; }

protected:
    void DrawGraph() override;
    void InitChartLists() override;
    std::vector<SMenuItem> BuildMenu(CTabulorixTree& tree) override;
    bool RunOwnCommand(int id) override;
    std::string CopyValues() override;
    int MenuHelpTopic() const override { return 0xC0200; }

private:
    // The part lists: 0 longitude marks, 1 latitude marks, 2 longitude axis, 3 latitude axis,
    // 4 value axis, 5 value marks. A part without content this pass keeps its list.
    void BuildAxisList(int part, const SAxis3D& axis);
    void BuildLimitList(int part, const SLimitMarks3D& marks);
    void BuildRouteList();

    S3DScene m_scene;
};

// Makes the 3-D chart for the view's list (null when its OpenGL set-up fails: the user is told,
// no option stays set).
IChartWindow* CreateGL3DGraph(QWidget* view, IGridSelection* list, int frameStyle);
