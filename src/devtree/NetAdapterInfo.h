#pragma once
// CNetAdapterInfo: what the system reports about one network adapter (name, description, type,
// addresses, gateways, DNS servers), read from /sys/class/net, the interface addresses,
// /proc/net/route and /etc/resolv.conf below the system-files root (devtree/SystemFiles.h).
// The Webserver root shows one row per adapter; its formatter reloads the table and asks for
// the IP statistics.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class CNetAdapterInfo {
public:
    static constexpr int kSlots = 8;

    CNetAdapterInfo();

    // Fills adapters (capacity = bytes / sizeof(CNetAdapterInfo)) with one object per network
    // interface except loopback, in name order. 122 when bytes is smaller than the needed size
    // (written to needed), else 0. adapters may be null to ask for the size.
    static int Load(CNetAdapterInfo* adapters, std::size_t bytes, std::size_t& needed);

    std::string GetDescription() const { return m_strDescription; }
    std::string GetAdapterTypeName() const;
    // Address n (0..7) or nothing for an empty slot.
    std::optional<std::string> GetIpAddress(int n) const;
    std::uint32_t GetType() const { return m_nType; }
    const std::string& GetName() const { return m_strName; }
    const char* GetGateway(int n) const { return n >= 0 && n < kSlots ? m_aszGateways[n] : ""; }
    const char* GetDnsServer(int n) const { return n >= 0 && n < kSlots ? m_aszDns[n] : ""; }
    const char* GetCurrentIpAddress() const { return m_szCurrentIp; }

    // Datagrams delivered to and sent by the IP layer (/proc/net/snmp InDelivers, OutRequests).
    struct SIpStatistics {
        std::uint64_t dwInDelivers = 0;
        std::uint64_t dwOutRequests = 0;
    };
    // 1 with the statistics filled, 0 when they cannot be read.
    static int QueryIpStatistics(SIpStatistics& statistics);

private:
    std::string m_strName;
    std::string m_strDescription;
    char m_szCurrentIp[16];
    char m_szCurrentMask[16];
    std::int32_t m_nIndex = 0;
    std::uint32_t m_nType = 0;
    char m_aszDns[kSlots][32];
    char m_aszGateways[kSlots][32];
    char m_aszAddresses[kSlots][2][16];
};

// The IPv4 addresses of the interfaces (name, address, mask); tests replace the system's
// (getifaddrs). Null restores it.
using InterfaceAddressSource = std::function<std::vector<std::tuple<std::string, std::string, std::string>>()>;
void SetInterfaceAddressSource(InterfaceAddressSource source);
