#pragma once
// The program's position: the first receiver record (gTVS.aGpsInfo[0]) holds it. A receiver's
// thread fills that record with the receiver's own positions; without a receiver a place the user
// chose (a sun row's) stands in for it.

// Sets the program's position from a place while no receiver is counted, and returns true; false,
// changing nothing, while one is: a place written over the receiver's position would be shown and
// stored as one it sent. Under the receiver records lock, so a receiver counted meanwhile clears
// the record's values after this write (its thread clears them under that lock). The altitude is
// left as it is when none is given.
bool SetPositionWithoutReceiver(double longitude, double latitude, const double* altitude = nullptr);
