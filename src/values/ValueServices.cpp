/*
 * Connects the value functions to the tables through which the grid, the refresh pass and the
 * status SMS call them. InstallValueServices fills the caller's structure and registers the
 * remaining entries itself; ReleaseValueServices replaces those entries with empty ones. An entry
 * registered directly in the first therefore needs its counterpart in the second.
 */
#include "values/ValueServices.h"

#include "grid/GridLiveServices.h"
#include "grid/GridServices.h"
#include "grid/RefreshScheduler.h"
#include "control/StatusSms.h"
#include "values/LiveRowServices.h"
#include "values/MeterRowServices.h"
#include "values/PositionRows.h"
#include "values/PowerlineRows.h"
#include "values/RangeStatistics.h"
#include "values/ResetItemValues.h"
#include "values/SaveItemCell.h"
#include "values/TarvelinRows.h"
#include "values/Thermocouple.h"
#include "values/TimerTexts.h"
#include "values/UnitChanges.h"

void InstallValueServices(SGridLiveServices& services) {
    RegisterRowFormatter(FMT_TARVELIN, UpdateTarvelinRows);
    RegisterRowFormatter(FMT_TARVELIN_USB, UpdateTarvelinUsbRows);
    RegisterRowFormatter(FMT_POWERLINE, UpdatePowerlineRows);
    InstallLiveRowServices(services);
    InstallMeterRowServices(services);

    // The table's function returns a plain number, so a refused text yields 0.0, the same number
    // as "00:00" of a day timer.
    services.ParseTimerText = [](int type, const std::string& text) {
        double number = 0;
        return ParseTimerText(type, text, number) ? number : 0.0; // a refused text was logged
    };
    services.ChangeItemUnit = [](CTabulorixTree& grid, CTreeItem* item, const std::string& oldUnit) {
        ChangeItemUnit(grid, item, oldUnit);
    };
    // The old text that the table passes along is not needed here and is dropped.
    services.ApplyPowerlineModuleType = [](CTabulorixTree& grid, CTreeItem* item, const std::string&) {
        ApplyPowerlineModuleType(grid, item);
    };
    services.UpdateRangeStatistics = [](CTabulorixTree& grid) { UpdateRangeStatistics(grid); };
    services.ResetItemValues = [](CTabulorixTree& grid, int category, int row, int what, double value) {
        ResetItemValues(grid, category, row, what, value);
    };

    // The whole structure is handed over at once, so each grid service has to be set before the
    // move below.
    SGridServices grid;
    grid.SaveItemCell = [](CTabulorixTree& g, CTreeItem* item, int subItem, const std::string& text) {
        SaveItemCell(g, item, subItem, text);
    };
    grid.RescaleColumn = RescaleColumn;
    SetGridServices(std::move(grid));

    SStatusValueServices status;
    status.ThermocoupleQuarterKelvin = ThermocoupleQuarterKelvin;
    status.GpsValue = PositionRowValue;
    SetStatusValueServices(std::move(status));
}

void ReleaseValueServices() {
    // Empty functions take the place of the formatters. The fields filled in the caller's
    // structure are not touched here; they belong to whoever installed it.
    RegisterRowFormatter(FMT_TARVELIN, {});
    RegisterRowFormatter(FMT_TARVELIN_USB, {});
    RegisterRowFormatter(FMT_POWERLINE, {});
    ReleaseLiveRowServices();
    ReleaseMeterRowServices();
    SetGridServices({});
    SetStatusValueServices({});
}
