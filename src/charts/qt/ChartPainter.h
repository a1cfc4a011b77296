#pragma once
// Carries out the line chart's draw records with a painter: gradient rows, rectangles, dotted
// and dash-dot lines (end point left out), polylines with the vertical offset of their pass,
// texts (opaque ones on their background), hatch patterns and the chart's pictures.

#include <QFont>
#include <QPolygon>
#include <QRect>
#include <cstddef>

#include "charts/LineChartModel.h"

class QPainter;

// The points of a polyline record as they are drawn (without the pass offset). Points within
// inside that add no pixel to a width-1 line are left out: repeats, and points inside a straight
// vertical run (a day of slots on a few hundred pixels puts most points into such runs). The line
// drawn through the result equals the line through all points pixel for pixel; an empty inside
// keeps every point.
QPolygon ThinChartPolyline(const SChartPicture& pic, std::size_t first, std::size_t count, const QRect& inside);

void RenderChartPicture(const SChartPicture& pic, QPainter& painter, const QFont& chartFont, const QFont& textFont);
