/*
 * Records sound from an ALSA capture device and reduces each full period to one loudness number.
 * CPipe registers GetSoundLevel on its CSoundIn; Start opens and configures the device, then
 * launches a thread running Capture, which gathers frames and calls the callback on that same
 * thread. Results leave through the atomic g_nSoundLevel, while g_dwSoundState gathers bits that
 * are set here and not cleared. Since Start refuses once SOUND_STOPPED is set, and
 * MayStartSoundMeter wants a zero state word, the meter is started once and stopped once.
 */
#include "phone/SoundIn.h"

#include <alsa/asoundlib.h>

#include <cstring>
#include <vector>

#include "core/foundation/GlobalState.h"
#include "core/foundation/MessageBox.h"
#include "core/log/DebugOut.h"
#include "core/settings/Registry.h"

std::atomic<std::int32_t> g_nSoundLevel{-1};
std::atomic<dword> g_dwSoundState{0};

namespace {

constexpr int kWaitSliceMs = 100; // a capture wait, so a stop is seen within this time
constexpr int kFirstModernOsClass = 13;

snd_pcm_t* Pcm(void* p) {
    return static_cast<snd_pcm_t*>(p);
}

// The device name: the setting "SoundDevice", "default" when unset or empty.
std::string SoundDeviceName() {
    std::string text;
    if (GetRegIntValue(REG_APPLICATION, "SoundDevice", nullptr, 0, 0, &text) < 0 || text.empty())
        return "default";
    return text;
}

// Opens the capture device (non-blocking: the capture thread waits in slices and sees a stop), with extra configuration
// text on top of the system's when given.
int OpenCapture(snd_pcm_t** pcm, const std::string& name, const std::string& extra) {
    if (extra.empty())
        return snd_pcm_open(pcm, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    int err = snd_config_update();
    if (err < 0)
        return err;
    snd_config_t* config = nullptr;
    // The extra text is loaded into a copy, so ALSA's global configuration stays as it was for
    // other users. snd_config_update has to come first, because it fills the global tree that is
    // copied.
    if ((err = snd_config_copy(&config, snd_config)) < 0)
        return err;
    snd_input_t* input = nullptr;
    if ((err = snd_input_buffer_open(&input, extra.data(), static_cast<ssize_t>(extra.size()))) >= 0) {
        err = snd_config_load(config, input);
        snd_input_close(input);
        if (err >= 0)
            err = snd_pcm_open_lconf(pcm, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK, config);
    }
    snd_config_delete(config);
    return err;
}

// Each step runs only while err is still not negative, so the first failure is what the caller
// gets. The "near" calls take the closest value the device offers; Capture doesn't rely on the
// device's period size, as it collects kPeriodFrames itself.
int SetUp(snd_pcm_t* pcm) {
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    int err = snd_pcm_hw_params_any(pcm, hw);
    if (err >= 0)
        err = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (err >= 0)
        err = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_U8);
    if (err >= 0)
        err = snd_pcm_hw_params_set_channels(pcm, hw, CSoundBase::kChannels);
    unsigned rate = CSoundBase::kRate;
    if (err >= 0)
        err = snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr);
    snd_pcm_uframes_t period = CSoundBase::kPeriodFrames;
    if (err >= 0)
        err = snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr);
    unsigned periods = CSoundBase::kPeriods;
    if (err >= 0)
        err = snd_pcm_hw_params_set_periods_near(pcm, hw, &periods, nullptr);
    if (err >= 0)
        err = snd_pcm_hw_params(pcm, hw);
    return err;
}

} // namespace

// --- CBuffer ---

CBuffer::CBuffer(int length, bool owner) : m_bOwner(owner) {
    if (length > 0) {
        // A failed allocation leaves a null pointer and length 0 instead of throwing; the trailing
        // parentheses zero the bytes.
        m_pData = new (std::nothrow) std::uint8_t[static_cast<std::size_t>(length)]();
        m_nLength = m_pData ? length : 0;
    }
}

// Borrows the memory: m_bOwner stays false, so the destructor leaves it to the caller, who must
// keep it alive as long as the buffer.
CBuffer::CBuffer(std::uint8_t* data, int length) : m_pData(data), m_nLength(data ? length : 0) {}

CBuffer::~CBuffer() {
    if (m_bOwner && m_pData)
        delete[] m_pData;
}

std::span<const std::uint8_t> CBuffer::Bytes() const {
    return {m_pData, static_cast<std::size_t>(m_pData ? m_nLength : 0)};
}

// --- CSoundIn ---

CSoundIn::~CSoundIn() {
    if (m_bRecording)
        Stop();
    g_dwSoundState.fetch_or(SOUND_DESTROYED);
}

bool CSoundIn::Start(int) {
    // SOUND_STOPPED sits in the global state word, so stopping one CSoundIn also bars every other
    // one from starting.
    if (m_bRecording || !m_callback || !m_user || (g_dwSoundState.load() & SOUND_STOPPED))
        return false;
    snd_pcm_t* pcm = nullptr;
    const std::string name = SoundDeviceName();
    int err = OpenCapture(&pcm, name, m_config);
    if (err < 0) {
        DebugOut("---waveInGetDevCaps\n");
        return false;
    }
    if ((err = SetUp(pcm)) < 0 || (err = snd_pcm_prepare(pcm)) < 0 || (err = snd_pcm_start(pcm)) < 0) {
        NotifyUser(snd_strerror(err), name, MB_ICONWARNING);
        // m_pcm isn't set yet, so Stop would not close this handle; it has to be closed here.
        snd_pcm_close(pcm);
        return false;
    }
    m_pcm = pcm;
    // Handle and flag must be set before the thread exists: Capture reads m_pcm at once and would
    // leave its loop if the flag were still false.
    m_bRecording = true;
    g_dwSoundState.fetch_or(SOUND_RECORDING);
    m_thread = std::jthread([this](std::stop_token stop) { Capture(stop); });
    return true;
}

void CSoundIn::Capture(std::stop_token stop) {
    snd_pcm_t* pcm = Pcm(m_pcm);
    std::vector<std::uint8_t> period(kPeriodFrames);
    std::size_t filled = 0;
    while (!stop.stop_requested() && m_bRecording) {
        const int ready = snd_pcm_wait(pcm, kWaitSliceMs);
        if (ready == 0)
            continue;
        // A negative wait result is passed on as n, so wait errors and read errors share the
        // recovery below. One frame is one byte (8-bit mono), so filled serves both as frame count
        // and byte offset.
        const snd_pcm_sframes_t n =
            ready < 0 ? ready : snd_pcm_readi(pcm, period.data() + filled, period.size() - filled);
        if (n == -EAGAIN)
            continue;
        if (n < 0) {
            // An overrun or a suspend: recover and go on with a fresh period.
            if (snd_pcm_recover(pcm, static_cast<int>(n), 1) < 0) {
                DebugOut("WAVEIN:%x: %s %s\n", static_cast<unsigned>(-n), snd_strerror(static_cast<int>(n)),
                         "in Capture()");
                // Ends the thread only; m_bRecording stays true, so Stop still joins it and closes
                // the device.
                break;
            }
            filled = 0;
            continue;
        }
        filled += static_cast<std::size_t>(n);
        // A short read is kept and topped up: after 600 frames the next read asks for the
        // remaining 400.
        if (filled < period.size())
            continue;
        filled = 0;
        // Stop may have cleared the flag during the read; that last period is then dropped. The
        // buffer only borrows the vector, so the callback must not keep it.
        if (m_bRecording) {
            CBuffer buffer(period.data(), kPeriodFrames);
            m_callback(buffer, m_user);
        }
    }
}

// Must not be called from the callback, which runs on the capture thread: a thread can't join
// itself. The device is closed only after the join, since Capture uses the handle until it ends.
void CSoundIn::Stop() {
    if (!m_bRecording)
        return;
    g_dwSoundState.fetch_or(SOUND_STOPPED);
    m_bRecording = false;
    // The capture thread sees the flag after its current wait slice (at most 100 ms) and ends.
    m_thread.request_stop();
    if (m_thread.joinable())
        m_thread.join();
    snd_pcm_drop(Pcm(m_pcm));
    snd_pcm_close(Pcm(m_pcm));
    m_pcm = nullptr;
}

// --- CPipe ---

CPipe::CPipe() {
    m_soundIn.SetCallback(GetSoundLevel, this);
}

bool CPipe::Start() {
    // Set before the attempt and kept if it fails, so MayStartSoundMeter answers false from then
    // on.
    g_dwSoundState.fetch_or(SOUND_PIPE_STARTED);
    return m_soundIn.Start(0);
}

void CPipe::Stop() {
    m_soundIn.Stop();
}

// Bytes 130, 120 and 138 give 2 + 10 = 12, so level 120; 120 lies below the midpoint and is
// skipped. A full period reaches at most 1000 x 127 x 10 = 1270000, well within int.
int GetSoundLevel(CBuffer& buffer, void*) {
    int sum = 0;
    for (const std::uint8_t s : buffer.Bytes())
        if (s > 128)
            sum += s - 128;
    const int level = sum * 10;
    g_nSoundLevel.store(level);
    return level;
}

bool MayStartSoundMeter() {
    if (g_dwSoundState.load() != 0)
        return false;
    if (gTVS.nOSClass < kFirstModernOsClass)
        return true;
    return GetRegIntValue(REG_APPLICATION, "SoundLevel", nullptr) == 1;
}
