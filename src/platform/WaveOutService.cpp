// The service thread of an open device: hands the written buffers to the
// sink in order, carries out the callers' commands, and reports what is done.

#include "platform/WaveOutService.h"

#include <algorithm>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {

WaveOutDevice::WaveOutDevice(const TWaveFormatEx& format, WaveOutProc callback, uintptr_t instance)
    : format_(format), callback(callback), instance(instance),
      wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WaveOutDevice::~WaveOutDevice() {
    if (wakeFd >= 0)
        ::close(wakeFd);
}

// --- what the calls ask ---

bool WaveOutDevice::start(std::unique_ptr<waveout::Sink> s) {
    sink = std::move(s);
    return thread.Start([this] { run(); });
}

WaveResult WaveOutDevice::beginClose() {
    if (thread.IsCurrent())
        return WAVE_ERR_INCALLBACK;
    std::lock_guard lock(m);
    if (quitting)
        return WAVE_ERR_INVALHANDLE;
    if (!queue.empty() || !inDevice.empty())
        return WAVE_ERR_STILLPLAYING;
    quitting = true;
    return WAVE_OK;
}

WaveResult WaveOutDevice::endClose() {
    wake();
    thread.Join();
    return closeResult;
}

void WaveOutDevice::prepare(TWaveHdr* header) {
    if (!(HeaderFlags(header).fetch_or(WHDR_PREPARED) & WHDR_PREPARED))
        ++preparedCount;
}

WaveResult WaveOutDevice::unprepare(TWaveHdr* header) {
    std::lock_guard lock(m);
    if (header->reserved != 0)
        return WAVE_ERR_STILLPLAYING;
    if ((HeaderFlags(header).fetch_and(~WHDR_PREPARED) & WHDR_PREPARED) && preparedCount > 0)
        --preparedCount;
    return WAVE_OK;
}

WaveResult WaveOutDevice::write(TWaveHdr* header) {
    bool wakeThread = false;
    {
        std::lock_guard lock(m);
        if (quitting)
            return WAVE_ERR_INVALHANDLE;
        if (WaveResult f = failure; f != WAVE_OK)
            return f;
        if (header->reserved != 0)
            return WAVE_ERR_STILLPLAYING;
        if (WaveResult r = sink->admit(); r != WAVE_OK)
            return r;
        HeaderFlags(header).fetch_and(~WHDR_DONE);
        header->reserved = reinterpret_cast<uintptr_t>(this);
        queue.push_back(header);
        queuedBytes += header->dwBufferLength;
        // Only a sleeping service thread needs the wake: a busy one looks at
        // the queue again before it sleeps.
        wakeThread = (sleep == Sleep::Idle || (sleep == Sleep::Gathering && gathered())) &&
                     !thread.IsCurrent();
        if (wakeThread)
            sleep = Sleep::Awake;
    }
    if (wakeThread)
        wake();
    return WAVE_OK;
}

WaveResult WaveOutDevice::execute(Command& c) {
    if (thread.IsCurrent()) {
        runCommand(c, true);
        return WAVE_OK;
    }
    std::unique_lock lock(m);
    if (quitting)
        return WAVE_ERR_INVALHANDLE;
    commands.push_back(&c);
    wake();
    commandDone.wait(lock, [&] { return c.done; });
    return WAVE_OK;
}

void WaveOutDevice::stats(WaveOutStats* s) const {
    s->bytesTaken = bytesTaken;
    s->buffersDone = buffersDone;
    s->underruns = underruns;
    s->failure = failure;
}

// --- the service thread ---

void WaveOutDevice::wake() const {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
}

void WaveOutDevice::drainWake() const {
    uint64_t count;
    [[maybe_unused]] ssize_t n = ::read(wakeFd, &count, sizeof count);
}

bool WaveOutDevice::gathered() const {
    return queue.size() >= std::max<uint32_t>(1, preparedCount * 3 / 4) ||
           queuedBytes >= kGatherBytes;
}

void WaveOutDevice::report(unsigned message, uintptr_t param1) {
    if (callback)
        callback(this, message, instance, param1, 0);
}

void WaveOutDevice::run() {
    SetCurrentThreadName("wave-device");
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
            sleep = gather ? Sleep::Gathering : sink->wakeForWrites() ? Sleep::Idle : Sleep::Paced;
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
            inDevice.push_back({h, takenSinceReset / format_.nBlockAlign});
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
    return static_cast<int>(std::min<uint64_t>(frames * 1000 / format_.nSamplesPerSec + 1, 200));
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
    if (!sink->reportDone())
        return; // a device that lost it
    HeaderFlags(h).fetch_or(WHDR_DONE, std::memory_order_release);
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

namespace waveout {

void WaitForWake(int wakeFd, int timeoutMs) {
    pollfd p{wakeFd, POLLIN, 0};
    ::poll(&p, 1, timeoutMs);
}

} // namespace waveout

} // namespace platform
