#pragma once
// The row pictures of the COM-port manager: an image list of its own (the port strip and the
// device strip after it), indexed by the numbers the row look gives each port kind. Each picture
// is drawn by the program in the style of the grid's icons, so a port's kind can be told at a
// glance: a connector for plain ports, a phone for modems, a meter face for meters, a pulse for
// S0 inputs, a radio wave for wireless M-Bus receivers. An index the manager never names gives
// the plain serial connector.

#include <QPixmap>

class CHardwareIcons {
public:
    // The picture of index at size x size pixels (null for a negative index or size).
    static QPixmap Icon(int index, int size = 16);
    // True when index has a picture of its own (not the plain connector).
    static bool HasOwnPicture(int index);
};
