#pragma once
// Start-up wiring of the counter, board and meter rows: their formatters, the statistics
// lookups of the categories that keep statistics outside the channel records, their counter
// reset steps, and the consumption-view price edit.

class CTabulorixTree;
class CTreeItem;
struct SGridLiveServices;

void InstallMeterRowServices(SGridLiveServices& services);
void ReleaseMeterRowServices();

// The price of one unit in the consumption view, typed into the value cell of an S0, RS485 or
// S0-plus row, goes to the device record of the row (other rows are left alone).
void SetConsumptionFactor(CTabulorixTree& grid, CTreeItem* item, double factor);
