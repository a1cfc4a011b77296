/*
 * Refreshes the rows below the web server root. One pass copies the counters, walks the tree,
 * picks a raw number by row kind, scales it, stores it as a sample and rewrites the cells when the
 * shown text changed. On a full pass the adapter row reloads the address list, and the address
 * rows read that list by index, so the adapter row has to come before them in the walk. The
 * counter source sits behind a mutex and the adapter pointer is atomic, so both can be exchanged
 * between passes. A counter reset stores baselines in the row's record, which later passes
 * subtract.
 */
#include "values/WebRows.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "core/codes/Categories.h"
#include "core/codes/Kinds.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/RelaxedWord.h"
#include "core/log/DebugOut.h"
#include "devtree/NodeKinds.h"
#include "grid/GridLog.h"
#include "grid/TabulorixTree.h"
#include "values/LiveRowTools.h"
#include "values/ResetItemValues.h"

namespace {

// The one result of Load on which AdapterRow asks for a new tree; it goes on normally with any
// other.
constexpr int kAdapterListTooSmall = 122;

// Guards g_counters and is held only while the function object is copied or replaced.
std::mutex g_sourceMutex;
std::function<SWebCounters()> g_counters;
std::atomic<INetAdapters*> g_adapters{nullptr};
// The traffic of the last full pass, kept because the passes in between show it without asking the
// system.
double g_dNetTrafficK = 0;

SWebCounters ReadCounters() {
    std::function<SWebCounters()> source;
    {
        // The source is copied under the lock and called after it, so a slow source does not hold
        // up SetWebCountersSource.
        std::lock_guard lock(g_sourceMutex);
        source = g_counters;
    }
    return source ? source() : SWebCounters{};
}

class CSystemNetAdapters : public INetAdapters {
public:
    int Load(int capacity) override {
        // getifaddrs gives one entry per address, so an interface can turn up several times. The
        // map finds it again by name, while the vector keeps the order of first appearance, which
        // the map would lose.
        std::map<std::string, std::string> first; // interface name -> first IPv4 address
        std::vector<std::string> order;
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) == 0) {
            for (ifaddrs* a = list; a; a = a->ifa_next) {
                if (!a->ifa_name || (a->ifa_flags & IFF_LOOPBACK))
                    continue;
                if (!first.count(a->ifa_name)) {
                    order.emplace_back(a->ifa_name);
                    // An empty text marks an interface without an IPv4 address so far. It keeps
                    // its place in the list, so the indices of the others do not shift.
                    first[a->ifa_name] = "";
                }
                if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET && first[a->ifa_name].empty()) {
                    char text[INET_ADDRSTRLEN] = {};
                    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
                    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
                        first[a->ifa_name] = text;
                }
            }
            freeifaddrs(list);
        }
        // The lock is taken only after the system was asked; a reader gets the old list or the new
        // one, not a mixture.
        std::lock_guard lock(m_mutex);
        m_addresses.clear();
        for (const auto& name : order)
            m_addresses.push_back(first[name]);
        // The new list is stored even when it exceeds the capacity, so GetIpAddress can already
        // serve it.
        return static_cast<int>(m_addresses.size()) > capacity ? kAdapterListTooSmall : 0;
    }
    std::optional<std::string> GetIpAddress(int i) const override {
        std::lock_guard lock(m_mutex);
        if (i < 0 || i >= static_cast<int>(m_addresses.size()) || m_addresses[i].empty())
            return std::nullopt;
        return m_addresses[i];
    }
    bool QueryIpStatistics(std::uint32_t& delivered, std::uint32_t& requested) const override {
        std::ifstream in("/proc/net/snmp");
        if (!in)
            return false;
        std::stringstream text;
        text << in.rdbuf();
        return ParseIpStatistics(text.str(), delivered, requested);
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_addresses;
};

// The adapter row: the list is reloaded and the traffic taken on full passes. Returns whether
// the raw value was set (it is not when the tree is about to be rebuilt).
bool AdapterRow(CTabulorixTree& grid, CTreeItem* node, bool full, double& raw) {
    if (!full) {
        raw = g_dNetTrafficK;
        return true;
    }
    INetAdapters* adapters = g_adapters.load();
    if (adapters && adapters->Load(CTabulorixTree::GetChildCount(node)) == kAdapterListTooSmall) {
        grid.ExpandCategory(CAT_WEBSERVER);
        gTVS.dwReInitRequest.fetch_or(REINIT_TREE, std::memory_order_relaxed);
        DebugOut("ReInit 5\n");
        raw = g_dNetTrafficK; // the tree is about to be rebuilt: the last traffic value stays
        return false;
    }
    std::uint32_t delivered = 0;
    std::uint32_t requested = 0;
    if (!adapters || !adapters->QueryIpStatistics(delivered, requested)) {
        g_dNetTrafficK = 0;
    } else {
        const std::uint32_t sum = delivered + requested; // wraps at 2^32 like the system's counters
        // The factor is 1/1024, so 2048 datagrams are shown as 2.
        g_dNetTrafficK = sum * 0.0009765625;
    }
    raw = g_dNetTrafficK;
    return true;
}

void AddressRow(CTabulorixTree& grid, CTreeItem* node, bool full) {
    // Channels count from 1 and adapters from 0: channel 1 shows adapter 0, and a node with
    // channel 0 is left alone.
    const int i = grid.GetChannelIndex(node) - 1;
    if (i < 0)
        return;
    INetAdapters* adapters = g_adapters.load();
    std::string text;
    if (!adapters) {
        text = "0.0.0.0";
    } else if (full) {
        const auto address = adapters->GetIpAddress(i);
        // A dotted IPv4 address has at most 15 characters, so a longer text is replaced.
        text = (!address || address->size() >= 16) ? "0.0.0.0" : *address;
    } else {
        return;
    }
    // An unchanged address ends here, so the redraw and the log entry come only with a change.
    if (text == node->GetInfo()->GetSubItem(SUB_VALUE))
        return;
    WriteCell(grid, node, SUB_VALUE, text);
    if (node->m_nRow >= 0)
        grid.RefreshRow(node);
    GridLogMessage("WEB", "IP-Address..........", text.c_str(), i);
}

} // namespace

void SetWebCountersSource(std::function<SWebCounters()> source) {
    std::lock_guard lock(g_sourceMutex);
    g_counters = std::move(source);
}

void SetNetAdapters(INetAdapters* adapters) {
    g_adapters = adapters;
}

INetAdapters& SystemNetAdapters() {
    static CSystemNetAdapters adapters;
    return adapters;
}

// Names and values are paired by their position in the two lines, so the order of the fields does
// not matter. The outputs may already be changed when the result is false.
bool ParseIpStatistics(std::string_view snmp, std::uint32_t& delivered, std::uint32_t& requested) {
    // Two "Ip:" lines: the field names, then their values.
    std::vector<std::string> lines;
    std::istringstream in{std::string(snmp)};
    // The blank after the colon belongs to the prefix; the four characters are cut off before the
    // fields are read.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Ip: ", 0) == 0)
            lines.push_back(line.substr(4));
    if (lines.size() < 2)
        return false;
    std::istringstream names(lines[0]);
    std::istringstream values(lines[1]);
    bool haveDelivered = false;
    bool haveRequested = false;
    for (std::string name, value; names >> name && values >> value;) {
        unsigned long long n = 0;
        if (std::sscanf(value.c_str(), "%llu", &n) != 1)
            return false;
        if (name == "InDelivers") {
            // Keeps the low 32 bits: 4294967301 becomes 5.
            delivered = static_cast<std::uint32_t>(n);
            haveDelivered = true;
        } else if (name == "OutRequests") {
            requested = static_cast<std::uint32_t>(n);
            haveRequested = true;
        }
    }
    return haveDelivered && haveRequested;
}

int UpdateWebserverRows(CTabulorixTree& grid, CTreeItem* root, int full, int secondOfDay) {
    if (!root || !root->GetInfo())
        return 0;
    // Taken once, so the rows of one pass show the counters of the same moment.
    const SWebCounters counters = ReadCounters();
    CRedrawLock redraw(grid);
    double raw = 0;
    ForEachItemIn(grid, root, [&](CTreeItem* node) {
        if (node == root)
            return;
        SNodeInfo* record = grid.GetChannelRecord(node);
        if (!record)
            return;
        CItemInfo* info = node->GetInfo();
        const EKind type = grid.GetItemType(node);
        switch (type) {
        case KIND_WEB_PORT:
            raw = counters.port;
            break;
        case KIND_WEB_RECEIVED:
            raw = counters.kbReceived;
            break;
        case KIND_WEB_SENT:
            raw = counters.kbSent;
            break;
        case KIND_WEB_REQUESTS:
            // Counts from the last reset: 120 requests with a baseline of 100 give 20.
            raw = counters.requests - static_cast<std::int32_t>(LoadRelaxed(record->adParam[0]));
            break;
        case KIND_WEB_VISITORS:
            raw = counters.visitors - static_cast<std::int32_t>(LoadRelaxed(record->adParam[1]));
            break;
        case KIND_WEB_CONNECTIONS:
            raw = counters.connections;
            break;
        case KIND_NETWORK_ADAPTER:
            AdapterRow(grid, node, full != 0, raw);
            break;
        case KIND_IP_ADDRESS:
            raw = 0;
            AddressRow(grid, node, full != 0);
            break;
        default:
            raw = 0;
            break;
        }

        const SRowNumbers n = ReadRowNumbers(*info);
        const double value = ScaleByRange(raw, n);
        // A range beyond 65535 is compressed to fit the store: with a range of 131070 the value
        // 1000 is stored as 500.
        PutSample(*info, secondOfDay, n.range > 65535 ? value * 65535.0 / n.range : value);
        char text[64];
        std::snprintf(text, sizeof text, IsIntegerKind(type) ? "%0.0f" : "%0.2f", value);
        // The sample is already stored here, so an unchanged value still reaches the history. The
        // address row has written its own text in AddressRow.
        if (type == KIND_IP_ADDRESS || info->GetSubItem(SUB_VALUE) == text)
            return;
        // The root row repeats the amount sent, with its unit.
        if (type == KIND_WEB_SENT) {
            WriteCell(grid, root, SUB_VALUE, text);
            WriteCell(grid, root, SUB_UNIT, info->GetSubItem(SUB_UNIT));
        }
        WriteCell(grid, node, SUB_VALUE, text);
        const double percent = BarPercent(value, n.scaleStart, n.scaleEnd);
        record->SetBar(0, percent);
        WriteCell(grid, node, SUB_BAR, PlainBarText(percent));
        UpdateInstrument(*info, record, 0, value);
    });
    return 0;
}

void InstallWebRowServices() {
    // The request and visitor rows count from the reset on: the counters at the reset become
    // their baselines.
    RegisterCounterReset(CAT_WEBSERVER, [](ECounterStep step, SCounterReset& r) {
        // False leaves the other steps and row kinds to the caller. The parameter indices below
        // have to match those UpdateWebserverRows subtracts.
        if (step != ECounterStep::Reset || (r.type != KIND_WEB_REQUESTS && r.type != KIND_WEB_VISITORS))
            return false;
        const SWebCounters c = ReadCounters();
        if (r.type == KIND_WEB_REQUESTS)
            StoreRelaxed(r.record->adParam[0], static_cast<double>(c.requests));
        else
            StoreRelaxed(r.record->adParam[1], static_cast<double>(c.visitors));
        return true;
    });
}

void ReleaseWebRowServices() {
    RegisterCounterReset(CAT_WEBSERVER, {});
}
