#pragma once
// Start-up wiring of the formatters of the PC information, web server, calendar, position,
// phone, weather-station, fine-dust and serial-device rows, with their statistics lookups,
// counter resets and the receiver services the grid asks for.

struct SGridLiveServices;

void InstallLiveRowServices(SGridLiveServices& services);
void ReleaseLiveRowServices();
