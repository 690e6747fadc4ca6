#pragma once
// Inside the waveform output service: what each backend (ALSA, null,
// capture) must do. Only WaveOut*.cpp include this.
//
// The service owns everything that is the same for all devices: handles and
// the checks of the calls (WaveOut.cpp), the queue of written buffers, the
// service thread of each open device, the reports and the done marks
// (WaveOutService.cpp), the setting and the fault switches (WaveOutSetup.cpp,
// which applies the switches as a sink wrapped around the backend's). A
// backend only lists its devices and moves bytes:
//
//   Backend     lists devices, answers format queries, opens a Sink.
//               Called by the service from any application thread, one call
//               at a time per backend object.
//   Sink        one open device. Made by Backend::open on the opening
//               thread; from then on every call, the destructor included,
//               comes from the device's service thread (admit() aside), so
//               a sink needs no lock of its own. No call may block for
//               long: waiting happens in wait() only, and wait() returns
//               when the wake-up fd turns readable.
//
// The service thread's loop, for orientation:
//   run the commands (pause, restart, reset, position) that callers posted;
//   while not paused and a buffer is queued: write() its bytes;
//   when nothing is queued: idle();
//   a buffer handed over whole is done once position() has passed its end;
//   wait(wakeFd, bytes still to hand over, ms until the next buffer is due).

#include "platform/WaveOut.h"

#include <memory>
#include <string>
#include <vector>

namespace platform::waveout {

struct DeviceEntry {
    std::string productName;
    std::string address; // backend's own name of the device: a PCM name, a file path
};

// Switches of SONIVUE_AUDIO_FAULT that a backend honours itself.
struct SinkOptions {
    bool holdToPause = false; // "nopause"
};

class Sink {
public:
    virtual ~Sink() = default;

    // Hands over bytes from `data`: sets *taken to how many the device took
    // now (0 when it has no room). A failure is a result other than WAVE_OK;
    // the service then fails the device.
    virtual WaveResult write(const char* data, size_t len, size_t* taken) = 0;
    // Nothing is queued now (the service is not paused). A device that waits
    // for a full buffer before it starts should start with what it has.
    virtual void idle() {}
    // Stops taking and playing at once / goes on. Only called in turn
    // (pause, resume, pause, ...), and reset() may come in between.
    virtual WaveResult pause() = 0;
    virtual WaveResult resume() = 0;
    // Drops what the device holds; the position is 0 again. Called while
    // paused or not; the pause stays as it was.
    virtual WaveResult reset() = 0;
    // Frames played since the open or the last reset; never goes back
    // between resets, never passes the frames handed over.
    virtual uint64_t position() = 0;
    // Waits until the device may take more of the `pending` bytes (when
    // `pending` > 0), or `wakeFd` turns readable, or `dueMs` have passed
    // (when not -1: a buffer handed over should have been played by then),
    // or the device needs service. May return early; the service just loops.
    // A result other than WAVE_OK says the device has failed (hung, lost).
    virtual WaveResult wait(int wakeFd, size_t pending, int dueMs) = 0;
    // Ends the device before it is destroyed (a capture file is completed
    // here); a failure is reported with the close.
    virtual WaveResult finish() { return WAVE_OK; }
    virtual uint32_t underruns() const { return 0; }
    // Whether a buffer written while the service thread waits must wake it.
    // A sink that holds plenty says no, and its wait() then returns before
    // it runs low, so that the thread takes what was written meanwhile.
    virtual bool wakeForWrites() const { return true; }
    // A device that takes and plays every byte at once (a file). The service
    // then lets written buffers gather for a moment before it hands them
    // over, instead of waking for each one; wait() must honour `dueMs`.
    virtual bool unpaced() const { return false; }

    // The two hooks of the fault switches (WaveOutSetup.cpp); a backend
    // leaves them be.
    // A caller is about to queue a buffer: the one call that comes from the
    // caller's thread, under the device's lock (so never two at once, and
    // never after the close has been decided). A result other than WAVE_OK
    // refuses the write; the buffer stays the caller's.
    virtual WaveResult admit() { return WAVE_OK; }
    // The service is about to mark a buffer done and report it (played,
    // dropped by a reset, returned by a failure or the close). false: the
    // device has lost it, and it is neither marked nor reported.
    virtual bool reportDone() { return true; }
};

class Backend {
public:
    virtual ~Backend() = default;
    // The devices now.
    virtual std::vector<DeviceEntry> devices() = 0;
    // Capabilities of one listed device.
    virtual WaveResult caps(const DeviceEntry& device, WaveOutCaps* caps) = 0;
    // Whether `device` plays `format` (already checked by IsPlayableFormat).
    virtual WaveResult query(const DeviceEntry& device, const TWaveFormatEx& format) = 0;
    virtual WaveResult open(const DeviceEntry& device, const TWaveFormatEx& format,
                            const SinkOptions& options, std::unique_ptr<Sink>* sink) = 0;
};

// A backend of one device that takes every playable format (null, capture).
class SingleDeviceBackend : public Backend {
public:
    explicit SingleDeviceBackend(DeviceEntry device) : device_(std::move(device)) {}
    std::vector<DeviceEntry> devices() override { return {device_}; }
    WaveResult caps(const DeviceEntry& device, WaveOutCaps* caps) override {
        caps->productName = device.productName;
        caps->formats = 0xFFF;
        caps->channels = 2;
        return WAVE_OK;
    }
    WaveResult query(const DeviceEntry&, const TWaveFormatEx&) override { return WAVE_OK; }

private:
    const DeviceEntry device_;
};

// The three backends. `pcm` empty: the default PCM and the cards; else only that PCM.
std::unique_ptr<Backend> MakeAlsaBackend(const std::string& pcm);
std::unique_ptr<Backend> MakeNullBackend();
std::unique_ptr<Backend> MakeCaptureBackend(const std::string& path);

// Shared helpers of the service and the backends.

// The formats every backend accepts (see waveOutOpen).
bool IsPlayableFormat(const TWaveFormatEx& format);
// The words of the backend's library for the open that is failing with
// WAVE_ERR_NOTOPENED on this thread (waveOutGetErrorText adds them).
void SetOpenFailureText(std::string text);
// Waits up to `timeoutMs` (-1: no limit) for `wakeFd` to turn readable.
void WaitForWake(int wakeFd, int timeoutMs);

} // namespace platform::waveout
