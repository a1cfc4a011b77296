#pragma once
// The grid's icons by index: the row icons the node-kind catalogue names by number, drawn by
// the program itself in one consistent style (a small pictogram on a tinted ground). Indexes
// outside the table give an empty pixmap. The pictograms are drawn once per size and kept.

#include <QPixmap>

constexpr int kGridIconCount = 254; // up to the highest image a row names (253)

class CIconTable {
public:
    // The icon of index at size x size pixels (null for an index outside the table).
    static QPixmap Icon(int index, int size = 16);
};
