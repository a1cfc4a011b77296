#pragma once
// Carries out the line chart's draw records with a painter: gradient rows, rectangles, dotted
// and dash-dot lines (end point left out), polylines with the vertical offset of their pass,
// texts (opaque ones on their background), hatch patterns and the chart's pictures.

#include <QFont>

#include "charts/LineChartModel.h"

class QPainter;

void RenderChartPicture(const SChartPicture& pic, QPainter& painter, const QFont& chartFont, const QFont& textFont);
