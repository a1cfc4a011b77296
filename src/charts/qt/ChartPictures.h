#pragma once
// The line chart's small pictures: the day buttons (180 next day, 181 its grey look, 182
// previous day, 183 its grey look) and the legend's close box (196). Drawn once in code on a
// light grey that counts as transparent, as the chart draws them.

#include <QImage>

// The picture of that number with its 0xC0C0C0 pixels transparent; an empty image for any other
// number. Images, not pixmaps: they may outlive the application object.
const QImage& ChartPicture(int id);
