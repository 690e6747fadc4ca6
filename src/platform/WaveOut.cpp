// The waveform output service: handles, the queue of each open device, its
// service thread and reports; the backend is chosen by SONIVUE_AUDIO.

#include "platform/WaveOut.h"

#include "platform/Threads.h"
#include "platform/WaveOutBackend.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <limits>
#include <mutex>
#include <poll.h>
#include <string_view>
#include <sys/eventfd.h>
#include <unistd.h>
#include <unordered_map>

namespace platform {

namespace {

using waveout::Backend;
using waveout::DeviceEntry;
using waveout::Sink;

constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

// The switches of SONIVUE_AUDIO_FAULT.
struct Faults {
    bool failOpen = false;
    uint64_t writeLimit = kNoLimit; // accepted writes before writes fail
    uint64_t doneLimit = kNoLimit;  // done reports before buffers are swallowed
    uint64_t lostAfter = kNoLimit;  // done reports before the device fails
    bool holdToPause = false;
};

bool ParseCount(std::string_view text, uint64_t* value) {
    if (text.empty())
        return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return ec == std::errc() && end == text.data() + text.size();
}

bool ParseFaults(std::string_view text, Faults* faults) {
    while (!text.empty()) {
        const size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        const size_t colon = item.find(':');
        const std::string_view key = item.substr(0, colon);
        const std::string_view arg =
            colon == std::string_view::npos ? std::string_view() : item.substr(colon + 1);
        const bool hasArg = colon != std::string_view::npos;
        if (item.empty())
            continue;
        if (key == "open" && !hasArg)
            faults->failOpen = true;
        else if (key == "nopause" && !hasArg)
            faults->holdToPause = true;
        else if (key == "write" && ParseCount(arg, &faults->writeLimit))
            continue;
        else if (key == "done" && ParseCount(arg, &faults->doneLimit))
            continue;
        else if (key == "lost" && ParseCount(arg, &faults->lostAfter))
            continue;
        else
            return false;
    }
    return true;
}

// --- the output SONIVUE_AUDIO names ---

struct Output {
    std::shared_ptr<Backend> backend; // null when the setting is not understood
    std::vector<DeviceEntry> devices;
    std::string error;
};

std::string SettingNow() {
    const char* value = std::getenv("SONIVUE_AUDIO");
    return value && *value ? value : "default";
}

Output MakeOutput(const std::string& setting) {
    Output out;
    auto rest = [&](std::string_view prefix) { return setting.substr(prefix.size()); };
    if (setting == "default")
        out.backend = waveout::MakeAlsaBackend("");
    else if (setting.starts_with("alsa:") && setting.size() > 5)
        out.backend = waveout::MakeAlsaBackend(rest("alsa:"));
    else if (setting == "null")
        out.backend = waveout::MakeNullBackend();
    else if (setting.starts_with("capture:") && setting.size() > 8)
        out.backend = waveout::MakeCaptureBackend(rest("capture:"));
    else
        out.error = "SONIVUE_AUDIO=\"" + setting +
                    "\" names no audio output; use default, alsa:NAME, null or capture:PATH";
    return out;
}

// The output for the current setting. The device list is made the first
// time and again when `relist`. Backends keep no changing state, so they are
// called outside the lock.
Output CurrentOutput(bool relist) {
    static std::mutex m;
    static auto* current = new Output;      // guarded by m; kept to the end of the process
    static auto* setting = new std::string; // guarded by m
    static bool listed = false;             // guarded by m

    const std::string now = SettingNow();
    std::shared_ptr<Backend> backend;
    {
        std::lock_guard lock(m);
        if (*setting != now) {
            *current = MakeOutput(now);
            *setting = now;
            listed = false;
        }
        if ((listed && !relist) || !current->backend)
            return *current;
        backend = current->backend;
    }
    std::vector<DeviceEntry> devices = backend->devices();
    std::lock_guard lock(m);
    if (current->backend == backend) {
        current->devices = devices;
        listed = true;
    }
    Output out;
    out.backend = backend;
    out.devices = std::move(devices);
    return out;
}

// The output now and the entry of device `deviceId` in it.
WaveResult FindDevice(int deviceId, Output* out, const DeviceEntry** entry) {
    *out = CurrentOutput(false);
    if (!out->backend)
        return WAVE_ERR_CONFIG;
    if (deviceId == WAVE_MAPPER)
        deviceId = 0;
    if (deviceId < 0 || static_cast<size_t>(deviceId) >= out->devices.size())
        return WAVE_ERR_BADDEVICEID;
    *entry = &out->devices[static_cast<size_t>(deviceId)];
    return WAVE_OK;
}

std::atomic_ref<uint32_t> Flags(TWaveHdr* h) {
    return std::atomic_ref<uint32_t>(h->dwFlags);
}

} // namespace

// --- an open device ---

// A call carried out by the service thread for a caller.
struct Command {
    enum class Op { Pause, Restart, Reset, Position } op;
    uint64_t frames = 0; // Position: the answer
    bool done = false;   // guarded by the device's m
};

struct WaveOutDevice {
    ~WaveOutDevice() {
        if (wakeFd >= 0)
            ::close(wakeFd);
    }

    // Fixed from the open on.
    TWaveFormatEx format{};
    WaveOutProc callback = nullptr;
    uintptr_t instance = 0;
    Faults faults;
    int wakeFd = -1; // eventfd: readable when the service thread has something to do

    // Service thread only (the sink is handed over when the thread starts).
    std::unique_ptr<Sink> sink;
    size_t frontTaken = 0;        // bytes of queue.front() handed over
    uint64_t takenSinceReset = 0; // bytes handed over since the open or the last reset
    uint64_t playedFrames = 0;    // the sink's position at the last look
    bool paused = false;
    uint64_t lastFrames = 0;          // position when the device failed
    WaveResult closeResult = WAVE_OK; // read by the closer after the join

    // Started by the opener, joined by the closer.
    Thread thread;

    mutable std::mutex m;
    std::condition_variable commandDone;
    // Written buffers that are not done, in order: first those handed over
    // whole (with the frame at which each ends), then those still to hand over.
    struct Taken {
        TWaveHdr* header;
        uint64_t endFrame;
    };
    std::deque<Taken> inDevice;    // guarded by m
    std::deque<TWaveHdr*> queue;   // guarded by m; front is being handed over
    std::deque<Command*> commands; // guarded by m
    bool quitting = false;         // guarded by m
    // Guarded by m: whether the service thread sleeps (or is about to) and
    // which writes wake it. Idle: it found nothing to hand over; any write
    // wakes it. Gathering: an unpaced device has just taken what there was;
    // the thread wakes when enough has gathered (gathered()) or after
    // kGatherMs, so that it does not wake once for every buffer.
    enum class Sleep { Awake, Idle, Gathering } sleep = Sleep::Awake;
    size_t queuedBytes = 0; // guarded by m: bytes of the buffers in `queue`
    uint64_t writes = 0;    // guarded by m: accepted writes
    // Headers prepared on this device; counted by the prepare calls.
    std::atomic<uint32_t> prepared{0};

    // Written by the service thread (failure under m), read by anyone.
    std::atomic<WaveResult> failure{WAVE_OK};
    std::atomic<uint64_t> bytesTaken{0};
    std::atomic<uint64_t> buffersDone{0};
    std::atomic<uint32_t> underruns{0};

    void wake() const {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
    }
    void drainWake() const {
        uint64_t count;
        [[maybe_unused]] ssize_t n = ::read(wakeFd, &count, sizeof count);
    }
    // Under m: enough written buffers wait for a gathering thread to wake:
    // three quarters of the prepared ones, so that the writer still has free
    // buffers to fill while the thread wakes, or kGatherBytes.
    bool gathered() const {
        return queue.size() >= std::max<uint32_t>(1, prepared * 3 / 4) ||
               queuedBytes >= kGatherBytes;
    }
    static constexpr size_t kGatherBytes = 64 * 1024;
    static constexpr int kGatherMs = 2;

    void report(unsigned message, uintptr_t param1 = 0) {
        if (callback)
            callback(this, message, instance, param1, 0);
    }

    // The service thread's work.
    void run();
    size_t feed();
    void completePlayed();
    int doneDueMs() const;
    void runCommand(Command& c, bool nested);
    void complete(TWaveHdr* h);
    void fail(WaveResult why);
    std::deque<TWaveHdr*> takeQueue();
};

namespace {

struct Registry {
    std::mutex m;
    std::unordered_map<WaveOutDevice*, std::shared_ptr<WaveOutDevice>> open; // guarded by m
};

// Kept to the end of the process: devices left open keep running until exit.
Registry& Devices() {
    static auto* registry = new Registry;
    return *registry;
}

std::shared_ptr<WaveOutDevice> Lookup(HWAVEOUT handle) {
    Registry& r = Devices();
    std::lock_guard lock(r.m);
    auto it = r.open.find(handle);
    return it == r.open.end() ? nullptr : it->second;
}

void Unregister(HWAVEOUT handle) {
    Registry& r = Devices();
    std::lock_guard lock(r.m);
    r.open.erase(handle);
}

// Has the service thread carry out `c`, or does it here when called from
// inside one of the device's own reports.
WaveResult Execute(WaveOutDevice& d, Command& c) {
    if (d.thread.IsCurrent()) {
        d.runCommand(c, true);
        return WAVE_OK;
    }
    std::unique_lock lock(d.m);
    if (d.quitting)
        return WAVE_ERR_INVALHANDLE;
    d.commands.push_back(&c);
    d.wake();
    d.commandDone.wait(lock, [&] { return c.done; });
    return WAVE_OK;
}

WaveResult Control(HWAVEOUT handle, Command::Op op, uint64_t* frames = nullptr) {
    auto d = Lookup(handle);
    if (!d)
        return WAVE_ERR_INVALHANDLE;
    Command c{op};
    const WaveResult r = Execute(*d, c);
    if (frames)
        *frames = c.frames;
    return r;
}

} // namespace

void WaveOutDevice::run() {
    SetCurrentThreadPriority(ThreadPriority::AboveNormal);
    report(MM_WOM_OPEN);
    for (;;) {
        Command* c = nullptr;
        {
            std::lock_guard lock(m);
            if (!commands.empty()) {
                c = commands.front();
                commands.pop_front();
            } else if (quitting) {
                break;
            }
        }
        if (c) {
            runCommand(*c, false);
            std::lock_guard lock(m);
            c->done = true;
            commandDone.notify_all();
            continue;
        }
        const uint64_t takenBefore = bytesTaken;
        const size_t pending = feed();
        const bool gather = sink->unpaced() && bytesTaken != takenBefore;
        {
            std::lock_guard lock(m);
            if (!commands.empty() || quitting)
                continue;
            // A buffer written after the hand-over found the queue empty
            // woke nobody: hand it over first.
            if (pending == 0 && !queue.empty() && !paused && failure == WAVE_OK &&
                (!gather || gathered()))
                continue;
            sleep = gather ? Sleep::Gathering : Sleep::Idle;
        }
        const WaveResult waited = sink->wait(wakeFd, pending, gather ? kGatherMs : doneDueMs());
        {
            std::lock_guard lock(m);
            sleep = Sleep::Awake;
        }
        drainWake();
        if (waited != WAVE_OK)
            fail(waited);
    }
    // Buffers written while the close was decided are done now.
    for (TWaveHdr* h : takeQueue())
        complete(h);
    closeResult = sink->finish();
    sink.reset();
    if (closeResult != WAVE_OK)
        report(MM_WOM_ERROR, closeResult);
    report(MM_WOM_CLOSE);
}

// Hands queued bytes to the sink until it has no room or nothing is queued,
// and reports what has been played; returns the bytes of the buffer being
// handed over that are still to go.
size_t WaveOutDevice::feed() {
    size_t pending = 0;
    for (;;) {
        TWaveHdr* h = nullptr;
        bool empty = false;
        {
            std::lock_guard lock(m);
            empty = queue.empty();
            if (!empty)
                h = queue.front();
        }
        if (paused || failure != WAVE_OK || empty) {
            if (empty && !paused && failure == WAVE_OK)
                sink->idle();
            break;
        }
        if (buffersDone >= faults.lostAfter) {
            fail(WAVE_ERR_DEVICELOST);
            continue;
        }
        const size_t len = h->dwBufferLength;
        if (frontTaken < len) {
            size_t taken = 0;
            const WaveResult r = sink->write(h->lpData + frontTaken, len - frontTaken, &taken);
            underruns = sink->underruns();
            if (r != WAVE_OK) {
                fail(r);
                continue;
            }
            frontTaken += taken;
            takenSinceReset += taken;
            bytesTaken += taken;
            if (frontTaken < len) {
                pending = len - frontTaken;
                break;
            }
        }
        frontTaken = 0;
        {
            // A partial last frame is played with the next buffer's bytes;
            // this buffer ends with its last whole frame.
            std::lock_guard lock(m);
            queue.pop_front();
            queuedBytes -= len;
            inDevice.push_back({h, takenSinceReset / format.nBlockAlign});
        }
        completePlayed();
    }
    completePlayed();
    return pending;
}

// Reports the buffers handed over whole that the device has played.
void WaveOutDevice::completePlayed() {
    if (failure != WAVE_OK)
        return;
    {
        std::lock_guard lock(m);
        if (inDevice.empty())
            return;
    }
    playedFrames = sink->position();
    for (;;) {
        TWaveHdr* h = nullptr;
        {
            std::lock_guard lock(m);
            if (inDevice.empty() || inDevice.front().endFrame > playedFrames)
                return;
            h = inDevice.front().header;
            inDevice.pop_front();
            h->reserved = 0;
        }
        complete(h);
    }
}

// How long until the oldest buffer handed over whole should have been
// played, in ms; -1 when no such buffer waits (or nothing plays).
int WaveOutDevice::doneDueMs() const {
    if (paused || failure != WAVE_OK)
        return -1;
    uint64_t end;
    {
        std::lock_guard lock(m);
        if (inDevice.empty())
            return -1;
        end = inDevice.front().endFrame;
    }
    const uint64_t frames = end > playedFrames ? end - playedFrames : 0;
    return static_cast<int>(std::min<uint64_t>(frames * 1000 / format.nSamplesPerSec + 1, 200));
}

void WaveOutDevice::runCommand(Command& c, bool nested) {
    // A report's own call runs at once, without handing over more data, so
    // that reports do not nest more than the call itself makes them.
    const bool failed = failure != WAVE_OK;
    switch (c.op) {
    case Command::Op::Pause:
        if (!nested)
            feed();
        if (!paused) {
            paused = true;
            if (!failed) {
                if (WaveResult r = sink->pause(); r != WAVE_OK)
                    fail(r);
            }
        }
        break;
    case Command::Op::Restart:
        if (paused) {
            paused = false;
            if (!failed) {
                if (WaveResult r = sink->resume(); r != WAVE_OK)
                    fail(r);
            }
        }
        break;
    case Command::Op::Reset: {
        std::deque<TWaveHdr*> dropped = takeQueue();
        lastFrames = 0;
        takenSinceReset = 0;
        playedFrames = 0;
        if (!failed) {
            if (WaveResult r = sink->reset(); r != WAVE_OK)
                fail(r);
        }
        for (TWaveHdr* h : dropped)
            complete(h);
        break;
    }
    case Command::Op::Position:
        if (!nested)
            feed();
        c.frames = failure != WAVE_OK ? lastFrames : (playedFrames = sink->position());
        break;
    }
}

// Takes every buffer that is not done, in order.
std::deque<TWaveHdr*> WaveOutDevice::takeQueue() {
    std::deque<TWaveHdr*> taken;
    {
        std::lock_guard lock(m);
        for (const Taken& t : inDevice)
            taken.push_back(t.header);
        taken.insert(taken.end(), queue.begin(), queue.end());
        inDevice.clear();
        queue.clear();
        queuedBytes = 0;
        for (TWaveHdr* h : taken)
            h->reserved = 0;
    }
    frontTaken = 0;
    return taken;
}

void WaveOutDevice::complete(TWaveHdr* h) {
    if (buffersDone >= faults.doneLimit)
        return; // a driver that lost it
    Flags(h).fetch_or(WHDR_DONE, std::memory_order_release);
    ++buffersDone;
    report(MM_WOM_DONE, reinterpret_cast<uintptr_t>(h));
}

void WaveOutDevice::fail(WaveResult why) {
    if (failure != WAVE_OK)
        return;
    lastFrames = sink->position();
    {
        // Under the lock, so that a write either sees the failure or is
        // returned with the rest.
        std::lock_guard lock(m);
        failure = why;
    }
    std::deque<TWaveHdr*> returned = takeQueue();
    report(MM_WOM_ERROR, why);
    for (TWaveHdr* h : returned)
        complete(h);
}

// --- the calls ---

uint32_t WaveFormatMaskBit(uint32_t samplesPerSec, uint16_t channels, uint16_t bitsPerSample) {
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
    return 1u << (range * 4 + column);
}

unsigned waveOutGetNumDevs() {
    return static_cast<unsigned>(CurrentOutput(true).devices.size());
}

WaveResult waveOutGetDevCaps(int deviceId, WaveOutCaps* caps) {
    if (!caps)
        return WAVE_ERR_INVALPARAM;
    Output out;
    const DeviceEntry* entry = nullptr;
    if (WaveResult r = FindDevice(deviceId, &out, &entry); r != WAVE_OK)
        return r;
    return out.backend->caps(*entry, caps);
}

WaveResult waveOutOpen(HWAVEOUT* device, int deviceId, const TWaveFormatEx* format,
                       WaveOutProc callback, uintptr_t instance, unsigned flags) {
    const bool query = (flags & WAVE_FORMAT_QUERY) != 0;
    if (!format || (flags & ~WAVE_FORMAT_QUERY) != 0 || (!query && !device))
        return WAVE_ERR_INVALPARAM;
    Output out;
    const DeviceEntry* entry = nullptr;
    if (WaveResult r = FindDevice(deviceId, &out, &entry); r != WAVE_OK)
        return r;
    if (!waveout::IsPlayableFormat(*format))
        return WAVE_ERR_BADFORMAT;
    if (query)
        return out.backend->query(*entry, *format);

    Faults faults;
    const char* faultText = std::getenv("SONIVUE_AUDIO_FAULT");
    if (faultText && !ParseFaults(faultText, &faults))
        return WAVE_ERR_CONFIG;
    if (faults.failOpen)
        return WAVE_ERR_FAILED;

    auto d = std::make_shared<WaveOutDevice>();
    d->format = *format;
    d->callback = callback;
    d->instance = instance;
    d->faults = faults;
    d->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (d->wakeFd < 0)
        return WAVE_ERR_NOMEM;
    waveout::SinkOptions options;
    options.holdToPause = faults.holdToPause;
    if (WaveResult r = out.backend->open(*entry, *format, options, &d->sink); r != WAVE_OK)
        return r;

    WaveOutDevice* handle = d.get();
    {
        Registry& reg = Devices();
        std::lock_guard lock(reg.m);
        reg.open.emplace(handle, d);
    }
    if (!d->thread.Start([handle] { handle->run(); })) {
        Unregister(handle);
        return WAVE_ERR_NOMEM;
    }
    *device = handle;
    return WAVE_OK;
}

WaveResult waveOutClose(HWAVEOUT handle) {
    auto d = Lookup(handle);
    if (!d)
        return WAVE_ERR_INVALHANDLE;
    if (d->thread.IsCurrent())
        return WAVE_ERR_INCALLBACK;
    {
        std::lock_guard lock(d->m);
        if (d->quitting)
            return WAVE_ERR_INVALHANDLE;
        if (!d->queue.empty() || !d->inDevice.empty())
            return WAVE_ERR_STILLPLAYING;
        d->quitting = true;
    }
    Unregister(handle);
    d->wake();
    d->thread.Join();
    return d->closeResult;
}

namespace {

// The device and header of a header call, checked.
WaveResult CheckHeaderCall(HWAVEOUT handle, TWaveHdr* header, size_t headerSize,
                           std::shared_ptr<WaveOutDevice>* d) {
    *d = Lookup(handle);
    if (!*d)
        return WAVE_ERR_INVALHANDLE;
    if (!header || headerSize < sizeof(TWaveHdr))
        return WAVE_ERR_INVALPARAM;
    return WAVE_OK;
}

} // namespace

WaveResult waveOutPrepareHeader(HWAVEOUT handle, TWaveHdr* header, size_t headerSize) {
    std::shared_ptr<WaveOutDevice> d;
    if (WaveResult r = CheckHeaderCall(handle, header, headerSize, &d); r != WAVE_OK)
        return r;
    if (!header->lpData && header->dwBufferLength > 0)
        return WAVE_ERR_INVALPARAM;
    if (!(Flags(header).fetch_or(WHDR_PREPARED) & WHDR_PREPARED))
        ++d->prepared;
    return WAVE_OK;
}

WaveResult waveOutUnprepareHeader(HWAVEOUT handle, TWaveHdr* header, size_t headerSize) {
    std::shared_ptr<WaveOutDevice> d;
    if (WaveResult r = CheckHeaderCall(handle, header, headerSize, &d); r != WAVE_OK)
        return r;
    std::lock_guard lock(d->m);
    if (header->reserved != 0)
        return WAVE_ERR_STILLPLAYING;
    if ((Flags(header).fetch_and(~WHDR_PREPARED) & WHDR_PREPARED) && d->prepared > 0)
        --d->prepared;
    return WAVE_OK;
}

WaveResult waveOutWrite(HWAVEOUT handle, TWaveHdr* header, size_t headerSize) {
    std::shared_ptr<WaveOutDevice> d;
    if (WaveResult r = CheckHeaderCall(handle, header, headerSize, &d); r != WAVE_OK)
        return r;
    if (!(WaveHeaderFlags(header) & WHDR_PREPARED))
        return WAVE_ERR_UNPREPARED;
    if (!header->lpData && header->dwBufferLength > 0)
        return WAVE_ERR_INVALPARAM;
    bool wake = false;
    {
        std::lock_guard lock(d->m);
        if (d->quitting)
            return WAVE_ERR_INVALHANDLE;
        if (WaveResult f = d->failure; f != WAVE_OK)
            return f;
        if (header->reserved != 0)
            return WAVE_ERR_STILLPLAYING;
        if (d->writes >= d->faults.writeLimit)
            return WAVE_ERR_FAILED;
        ++d->writes;
        Flags(header).fetch_and(~WHDR_DONE);
        header->reserved = reinterpret_cast<uintptr_t>(d.get());
        d->queue.push_back(header);
        d->queuedBytes += header->dwBufferLength;
        // Only a sleeping service thread needs the wake: a busy one looks at
        // the queue again before it sleeps.
        using Sleep = WaveOutDevice::Sleep;
        wake = (d->sleep == Sleep::Idle || (d->sleep == Sleep::Gathering && d->gathered())) &&
               !d->thread.IsCurrent();
        if (wake)
            d->sleep = Sleep::Awake;
    }
    if (wake)
        d->wake();
    return WAVE_OK;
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
    if (WaveResult r = Execute(*d, c); r != WAVE_OK)
        return r;
    if (time->type == TIME_SAMPLES) {
        time->value = c.frames;
    } else {
        time->type = TIME_BYTES;
        time->value = c.frames * d->format.nBlockAlign;
    }
    return WAVE_OK;
}

WaveResult waveOutGetStats(HWAVEOUT handle, WaveOutStats* stats) {
    if (!stats)
        return WAVE_ERR_INVALPARAM;
    auto d = Lookup(handle);
    if (!d)
        return WAVE_ERR_INVALHANDLE;
    stats->bytesTaken = d->bytesTaken;
    stats->buffersDone = d->buffersDone;
    stats->underruns = d->underruns;
    stats->failure = d->failure;
    return WAVE_OK;
}

WaveResult waveOutGetErrorText(WaveResult code, std::string* text) {
    if (!text)
        return WAVE_ERR_INVALPARAM;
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
    }
    if (!t)
        return WAVE_ERR_INVALPARAM;
    *text = t;
    return WAVE_OK;
}

uint32_t WaveHeaderFlags(const TWaveHdr* header) {
    return Flags(const_cast<TWaveHdr*>(header)).load(std::memory_order_acquire);
}

std::string WaveOutSetupError() {
    return CurrentOutput(false).error;
}

// --- helpers shared with the backends ---

namespace {
std::mutex gClockMutex;
std::function<std::chrono::nanoseconds()>* gTestClock = nullptr; // guarded by gClockMutex
} // namespace

void SetNullOutputClock(std::function<std::chrono::nanoseconds()> now) {
    std::lock_guard lock(gClockMutex);
    delete gTestClock;
    gTestClock = now ? new std::function<std::chrono::nanoseconds()>(std::move(now)) : nullptr;
}

namespace waveout {

std::function<std::chrono::nanoseconds()> NullOutputClock(bool* isTestClock) {
    std::lock_guard lock(gClockMutex);
    *isTestClock = gTestClock != nullptr;
    if (gTestClock)
        return *gTestClock;
    return [] { return std::chrono::steady_clock::now().time_since_epoch(); };
}

bool IsPlayableFormat(const TWaveFormatEx& f) {
    const bool pcm =
        f.wFormatTag == WAVE_FORMAT_PCM && (f.wBitsPerSample == 8 || f.wBitsPerSample == 16 ||
                                            f.wBitsPerSample == 24 || f.wBitsPerSample == 32);
    const bool flt = f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT && f.wBitsPerSample == 32;
    return (pcm || flt) && f.nChannels >= 1 && f.nChannels <= 32 && f.nSamplesPerSec >= 1000 &&
           f.nSamplesPerSec <= 768000 && f.nBlockAlign == f.nChannels * f.wBitsPerSample / 8;
}

void WaitForWake(int wakeFd, int timeoutMs) {
    pollfd p{wakeFd, POLLIN, 0};
    ::poll(&p, 1, timeoutMs);
}

} // namespace waveout

} // namespace platform
