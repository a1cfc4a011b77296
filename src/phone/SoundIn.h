#pragma once
// The sound-level meter: the computer's sound input (ALSA) records 8-bit mono at 11025 Hz in
// periods of 1000 frames; after each period a level is computed (GetSoundLevel) and kept in
// g_nSoundLevel, which the Info root shows as a row.
//
// CSoundIn owns the capture: Start opens the device named by the setting "SoundDevice"
// ("default" when unset) and starts a thread that reads whole periods and hands each to the
// callback; Stop ends the thread within 1200 ms. A sound input that was stopped does not start
// again. CPipe connects the sound input to GetSoundLevel.

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <thread>

#include "core/foundation/Types.h"

// The level of the last period, -1 until one came back.
extern std::atomic<std::int32_t> g_nSoundLevel;
// The sound state word: SOUND_... bits.
extern std::atomic<dword> g_dwSoundState;
enum : dword {
    SOUND_PIPE_STARTED = 0x2,
    SOUND_RECORDING = 0x8 | 0x10,
    SOUND_STOPPED = 0x20,
    SOUND_DESTROYED = 0x100,
};

// A byte buffer: owned (allocated here) or borrowed.
class CBuffer {
public:
    CBuffer(int length, bool owner);
    CBuffer(std::uint8_t* data, int length);
    virtual ~CBuffer();
    CBuffer(const CBuffer&) = delete;
    CBuffer& operator=(const CBuffer&) = delete;
    std::span<const std::uint8_t> Bytes() const;

    std::uint8_t* m_pData = nullptr;
    int m_nLength = 0;
    bool m_bOwner = false;
};

// The recording format: PCM, 1 channel, 11025 samples a second, 8 bits, 1000 samples a period.
class CSoundBase {
public:
    virtual ~CSoundBase() = default;
    static constexpr int kChannels = 1;
    static constexpr unsigned kRate = 11025;
    static constexpr int kBits = 8;
    static constexpr int kPeriodFrames = 1000;
    static constexpr int kPeriods = 3;
};

using SoundCallback = int (*)(CBuffer& buffer, void* user);

class CSoundIn : public CSoundBase {
public:
    CSoundIn() = default;
    ~CSoundIn() override; // stops a running recording and marks the input destroyed
    CSoundIn(const CSoundIn&) = delete;
    CSoundIn& operator=(const CSoundIn&) = delete;

    void SetCallback(SoundCallback callback, void* user) {
        m_callback = callback;
        m_user = user;
    }
    // Configuration text loaded on top of the system's ALSA configuration before the device is
    // opened (tests define their own devices with it); empty: the system's alone.
    void SetPcmConfig(std::string text) { m_config = std::move(text); }

    // True when recording runs. Refused while recording, without callback and user pointer, and
    // after a Stop.
    virtual bool Start(int unused = 0);
    // Ends the recording (within 1200 ms) and closes the device.
    virtual void Stop();
    bool IsRecording() const { return m_bRecording.load(); }

private:
    void Capture(std::stop_token stop);

    SoundCallback m_callback = nullptr;
    void* m_user = nullptr;
    std::string m_config;
    std::atomic<bool> m_bRecording{false};
    void* m_pcm = nullptr; // snd_pcm_t
    std::jthread m_thread;
};

// The meter: the sound input with GetSoundLevel as its callback.
class CPipe {
public:
    CPipe();
    virtual ~CPipe() = default;
    // Sets SOUND_PIPE_STARTED and starts the sound input; true when recording runs.
    bool Start();
    void Stop();
    CSoundIn& SoundIn() { return m_soundIn; }

private:
    CSoundIn m_soundIn;
};

// The level of a period: 10 x the sum of (s - 128) over the bytes s above 128; stored in
// g_nSoundLevel and returned.
int GetSoundLevel(CBuffer& buffer, void* user);

// The view starts the meter once, while the state word is still 0: on this system only when the
// setting "SoundLevel" is 1.
bool MayStartSoundMeter();
