#pragma once
// The row formatter of the Webserver root: the built-in web server's counters, the PC's IP
// traffic and the first address of every network adapter. The counters come from the server
// (a higher layer, so the program installs their source); the adapters from a small adapter
// interface, by default over getifaddrs and /proc/net/snmp.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CTabulorixTree;
class CTreeItem;

// Always 0.
int UpdateWebserverRows(CTabulorixTree& grid, CTreeItem* root, int full, int secondOfDay);

// The web server's counters as the rows show them.
struct SWebCounters {
    std::int32_t port = 0; // 0 before the server started
    double kbReceived = 0;
    double kbSent = 0;
    std::int32_t requests = 0;    // connections accepted since the start
    std::int32_t visitors = 0;    // distinct client addresses
    std::int32_t connections = 0; // open now
};
// Installs the source of the counters (start-up, tests); without one every counter reads 0.
void SetWebCountersSource(std::function<SWebCounters()> source);

// The PC's network adapters, reloaded on full passes.
class INetAdapters {
public:
    virtual ~INetAdapters() = default;
    // Reloads the list: 0, or 122 when there are more adapters than capacity (the rows the
    // tree was built with).
    virtual int Load(int capacity) = 0;
    // The first IPv4 address of adapter i of the last load, if any.
    virtual std::optional<std::string> GetIpAddress(int i) const = 0;
    // IP datagrams delivered to the upper layers and handed down for output since the system
    // started; false when unknown.
    virtual bool QueryIpStatistics(std::uint32_t& delivered, std::uint32_t& requested) const = 0;
};
// The adapters the rows read (null: none, the rows show "0.0.0.0" and no traffic). The program
// installs the system's; the pointer is not owned.
void SetNetAdapters(INetAdapters* adapters);
// The adapters of this system (getifaddrs, /proc/net/snmp).
INetAdapters& SystemNetAdapters();

// InDelivers and OutRequests of the "Ip:" lines of /proc/net/snmp; false when missing.
[[nodiscard]] bool ParseIpStatistics(std::string_view snmp, std::uint32_t& delivered, std::uint32_t& requested);

// The request and visitor baselines of the statistics reset (start-up, tests).
void InstallWebRowServices();
void ReleaseWebRowServices();
