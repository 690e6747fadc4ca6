// The null output: one device that takes data exactly as fast as a real
// device would play it, by a monotonic clock, and throws it away.
//
// The device has no buffer of its own: it takes bytes as the clock passes
// over them, so a buffer is done when the clock reaches its end and the
// position is what the clock has consumed. The clock runs only while there is
// something to take: a pause stops it, and so does an empty queue (time
// without data is not made up later).

#include "platform/WaveOutBackend.h"

#include <algorithm>
#include <mutex>

namespace platform {

namespace {

using Nanos = std::chrono::nanoseconds;

std::mutex gClockMutex;
std::function<Nanos()>* gTestClock = nullptr; // guarded by gClockMutex

// The clock of null devices opened now.
std::function<Nanos()> NullOutputClock(bool* isTestClock) {
    std::lock_guard lock(gClockMutex);
    *isTestClock = gTestClock != nullptr;
    if (gTestClock)
        return *gTestClock;
    return [] { return std::chrono::steady_clock::now().time_since_epoch(); };
}

} // namespace

void SetNullOutputClock(std::function<Nanos()> now) {
    std::lock_guard lock(gClockMutex);
    delete gTestClock;
    gTestClock = now ? new std::function<Nanos()>(std::move(now)) : nullptr;
}

namespace waveout {

namespace {

class NullSink final : public Sink {
public:
    NullSink(const TWaveFormatEx& format, std::function<Nanos()> clock, bool testClock)
        : rate_(format.nSamplesPerSec), frameBytes_(format.nBlockAlign), clock_(std::move(clock)),
          testClock_(testClock) {}

    WaveResult write(const char*, size_t len, size_t* taken) override {
        const Nanos now = clock_();
        if (!running_) {
            running_ = true;
            since_ = now;
            takenSince_ = 0;
        }
        const uint64_t due = FramesIn(now - since_) * frameBytes_;
        const uint64_t room = due > takenSince_ ? due - takenSince_ : 0;
        *taken = static_cast<size_t>(std::min<uint64_t>(room, len));
        takenSince_ += *taken;
        total_ += *taken;
        return WAVE_OK;
    }

    void idle() override { running_ = false; }
    WaveResult pause() override {
        running_ = false;
        return WAVE_OK;
    }
    WaveResult resume() override { return WAVE_OK; }
    WaveResult reset() override {
        running_ = false;
        total_ = 0;
        return WAVE_OK;
    }
    uint64_t position() override { return total_ / frameBytes_; }

    WaveResult wait(int wakeFd, size_t pending, int) override {
        int timeoutMs = -1;
        if (pending > 0 && running_) {
            if (testClock_) {
                timeoutMs = 1;
            } else {
                // Until the clock has passed the pending bytes (at least 1 ms).
                const uint64_t frames = (pending + frameBytes_ - 1) / frameBytes_;
                timeoutMs =
                    static_cast<int>(std::clamp<uint64_t>(frames * 1000 / rate_ + 1, 1, 1000));
            }
        }
        WaitForWake(wakeFd, timeoutMs);
        return WAVE_OK;
    }

private:
    // Whole frames in a stretch of time, without overflow for long plays.
    uint64_t FramesIn(Nanos d) const {
        if (d.count() <= 0)
            return 0;
        const uint64_t ns = static_cast<uint64_t>(d.count());
        const uint64_t s = ns / 1000000000u, rest = ns % 1000000000u;
        return s * rate_ + rest * rate_ / 1000000000u;
    }

    const uint64_t rate_;
    const uint64_t frameBytes_;
    const std::function<Nanos()> clock_;
    const bool testClock_;
    bool running_ = false;
    Nanos since_{0};          // when the clock last started
    uint64_t takenSince_ = 0; // bytes taken since then
    uint64_t total_ = 0;      // bytes taken since the open or the reset
};

class NullBackend final : public SingleDeviceBackend {
public:
    NullBackend() : SingleDeviceBackend({"Null output", "null"}) {}
    WaveResult open(const DeviceEntry&, const TWaveFormatEx& format, const SinkOptions&,
                    std::unique_ptr<Sink>* sink) override {
        bool testClock = false;
        auto clock = NullOutputClock(&testClock);
        *sink = std::make_unique<NullSink>(format, std::move(clock), testClock);
        return WAVE_OK;
    }
};

} // namespace

std::unique_ptr<Backend> MakeNullBackend() {
    return std::make_unique<NullBackend>();
}

} // namespace waveout

} // namespace platform
