// Two serial adapters, each on its own simulated chip and pseudo-terminal, read the barometer
// file of their own switch at the same time through the shared file layer.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/foundation/GlobalState.h"
#include "onewire/OwFile.h"
#include "onewire/OwLinkDS2480.h"
#include "onewire/OwNet.h"
#include "ports/ComMap.h"
#include "ports/SerialBackend.h"
#include "sim/PortTestEnv.h"
#include "sim/PtyDevice.h"
#include "sim/SimDS2480B.h"
#include "sim/SimOwSwitches.h"

namespace {

// The CRC is taken over length and payload, seeded with the page number, inverted and stored low
// byte first. A packet is therefore valid only in the page it was built for.
std::vector<std::uint8_t> FilePacket(const std::vector<std::uint8_t>& payload, int page) {
    std::vector<std::uint8_t> p{static_cast<std::uint8_t>(payload.size())};
    p.insert(p.end(), payload.begin(), payload.end());
    const std::uint16_t crc = static_cast<std::uint16_t>(~SimCrc16(p, static_cast<std::uint16_t>(page)));
    p.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    p.push_back(static_cast<std::uint8_t>(crc >> 8));
    return p;
}

// One simulated adapter with a switch carrying an "8570" file that names partner.
struct SAdapter {
    // The member order matters: chip is built with a reference to bus, so bus has to come first.
    // The responder captures this, so an adapter must stay where it was constructed.
    int com;
    CSimOwBus bus;
    CPtyDevice device;
    CSimDS2480B chip{bus};
    SimRom rom{};

    SAdapter(int c, std::uint64_t serial, const SimRom& partner) : com(c) {
        auto* d = bus.Add<CSimDS2406>(serial);
        rom = d->Rom();
        auto store = [&](int page, const std::vector<std::uint8_t>& packet) {
            std::copy(packet.begin(), packet.end(), d->Memory().begin() + page * 32);
        };
        store(0, FilePacket({0xAA, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, '8', '5', '7', '0', 0x00, 1, 1, 0}, 0));
        std::vector<std::uint8_t> file(partner.begin(), partner.end());
        file.push_back(0);
        store(1, FilePacket(file, 1));
        // Takes everything that is pending and returns the chip's answer. Reporting all bytes as
        // consumed keeps them from being offered to the chip a second time.
        device.Script().SetResponder([this](std::string_view pending, std::size_t& consumed) {
            consumed = pending.size();
            return chip.Feed(pending);
        });
        // From here on the port number stands for this pseudo-terminal. The same slave path is the
        // key under which CTwoChipBackend finds the chip.
        MapComPortPath(com, device.SlavePath());
        // SDeviceLink is not used here, so the timing codes are set by hand. Each port has its own
        // state entry, and it has to be filled before owAcquire runs on that port.
        SDS2480State& s = gTVS.g_DS2480State[com];
        s.nLatency = 20;
        s.nSlew = 6;
        s.nWrite1Low = 4;
        s.nSampleOffset = 10;
    }
};

// The termios backend, with breaks (which a pseudo-terminal cannot carry) sent to the chip of
// the port that was opened on the descriptor.
class CTwoChipBackend final : public ISerialBackend {
public:
    // The backend installs itself for the whole program and puts the previous one back when
    // destroyed. It holds plain pointers to the chips, so the adapters must outlive it.
    explicit CTwoChipBackend(std::map<std::string, CSimDS2480B*> chips) : m_chips(std::move(chips)) {
        m_previous = SetSerialBackend(this);
    }
    ~CTwoChipBackend() override { SetSerialBackend(m_previous); }
    CTwoChipBackend(const CTwoChipBackend&) = delete;
    CTwoChipBackend& operator=(const CTwoChipBackend&) = delete;

    int Open(const std::string& path, bool exclusive) override {
        // The open itself runs outside the lock, which only guards the maps. A path without a chip
        // is still opened, but breaks on its descriptor then reach no chip.
        const int fd = T().Open(path, exclusive);
        std::lock_guard lock(m_lock);
        if (fd >= 0 && m_chips.count(path))
            m_byFd[fd] = m_chips[path];
        return fd;
    }
    int Close(int fd) override { return T().Close(fd); }
    int SetLine(int fd, const SLineSettings& line) override { return T().SetLine(fd, line); }
    int SetDtr(int fd, bool on) override { return T().SetDtr(fd, on); }
    int SetRts(int fd, bool on) override { return T().SetRts(fd, on); }
    int GetModemStatus(int fd, dword& status) override { return T().GetModemStatus(fd, status); }
    // Never passed on to the termios backend. Only switching the break on counts and becomes one
    // Break() on the chip; switching it off does nothing. The lock is needed because both reader
    // threads can come through here.
    int SetBreak(int fd, bool on) override {
        std::lock_guard lock(m_lock);
        if (on && m_byFd.count(fd))
            m_byFd[fd]->Break();
        return 0;
    }
    int Purge(int fd) override { return T().Purge(fd); }
    int Drain(int fd, int timeoutMs) override { return T().Drain(fd, timeoutMs); }
    int QueuedBytes(int fd) override { return T().QueuedBytes(fd); }
    int GetCounters(int fd, SLineCounters& counters) override { return T().GetCounters(fd, counters); }

private:
    static ISerialBackend& T() { return TermiosBackend(); }
    std::mutex m_lock;
    std::map<std::string, CSimDS2480B*> m_chips;
    // Filled in Open(), because SetBreak() is given only a descriptor and has to find the chip
    // behind it.
    std::map<int, CSimDS2480B*> m_byFd;
    ISerialBackend* m_previous = nullptr;
};

TEST(OwFileThreads, TwoAdaptersReadTheirFilesAtOnce) {
    CPortTestEnv env;
    ResetFileLayer();
    // The two files name different partners, so data that strays from one port to the other
    // through the shared layer shows up as a wrong ROM.
    const SimRom partnerA = MakeSimRom(0x12, 0xA0A0), partnerB = MakeSimRom(0x12, 0xB0B0);
    SAdapter a(7, 0x1111, partnerA), b(8, 0x2222, partnerB);
    CTwoChipBackend backend({{a.device.SlavePath(), &a.chip}, {b.device.SlavePath(), &b.chip}});
    // Both ports are acquired one after the other before a thread starts, and each switch is made
    // its port's current device, which the file calls require.
    for (SAdapter* x : {&a, &b}) {
        ASSERT_EQ(owAcquire(x->com, 2), 1);
        owSerialNum(x->com, x->rom.data(), 0);
    }
    std::latch start(2);
    std::array<std::vector<std::uint8_t>, 2> read;
    std::array<int, 2> results{};
    // Each thread writes only the elements at its own index i, so read and results need no lock.
    auto reader = [&](SAdapter& x, int i) {
        start.arrive_and_wait();
        int ok = 1;
        // Each round repeats find, open, read and close, and the loop ends with the first round
        // that fails, so results holds 1 only if all five succeeded.
        for (int round = 0; round < 5 && ok; ++round) {
            SFileEntry e{};
            ok = FileFindFirst(x.com, x.rom.data(), e) == 204;
            int handle = -1;
            ok = ok && FileOpen(x.com, x.rom.data(), e, handle);
            std::array<std::uint8_t, 32> buffer{};
            int length = 0;
            ok = ok && FileRead(x.com, x.rom.data(), handle, buffer, length);
            // Closes the handle even when the read failed. There are only four handles, so a loop
            // of five rounds that left them open would run out.
            if (handle >= 0)
                FileClose(x.com, x.rom.data(), handle);
            read[static_cast<std::size_t>(i)].assign(buffer.begin(), buffer.begin() + length);
        }
        results[static_cast<std::size_t>(i)] = ok;
    };
    std::thread ta(reader, std::ref(a), 0), tb(reader, std::ref(b), 1);
    // The joins must come before the checks: they make the threads' writes to read and results
    // visible here.
    ta.join();
    tb.join();
    EXPECT_EQ(results, (std::array<int, 2>{1, 1}));
    // The size is asserted first, because std::equal below takes its length from the partner's ROM
    // and would run past a shorter result.
    ASSERT_EQ(read[0].size(), 9u);
    ASSERT_EQ(read[1].size(), 9u);
    EXPECT_TRUE(std::equal(partnerA.begin(), partnerA.end(), read[0].begin()));
    EXPECT_TRUE(std::equal(partnerB.begin(), partnerB.end(), read[1].begin()));
    // The ports are released while the backend, the chips and the pseudo-terminals still exist.
    // They are destroyed only when the test returns.
    owRelease_DS9097U(7);
    owRelease_DS9097U(8);
    ResetFileLayer();
}

} // namespace
