#pragma once
// Start-up wiring of the live values: the row formatters of this subsystem go into the refresh
// pass's table, the item value services into the grid's service tables, and the thermocouple
// conversion into the status SMS.

struct SGridLiveServices;

// Fills the live-value fields of services (the caller installs it with SetGridLiveServices) and
// installs the rest directly.
void InstallValueServices(SGridLiveServices& services);
// Takes back what InstallValueServices installed directly.
void ReleaseValueServices();
