/*
 * Connects the live roots with the grid: installing registers one update function per row format,
 * then sets up the services of the weather, phone and web rows and fills the position entries of
 * the caller's struct.
 */
#include "values/LiveRowServices.h"

#include "grid/GridLiveServices.h"
#include "grid/RefreshScheduler.h"
#include "values/CalendarRows.h"
#include "values/DustRows.h"
#include "values/InfoRows.h"
#include "values/PhoneRows.h"
#include "values/PositionRows.h"
#include "values/SerialDeviceRows.h"
#include "values/WeatherRows.h"
#include "values/WebRows.h"

void InstallLiveRowServices(SGridLiveServices& services) {
    RegisterRowFormatter(FMT_INFO, UpdateInfoRows);
    RegisterRowFormatter(FMT_WEBSERVER, UpdateWebserverRows);
    RegisterRowFormatter(FMT_KALENDRO, UpdateKalendroRows);
    RegisterRowFormatter(FMT_POSITION, UpdatePositionRows);
    RegisterRowFormatter(FMT_PHONE, UpdatePhoneRows);
    RegisterRowFormatter(FMT_WEATHER, UpdateWeatherRows);
    RegisterRowFormatter(FMT_AIR, UpdateAirRows);
    RegisterRowFormatter(FMT_SERIALS, UpdateSerialRows);
    InstallWeatherRowServices();
    InstallPhoneRowServices();
    InstallWebRowServices();
    FillPositionServices(services);
}

void ReleaseLiveRowServices() {
    // Must name the same formats as InstallLiveRowServices, or one left out keeps its formatter.
    // The position entries in the caller's struct are not cleared here.
    for (int f : {FMT_INFO, FMT_WEBSERVER, FMT_KALENDRO, FMT_POSITION, FMT_PHONE, FMT_WEATHER, FMT_AIR, FMT_SERIALS})
        RegisterRowFormatter(f, {});
    ReleaseWeatherRowServices();
    ReleasePhoneRowServices();
    ReleaseWebRowServices();
}
