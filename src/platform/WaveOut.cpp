// The waveform output service's calls: the handles of the open devices and
// the checks of every argument; the open device (WaveOutService.cpp) does
// the work, the setting (WaveOutSetup.cpp) chooses the backend.

#include "platform/WaveOut.h"

#include "platform/WaveOutService.h"
#include "platform/WaveOutSetup.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace platform {

namespace {

using waveout::DeviceEntry;
using waveout::Output;

// The map's key is the raw pointer that callers hold as their handle, and the value is the
// service's share in the device. A handle is used only as a key until it is found here, so a stale
// or null one is answered with an error and never followed.
struct Registry {
    std::mutex m;
    std::unordered_map<WaveOutDevice*, std::shared_ptr<WaveOutDevice>> open; // guarded by m
};

// Kept to the end of the process: devices left open keep running until exit.
Registry& Devices() {
    // Only the pointer is static, so no destructor empties the map at exit. The language makes
    // this first initialisation safe when several threads arrive at once.
    static auto* registry = new Registry;
    return *registry;
}

void Register(const std::shared_ptr<WaveOutDevice>& device) {
    Registry& r = Devices();
    std::lock_guard lock(r.m);
    r.open.emplace(device.get(), device);
}

// The caller gets its own share, copied under the lock, so the device outlives the call even if
// its entry is erased meanwhile. The lock is released before the device is used, so a slow call on
// one device does not hold up lookups of others.
std::shared_ptr<WaveOutDevice> Lookup(HWAVEOUT handle) {
    Registry& r = Devices();
    std::lock_guard lock(r.m);
    auto it = r.open.find(handle);
    return it == r.open.end() ? nullptr : it->second;
}

// Drops only the registry's share. waveOutOpen and waveOutClose hold their own while calling this,
// so the device is still there when they go on.
void Unregister(HWAVEOUT handle) {
    Registry& r = Devices();
    std::lock_guard lock(r.m);
    r.open.erase(handle);
}

WaveResult Control(HWAVEOUT handle, Command::Op op) {
    auto d = Lookup(handle);
    if (!d)
        return WAVE_ERR_INVALHANDLE;
    Command c{op};
    return d->execute(c);
}

// The device and header of a header call, checked.
WaveResult CheckHeaderCall(HWAVEOUT handle, TWaveHdr* header, size_t headerSize,
                           std::shared_ptr<WaveOutDevice>* d) {
    *d = Lookup(handle);
    // The handle is judged before the header, so a call wrong in both answers
    // WAVE_ERR_INVALHANDLE.
    if (!*d)
        return WAVE_ERR_INVALHANDLE;
    // A larger size passes, which lets a caller embed the header at the start of a structure of
    // its own.
    if (!header || headerSize < sizeof(TWaveHdr))
        return WAVE_ERR_INVALPARAM;
    return WAVE_OK;
}

// The library's words for the last open of this thread that could not be made.
thread_local std::string gOpenFailureText;

} // namespace

uint32_t WaveFormatMaskBit(uint32_t samplesPerSec, uint16_t channels, uint16_t bitsPerSample) {
    // Must come first: the column below knows only two channel counts and two widths, so 24-bit
    // sound would otherwise get the bit of an 8-bit format.
    if ((channels != 1 && channels != 2) || (bitsPerSample != 8 && bitsPerSample != 16))
        return 0;
    int range;
    if (samplesPerSec >= 8000 && samplesPerSec <= 11025)
        range = 0;
    else if (samplesPerSec >= 11026 && samplesPerSec <= 22050)
        range = 1;
    else if (samplesPerSec >= 22051 && samplesPerSec <= 48000)
        range = 2;
    else
        return 0;
    const int column = (channels == 2 ? 1 : 0) + (bitsPerSample == 16 ? 2 : 0);
    // Four bits for each rate range. 44100 Hz, stereo, 16 bits: range 2, column 1 + 2 = 3, so bit
    // 11, 0x800. 11025 Hz, mono, 8 bits: range 0, column 0, so 0x1.
    return 1u << (range * 4 + column);
}

unsigned waveOutGetNumDevs() {
    return static_cast<unsigned>(waveout::CurrentOutput(true).devices.size());
}

WaveResult waveOutGetDevCaps(int deviceId, WaveOutCaps* caps) {
    if (!caps)
        return WAVE_ERR_INVALPARAM;
    Output out;
    const DeviceEntry* entry = nullptr;
    if (WaveResult r = waveout::FindDevice(deviceId, &out, &entry); r != WAVE_OK)
        return r;
    return out.backend->caps(*entry, caps);
}

WaveResult waveOutOpen(HWAVEOUT* device, int deviceId, const TWaveFormatEx* format,
                       WaveOutProc callback, uintptr_t instance, unsigned flags) {
    const bool query = (flags & WAVE_FORMAT_QUERY) != 0;
    // CALLBACK_FUNCTION is 0 and so passes unnoticed; a bit other than WAVE_FORMAT_QUERY is
    // refused. A null `device` is accepted only for a query, which never writes to it.
    if (!format || (flags & ~WAVE_FORMAT_QUERY) != 0 || (!query && !device))
        return WAVE_ERR_INVALPARAM;
    Output out;
    const DeviceEntry* entry = nullptr;
    // The device is looked up before the format is checked, so a wrong device number is reported
    // first when both are wrong.
    if (WaveResult r = waveout::FindDevice(deviceId, &out, &entry, true); r != WAVE_OK)
        return r;
    if (!waveout::IsPlayableFormat(*format))
        return WAVE_ERR_BADFORMAT;
    if (query)
        return out.backend->query(*entry, *format);

    // Owned here until start() is given it, so the early return for a device that is not ready
    // destroys the sink again.
    std::unique_ptr<waveout::Sink> sink;
    if (WaveResult r = waveout::OpenSink(*out.backend, *entry, *format, &sink); r != WAVE_OK)
        return r;
    auto d = std::make_shared<WaveOutDevice>(*format, callback, instance);
    if (!d->ready())
        return WAVE_ERR_NOMEM;
    // Known before the service thread runs: its first report may already
    // call back with the handle.
    Register(d);
    // On failure the entry made just above must go, or the registry would keep a device that never
    // started. `d` keeps the pointer valid for the erase, and *device is left unwritten.
    if (!d->start(std::move(sink))) {
        Unregister(d.get());
        return WAVE_ERR_NOMEM;
    }
    *device = d.get();
    return WAVE_OK;
}

WaveResult waveOutClose(HWAVEOUT handle) {
    auto d = Lookup(handle);
    if (!d)
        return WAVE_ERR_INVALHANDLE;
    // A refusal, such as buffers still queued, returns with the handle registered, so the caller
    // can reset the device and close again.
    if (WaveResult r = d->beginClose(); r != WAVE_OK)
        return r;
    // Past this point new lookups fail, while `d` keeps the device alive for endClose(). The
    // handle is gone even when endClose() returns an error, so a close that failed there cannot be
    // repeated.
    Unregister(handle);
    return d->endClose();
}

WaveResult waveOutPrepareHeader(HWAVEOUT handle, TWaveHdr* header, size_t headerSize) {
    std::shared_ptr<WaveOutDevice> d;
    if (WaveResult r = CheckHeaderCall(handle, header, headerSize, &d); r != WAVE_OK)
        return r;
    // An empty buffer needs no data pointer.
    if (!header->lpData && header->dwBufferLength > 0)
        return WAVE_ERR_INVALPARAM;
    d->prepare(header);
    return WAVE_OK;
}

WaveResult waveOutUnprepareHeader(HWAVEOUT handle, TWaveHdr* header, size_t headerSize) {
    std::shared_ptr<WaveOutDevice> d;
    if (WaveResult r = CheckHeaderCall(handle, header, headerSize, &d); r != WAVE_OK)
        return r;
    return d->unprepare(header);
}

WaveResult waveOutWrite(HWAVEOUT handle, TWaveHdr* header, size_t headerSize) {
    std::shared_ptr<WaveOutDevice> d;
    if (WaveResult r = CheckHeaderCall(handle, header, headerSize, &d); r != WAVE_OK)
        return r;
    // Read through WaveHeaderFlags because the header may still be queued from an earlier write,
    // with the service thread changing its flags.
    if (!(WaveHeaderFlags(header) & WHDR_PREPARED))
        return WAVE_ERR_UNPREPARED;
    // Checked again although prepare did so, since the caller may change these fields between the
    // two calls.
    if (!header->lpData && header->dwBufferLength > 0)
        return WAVE_ERR_INVALPARAM;
    return d->write(header);
}

WaveResult waveOutPause(HWAVEOUT handle) {
    return Control(handle, Command::Op::Pause);
}

WaveResult waveOutRestart(HWAVEOUT handle) {
    return Control(handle, Command::Op::Restart);
}

WaveResult waveOutReset(HWAVEOUT handle) {
    return Control(handle, Command::Op::Reset);
}

WaveResult waveOutGetPosition(HWAVEOUT handle, WaveTime* time) {
    if (!time)
        return WAVE_ERR_INVALPARAM;
    auto d = Lookup(handle);
    if (!d)
        return WAVE_ERR_INVALHANDLE;
    Command c{Command::Op::Position};
    // On an error `time` keeps both its type and its value.
    if (WaveResult r = d->execute(c); r != WAVE_OK)
        return r;
    if (time->type == TIME_SAMPLES) {
        time->value = c.frames;
    } else {
        // The type is overwritten so that a caller who asked for another unit sees that it got
        // bytes. With 16-bit stereo a frame is 4 bytes, so 44100 frames give 176400.
        time->type = TIME_BYTES;
        time->value = c.frames * d->format().nBlockAlign;
    }
    return WAVE_OK;
}

WaveResult waveOutGetStats(HWAVEOUT handle, WaveOutStats* stats) {
    if (!stats)
        return WAVE_ERR_INVALPARAM;
    auto d = Lookup(handle);
    if (!d)
        return WAVE_ERR_INVALHANDLE;
    d->stats(stats);
    return WAVE_OK;
}

WaveResult waveOutGetErrorText(WaveResult code, std::string* text) {
    if (!text)
        return WAVE_ERR_INVALPARAM;
    // Stays null when no case matches, which is how an unknown code is told apart below and `text`
    // left unchanged. A new result code needs its case here.
    const char* t = nullptr;
    switch (code) {
    case WAVE_OK:
        t = "The operation succeeded";
        break;
    case WAVE_ERR_FAILED:
        t = "The audio device reported an error";
        break;
    case WAVE_ERR_BADDEVICEID:
        t = "There is no audio device with this number";
        break;
    case WAVE_ERR_NODEVICE:
        t = "The audio device cannot be found";
        break;
    case WAVE_ERR_ALLOCATED:
        t = "The audio device is in use by another program";
        break;
    case WAVE_ERR_INVALHANDLE:
        t = "The audio device handle is not valid";
        break;
    case WAVE_ERR_NOMEM:
        t = "Not enough memory or threads for the audio device";
        break;
    case WAVE_ERR_INVALPARAM:
        t = "An argument of the audio call is missing or not valid";
        break;
    case WAVE_ERR_BADFORMAT:
        t = "The audio device cannot play this wave format";
        break;
    case WAVE_ERR_STILLPLAYING:
        t = "Buffers are still queued on the audio device";
        break;
    case WAVE_ERR_UNPREPARED:
        t = "The wave buffer has not been prepared";
        break;
    case WAVE_ERR_DEVICELOST:
        t = "The audio device failed, stopped responding or was disconnected";
        break;
    case WAVE_ERR_FILE:
        t = "The capture file cannot be written";
        break;
    case WAVE_ERR_CONFIG:
        t = "The audio output setting (SONIVUE_AUDIO or SONIVUE_AUDIO_FAULT) is not understood";
        break;
    case WAVE_ERR_INCALLBACK:
        t = "This audio call is not allowed inside the device's report";
        break;
    case WAVE_ERR_SAMEFILE:
        t = "The capture file is the file being played; it is left as it is";
        break;
    case WAVE_ERR_NOTOPENED:
        *text = "The audio device could not be opened";
        // The words are kept per thread, so they are found only when the text is asked for on the
        // thread whose open failed.
        if (!gOpenFailureText.empty())
            *text += ": " + gOpenFailureText;
        return WAVE_OK;
    }
    if (!t)
        return WAVE_ERR_INVALPARAM;
    *text = t;
    return WAVE_OK;
}

uint32_t WaveHeaderFlags(const TWaveHdr* header) {
    // The cast only satisfies HeaderFlags' parameter; nothing is written. The acquire order keeps
    // the caller's later reads of the header from moving ahead of this one.
    return HeaderFlags(const_cast<TWaveHdr*>(header)).load(std::memory_order_acquire);
}

namespace waveout {

// Must run on the thread that called waveOutOpen, because the text is thread-local. It replaces
// the earlier words.
void SetOpenFailureText(std::string text) {
    gOpenFailureText = std::move(text);
}

bool IsPlayableFormat(const TWaveFormatEx& f) {
    const bool pcm =
        f.wFormatTag == WAVE_FORMAT_PCM && (f.wBitsPerSample == 8 || f.wBitsPerSample == 16 ||
                                            f.wBitsPerSample == 24 || f.wBitsPerSample == 32);
    const bool flt = f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT && f.wBitsPerSample == 32;
    // The block size must match exactly: 2 channels of 24 bits need 2 * 24 / 8 = 6. The accepted
    // widths are whole bytes, so the division loses nothing.
    return (pcm || flt) && f.nChannels >= 1 && f.nChannels <= 32 && f.nSamplesPerSec >= 1000 &&
           f.nSamplesPerSec <= 768000 && f.nBlockAlign == f.nChannels * f.wBitsPerSample / 8;
}

} // namespace waveout

} // namespace platform
