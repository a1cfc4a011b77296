#include "ModeCMeterSim.h"

// The kernel's termios2 record carries any speed; the C library's <termios.h> cannot be
// included beside it.
#include <asm/termbits.h>
#include <chrono>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace {

// The output speed set on the terminal of the descriptor, 0 when it cannot be read.
int LineSpeedOf(int fd) {
    struct termios2 tio {};
    return fd < 0 || ::ioctl(fd, TCGETS2, &tio) < 0 ? 0 : static_cast<int>(tio.c_ospeed);
}

// The output speed set on the pseudo-terminal, 0 when it cannot be read.
int LineSpeed(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return 0;
    const int speed = LineSpeedOf(fd);
    ::close(fd);
    return speed;
}

} // namespace

int ModeCLineSpeed(const std::string& slavePath) {
    return LineSpeed(slavePath);
}

int ModeCBaudOfLetter(char letter) {
    switch (letter) {
    case '1':
        return 600;
    case '2':
        return 1200;
    case '3':
    case 'C':
        return 2400;
    case '4':
        return 4800;
    case '5':
        return 9600;
    case '6':
        return 19200;
    default:
        return 300;
    }
}

std::string ModeCBlock(const std::string& text) {
    std::string block = "\x02" + text + "\x03";
    unsigned char bcc = 0;
    for (std::size_t i = 1; i < block.size(); ++i)
        bcc ^= static_cast<unsigned char>(block[i]);
    return block + static_cast<char>(bcc);
}

CModeCMeterSim::CModeCMeterSim(CPtyDevice& device, SConfig config) : m_device(device), m_config(std::move(config)) {
    m_device.Script().SetResponder(
        [this](std::string_view pending, std::size_t& consumed) { return Answer(pending, consumed); });
}

CModeCMeterSim::~CModeCMeterSim() {
    // The device's thread may still be inside Answer: taking the responder back waits for it.
    m_device.Script().SetResponder({});
}

std::string CModeCMeterSim::Answer(std::string_view pending, std::size_t& consumed) {
    if (m_silent.load()) {
        consumed = pending.size();
        return {};
    }
    if (const auto at = pending.find("/?!\r\n"); at != std::string_view::npos) {
        consumed = at + 5;
        ++m_signOns;
        return m_config.ident;
    }
    const auto ack = pending.find('\x06');
    if (ack == std::string_view::npos || pending.size() < ack + 6) {
        consumed = 0;
        return {};
    }
    consumed = ack + 6;
    const int wanted = ModeCBaudOfLetter(pending[ack + 2]);
    // The host switches after the acknowledgement has left; give it a moment. The speed is read
    // through the device's own descriptor: the meter does not open the host's terminal.
    int speed = 0;
    for (int i = 0; i < 300; ++i) {
        speed = LineSpeedOf(m_device.HostSide());
        if (speed == wanted)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_speedAtBlock.store(speed);
    if (speed != wanted)
        return {};
    const std::string answer = m_config.block.substr(0, m_config.cutAfter);
    // The device thread writes the answer once this returns; the bytes are in the pty before a
    // waiting test can act on the signal only because it also waits for the host to read them.
    {
        std::lock_guard lock(m_lock);
        m_blockSent.store(true);
        ++m_blocks;
    }
    m_sent.notify_all();
    return answer;
}

bool CModeCMeterSim::WaitBlockSent(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_lock);
    return m_sent.wait_for(lock, timeout, [this] { return m_blockSent.load(); });
}
