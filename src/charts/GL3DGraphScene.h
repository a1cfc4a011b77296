#pragma once
// What one drawing pass of the 3-D route chart computes, without OpenGL: the selected row and
// the longitude and latitude rows of its group, the slots of the list's window, the square
// horizontal scale (automatic from the route, with a cache, or from the position rows' scales),
// the three axes with their ticks and labels, the limit marks, one bar per drawn slot and the
// rows of the workbook export. The window turns the scene into display lists.
//
// Numbers that would divide by zero are kept away from the drawing: without a usable cell (no
// position in the window, equal manual bounds) there is no route and no position labels;
// without a scale span or an end value apart from the zero point there are no bars.
//
// UI thread only; the stores are read with the store's own checked accessors.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/foundation/Types.h"

class CStorage;
class CTabulorixTree;
class CTreeItem;

// The automatic scaling of the position axes ("SC" of the chart's section) and its cache. The
// cache is keyed by both position stores and the first, end and stop slot, so another
// receiver's rows or a live day's new slot are scanned anew.
struct SAutoScaleCache3D {
    bool bValid = false;
    const CStorage* pLonStore = nullptr;
    const CStorage* pLatStore = nullptr;
    int nFirst = 0, nEnd = 0, nStop = 0;
    std::int64_t minLon = 0, maxLon = 0, minLat = 0, maxLat = 0; // degrees x 100000
};
extern bool g_bAutoScale3D;
extern SAutoScaleCache3D g_AutoScaleCache3D;

// The bounds of the route in slots first..stop-1 of the two 32-bit tables: each bound starts at
// the first slot's sample (or the sentinels when that is 0) and is widened by every non-zero
// sample; a span below 600 (0.006 degrees) is widened by 10 on both sides. bLon/bLat: the axis
// has any position.
struct SRouteBounds {
    std::int64_t minLon = 2147483647, maxLon = -2147483648LL, minLat = 2147483647, maxLat = -2147483648LL;
    bool bLon = false, bLat = false;
};
SRouteBounds ScanRouteBounds(const CStorage* lon, const CStorage* lat, int first, int stop);

// The square fit of the horizontal bounds (degrees).
struct SSquareFit {
    double minLon = 0, maxLon = 0, minLat = 0, maxLat = 0;
    double centreLon = 0, centreLat = 0, span = 0, cell = 0;
    bool Usable() const { return cell > 0; }
};
SSquareFit FitSquare(double minLon, double maxLon, double minLat, double maxLat);

// The tick step of an axis from lo to hi tried at n positions: the step, the exponent of the
// "%E" form of |span| / n taken as a number (with its sign), the first tick and the label
// range.
struct SAxisStep {
    double step = 0;
    int exponent = 0;
    bool negative = false; // the exponent's sign
    double t0 = 0, range = 0;
};
std::optional<SAxisStep> AxisStep3D(double lo, double hi, int n);
// The label of tick v (the program's decimal separator, trailing zeros stripped).
std::string AxisLabel3D(double v, const SAxisStep& s, char decimalSep);

enum : int { AXIS3D_LONGITUDE = 240, AXIS3D_LATITUDE = 241, KIND3D_PERCENT = 44 };

struct SAxisTick {
    double pos = 0; // scene coordinate: x (longitude), y (latitude) or height (value axis)
    std::string label;
};
struct SAxis3D {
    bool bCompiled = false; // a span: the list is replaced, else it keeps its content
    int nType = 0;
    COLORREF colour = 0;
    std::vector<SAxisTick> ticks;
};
// Axis of type (240, 241 or a value kind) between lo and hi over a client height.
SAxis3D BuildAxis3D(int clientHeight, double centre, double cell, double lo, double hi, int type, COLORREF colour,
                    char decimalSep);

struct SLimitMarks3D {
    bool bCompiled = false;
    bool bEmpty = false; // compiled without marks (no usable scale)
    int nType = 0;
    COLORREF colour = 0;
    // position axes: the x of the low and the high mark (latitude turned onto x); value axis:
    // the heights of the low and the high mark
    double low = 0, high = 0;
};
SLimitMarks3D BuildLimits3D(double centre, double lo, double hi, double lowMark, double highMark, int type,
                            COLORREF colour);

struct SBar3D {
    double x = 0, y = 0, height = 0;
};

// One row of the workbook export: a slot and its position and value.
struct SExportRow3D {
    int slot = 0;
    double lon = 0, lat = 0;
    std::optional<double> value; // value rows with a usable scale
};

// Facts of the window for one pass.
struct S3DPassEnv {
    int cx = 0, cy = 0;
    bool fastDraw = false;
    bool shift = false;
    bool exportPending = false; // collect the export rows
    char decimalSep = ',';
};

enum class E3DStop {
    None,        // the scene was computed
    NoRow,       // no selected row or record: nothing compiled, caption unchanged
    NoPositions, // no longitude or latitude row with a 32-bit store, or no 16-bit table
    EmptyRange,  // first slot = last slot
};

struct S3DScene {
    E3DStop stop = E3DStop::NoRow;
    COLORREF crBackground = 0, crGrid = 0, crLimit = 0, crSeries = 0;
    std::string caption; // set when bCaption
    bool bCaption = false;
    int nPoints = 0; // slots drawn (m_nPoints)
    SSquareFit fit;
    // The base's six part lists: 0 longitude marks, 1 latitude marks, 2 longitude axis,
    // 3 latitude axis, 4 value axis, 5 value marks.
    SAxis3D axes[3];        // longitude, latitude, value
    SLimitMarks3D marks[3]; // longitude, latitude, value
    bool bRoute = false;    // list 600 is compiled
    int nSlices = 5;
    int nStep = 1;
    std::vector<SBar3D> bars;
    // export
    bool bValueRow = false;
    std::string strValueName;             // sub-item 2
    std::vector<SExportRow3D> exportRows; // every slot first..stop-1
    int nFirst = 0, nStop = 0;
    std::int64_t tRef = 0;
};

// One pass over the tree's selected row (the range follow-up may change the tree's window).
S3DScene Compute3DScene(CTabulorixTree& tree, const S3DPassEnv& env);

// "Werte kopieren": 20 TAB-led fields (time, longitude, latitude and value of the last drawn
// slot, the others empty), then "\n". Without a drawn slot the fields are all empty.
std::string Copy3DValuesText(const S3DScene& scene, char decimalSep);
