/*
 * Builds a table of the machine's network adapters from Linux system files and reads two IP packet
 * counters. Load lists the interfaces, gathers addresses, gateways and DNS servers once for the
 * whole host, then matches addresses and gateways to each adapter by interface name. File paths go
 * through UnderRoot, so a different system root redirects them together, while addresses come from
 * a replaceable source that falls back to the live host. The getters work only on what Load stored
 * in the object, whereas QueryIpStatistics reads its file afresh on each call.
 */
#include "devtree/NetAdapterInfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

#include "devtree/SystemFiles.h"

namespace {

// While this is empty, Load uses SystemAddresses. It is shared by all callers and has no lock, so
// set it before other threads call Load.
InterfaceAddressSource g_addressSource;

// Joins by plain concatenation, so path must start with a slash: root "/tmp/r" and
// "/etc/resolv.conf" give "/tmp/r/etc/resolv.conf". The "/" case avoids a doubled slash.
std::string UnderRoot(const std::string& path) {
    const std::string& root = SystemFilesRoot();
    return root == "/" ? path : root + path;
}

// A file that cannot be opened gives an empty string, the same as an empty first line.
std::string ReadFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Text longer than the buffer is cut, and the result is still terminated as long as size is above
// zero. The "%s" format keeps percent signs in the text from being interpreted.
void CopyText(char* out, std::size_t size, const std::string& text) {
    std::snprintf(out, size, "%s", text.c_str());
}

// Yields name, address and mask, one entry per IPv4 address, so an interface with several
// addresses appears several times. A getifaddrs failure gives an empty list.
std::vector<std::tuple<std::string, std::string, std::string>> SystemAddresses() {
    std::vector<std::tuple<std::string, std::string, std::string>> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return out;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // ifa_addr may be null for an interface without an address, so it has to be tested before
        // the family is read.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_name)
            continue;
        char address[INET_ADDRSTRLEN] = "";
        char mask[INET_ADDRSTRLEN] = "0.0.0.0";
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, address, sizeof address);
        if (a->ifa_netmask)
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr, mask, sizeof mask);
        out.emplace_back(a->ifa_name, address, mask);
    }
    // The tuples hold their own string copies, so the list can be released here.
    freeifaddrs(list);
    return out;
}

// The adapter type code: Ethernet 6 (71 when wireless), loopback 24, PPP 23, SLIP 28, else 1.
std::uint32_t TypeOf(const std::filesystem::path& iface) {
    // A missing or empty type file becomes -1 and so falls to the default case.
    const std::string text = ReadFirstLine((iface / "type").string());
    const int arp = text.empty() ? -1 : std::atoi(text.c_str());
    std::error_code ec;
    switch (arp) {
    case 1:
        return std::filesystem::exists(iface / "wireless", ec) || std::filesystem::exists(iface / "phy80211", ec) ? 71
                                                                                                                  : 6;
    case 772:
        return 24;
    case 512:
        return 23;
    case 256:
        return 28;
    default:
        return 1;
    }
}

// Default gateways per interface from /proc/net/route (hexadecimal, host byte order).
std::vector<std::pair<std::string, std::string>> Gateways() {
    std::vector<std::pair<std::string, std::string>> out;
    std::ifstream in(UnderRoot("/proc/net/route"));
    std::string line;
    std::getline(in, line); // heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string iface, destination, gateway;
        // An all-zero gateway marks a directly connected route, which has no router to report.
        if (!(fields >> iface >> destination >> gateway) || gateway == "00000000")
            continue;
        const unsigned long g = std::strtoul(gateway.c_str(), nullptr, 16);
        char text[32];
        // The lowest byte is printed first: on a little-endian host "0100A8C0" gives C0, A8, 00,
        // 01, that is 192.168.0.1.
        std::snprintf(text, sizeof text, "%lu.%lu.%lu.%lu", g & 0xFF, (g >> 8) & 0xFF, (g >> 16) & 0xFF,
                      (g >> 24) & 0xFF);
        out.emplace_back(iface, text);
    }
    return out;
}

std::vector<std::string> DnsServers() {
    std::vector<std::string> out;
    std::ifstream in(UnderRoot("/etc/resolv.conf"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string word, address;
        // Comments, blank lines and other keywords fail this test; file order is kept.
        if (fields >> word >> address && word == "nameserver")
            out.push_back(address);
    }
    return out;
}

} // namespace

void SetInterfaceAddressSource(InterfaceAddressSource source) {
    g_addressSource = std::move(source);
}

CNetAdapterInfo::CNetAdapterInfo() {
    // Empty strings mark unused slots, which GetIpAddress relies on.
    std::memset(m_szCurrentIp, 0, sizeof m_szCurrentIp);
    std::memset(m_szCurrentMask, 0, sizeof m_szCurrentMask);
    std::memset(m_aszDns, 0, sizeof m_aszDns);
    std::memset(m_aszGateways, 0, sizeof m_aszGateways);
    std::memset(m_aszAddresses, 0, sizeof m_aszAddresses);
}

// Meant for two calls: the first learns the size through needed, the second passes a buffer of at
// least that many bytes. Returns 122 when bytes is too small and 0 otherwise, including when
// adapters is null or no interface is found. The buffer must already hold constructed objects,
// because its elements are assigned to.
int CNetAdapterInfo::Load(CNetAdapterInfo* adapters, std::size_t bytes, std::size_t& needed) {
    std::vector<std::filesystem::path> interfaces;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(UnderRoot("/sys/class/net"), ec))
        if (entry.path().filename() != "lo")
            interfaces.push_back(entry.path());
    // Directory order is unspecified; sorting gives the adapters a stable order by name.
    std::sort(interfaces.begin(), interfaces.end());
    needed = interfaces.size() * sizeof(CNetAdapterInfo);
    if (bytes < needed)
        return 122;
    if (!adapters)
        return 0;

    const auto addresses = g_addressSource ? g_addressSource() : SystemAddresses();
    const auto gateways = Gateways();
    const auto dns = DnsServers();
    const std::size_t capacity = bytes / sizeof(CNetAdapterInfo);
    for (std::size_t i = 0; i < interfaces.size() && i < capacity; ++i) {
        CNetAdapterInfo& a = adapters[i];
        // Clears whatever an earlier Load left in a reused element.
        a = CNetAdapterInfo();
        const std::filesystem::path& iface = interfaces[i];
        a.m_strName = iface.filename().string();
        std::error_code lec;
        const std::filesystem::path driver = std::filesystem::read_symlink(iface / "device" / "driver", lec);
        // The driver link's last component is the driver name, giving for example "eth0 (e1000)".
        // Interfaces without such a link, as virtual ones often are, show just their name.
        a.m_strDescription = lec ? a.m_strName : a.m_strName + " (" + driver.filename().string() + ")";
        a.m_nIndex = std::atoi(ReadFirstLine((iface / "ifindex").string()).c_str());
        a.m_nType = TypeOf(iface);
        int n = 0;
        for (const auto& [name, address, mask] : addresses) {
            // Addresses beyond kSlots are dropped, and the first match becomes the current address
            // below.
            if (name != a.m_strName || n >= kSlots)
                continue;
            CopyText(a.m_aszAddresses[n][0], sizeof a.m_aszAddresses[n][0], address);
            CopyText(a.m_aszAddresses[n][1], sizeof a.m_aszAddresses[n][1], mask);
            ++n;
        }
        CopyText(a.m_szCurrentIp, sizeof a.m_szCurrentIp, n > 0 ? a.m_aszAddresses[0][0] : "0.0.0.0");
        CopyText(a.m_szCurrentMask, sizeof a.m_szCurrentMask, n > 0 ? a.m_aszAddresses[0][1] : "0.0.0.0");
        int g = 0;
        for (const auto& [name, gateway] : gateways)
            if (name == a.m_strName && g < kSlots)
                CopyText(a.m_aszGateways[g++], sizeof a.m_aszGateways[0], gateway);
        // The resolver list is host-wide, so each adapter receives the same servers.
        for (std::size_t d = 0; d < dns.size() && d < kSlots; ++d)
            CopyText(a.m_aszDns[d], sizeof a.m_aszDns[0], dns[d]);
    }
    return 0;
}

std::string CNetAdapterInfo::GetAdapterTypeName() const {
    switch (m_nType) {
    case 1:
        return "Other";
    case 6:
        return "Ethernet";
    case 9:
        return "Token Ring";
    case 15:
        return "FDDI";
    case 23:
        return "PPP";
    case 24:
        return "Loopback";
    case 28:
        return "SLIP";
    default:
        return "unknown";
    }
}

std::optional<std::string> CNetAdapterInfo::GetIpAddress(int n) const {
    if (n < 0 || n >= kSlots || std::strlen(m_aszAddresses[n][0]) <= 6)
        return std::nullopt;
    return std::string(m_aszAddresses[n][0]);
}

// Returns 1 only when both counters were found. On 0, one of the two fields may already have been
// overwritten.
int CNetAdapterInfo::QueryIpStatistics(SIpStatistics& statistics) {
    std::ifstream in(UnderRoot("/proc/net/snmp"));
    std::string names, values;
    // The file comes in line pairs, names then values, both starting with the protocol prefix, so
    // reading two at a time keeps them aligned.
    while (std::getline(in, names) && std::getline(in, values)) {
        if (names.rfind("Ip:", 0) != 0)
            continue;
        std::istringstream n(names), v(values);
        std::string name, value;
        bool in_ = false, out = false;
        // Names and values are paired by column position, so the lookup does not depend on where
        // the kernel places a counter.
        while (n >> name && v >> value) {
            if (name == "InDelivers")
                in_ = (statistics.dwInDelivers = std::strtoull(value.c_str(), nullptr, 10), true);
            else if (name == "OutRequests")
                out = (statistics.dwOutRequests = std::strtoull(value.c_str(), nullptr, 10), true);
        }
        return in_ && out ? 1 : 0;
    }
    return 0;
}
