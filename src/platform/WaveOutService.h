#pragma once
// Inside the waveform output service: one open device and its service
// thread. Only WaveOut*.cpp include this.
//
// The calls (WaveOut.cpp) check their arguments and the handle and then ask
// the device; the device queues written buffers, has its service thread hand
// them to the sink (the backend's, or the fault switches' wrapped around it),
// and reports what is done, in order, from that thread. WaveOutBackend.h
// sketches the service thread's loop.

#include "platform/Threads.h"
#include "platform/WaveOut.h"
#include "platform/WaveOutBackend.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace platform {

// The flags of a header, which the device and its writer share.
inline std::atomic_ref<uint32_t> HeaderFlags(TWaveHdr* h) {
    return std::atomic_ref<uint32_t>(h->dwFlags);
}

// A call carried out by the service thread for a caller.
struct Command {
    enum class Op { Pause, Restart, Reset, Position } op;
    uint64_t frames = 0; // Position: the answer
    bool done = false;   // guarded by the device's m
};

struct WaveOutDevice {
public:
    // Makes the wake-up fd; ready() says whether that worked.
    WaveOutDevice(const TWaveFormatEx& format, WaveOutProc callback, uintptr_t instance);
    ~WaveOutDevice();
    WaveOutDevice(const WaveOutDevice&) = delete;
    WaveOutDevice& operator=(const WaveOutDevice&) = delete;

    bool ready() const { return wakeFd >= 0; }
    // The opener: hands the sink to a new service thread, which reports
    // MM_WOM_OPEN first. False when no thread could be made.
    bool start(std::unique_ptr<waveout::Sink> sink);
    // The closer, never the service thread. beginClose decides the close:
    // WAVE_ERR_STILLPLAYING while buffers are not done, and from then on
    // every call but endClose is refused. endClose ends the service thread
    // (it finishes the sink and reports MM_WOM_CLOSE) and gives the sink's
    // finish() result. The handle goes out of use in between, so that the
    // last reports find it closed.
    WaveResult beginClose();
    WaveResult endClose();

    // Any thread, on a header the caller has checked. The device keeps
    // count of the prepared headers (the capture device's batches use it).
    void prepare(TWaveHdr* header);
    WaveResult unprepare(TWaveHdr* header);
    // Queues a prepared header, or refuses it: the device is closing or has
    // failed, the header is queued already, or the sink refuses it.
    WaveResult write(TWaveHdr* header);
    // Has the service thread carry out `c` (at once when called from inside
    // one of the device's own reports).
    WaveResult execute(Command& c);
    void stats(WaveOutStats* stats) const;

    const TWaveFormatEx& format() const { return format_; }

private:
    // The service thread's work.
    void run();
    size_t feed();
    void completePlayed();
    int doneDueMs() const;
    void runCommand(Command& c, bool nested);
    void complete(TWaveHdr* h);
    void fail(WaveResult why);
    std::deque<TWaveHdr*> takeQueue();

    void wake() const;
    void drainWake() const;
    void report(unsigned message, uintptr_t param1 = 0);
    // Under m: enough written buffers wait for a gathering thread to wake:
    // three quarters of the prepared ones, so that the writer still has free
    // buffers to fill while the thread wakes, or kGatherBytes.
    bool gathered() const;
    static constexpr size_t kGatherBytes = 64 * 1024;
    static constexpr int kGatherMs = 2;

    // Fixed from the open on.
    const TWaveFormatEx format_;
    const WaveOutProc callback;
    const uintptr_t instance;
    const int wakeFd; // eventfd: readable when the service thread has something to do

    // Service thread only (the sink is handed over when the thread starts;
    // a write asks it under m before the close is decided, see Sink::admit).
    std::unique_ptr<waveout::Sink> sink;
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
    // kGatherMs, so that it does not wake once for every buffer. Paced: the
    // sink holds plenty and wakes by itself before it runs low; writes wake
    // nobody.
    enum class Sleep { Awake, Idle, Gathering, Paced } sleep = Sleep::Awake;
    size_t queuedBytes = 0; // guarded by m: bytes of the buffers in `queue`
    // Headers prepared on this device; counted by the prepare calls.
    std::atomic<uint32_t> preparedCount{0};

    // Written by the service thread (failure under m), read by anyone.
    std::atomic<WaveResult> failure{WAVE_OK};
    std::atomic<uint64_t> bytesTaken{0};
    std::atomic<uint64_t> buffersDone{0};
    std::atomic<uint32_t> underruns{0};
};

} // namespace platform
