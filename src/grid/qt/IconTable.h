#pragma once
// The grid's icons by index: the row icons the node-kind catalogue names by number, drawn by
// the program itself in one consistent style (a small pictogram on a tinted ground). Indexes
// outside the table give an empty pixmap. The pictograms are drawn once per size and kept.

#include <QPixmap>

constexpr int kGridIconCount = 192;

class CIconTable {
public:
    // The icon of index at size x size pixels (null for an index outside 0..191).
    static QPixmap Icon(int index, int size = 16);
};
