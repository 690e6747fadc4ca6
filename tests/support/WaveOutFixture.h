#pragma once
// Helpers of the wave output tests: a source of numbered buffers, a record
// of the output's events, and the data of a captured play.

#include "audio/chain/MMWavOut.h"
#include "support/RecordedBoxes.h"
#include "support/Riff.h"
#include "support/TempDir.h"
#include "support/WaveOutDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace wavetest {

using namespace std::chrono_literals;

// A source that delivers `count` full buffers of bytes that differ from
// buffer to buffer, then says the data has ended. Optionally one load waits
// for the test (blockAt), and one load promises more data but gives none
// (emptyAt).
class CountedSource : public TMMDSPComponent {
public:
    explicit CountedSource(const TWaveFormatEx& format, int count) : count_(count) {
        SetWaveFormat(&format);
    }
    bool PublishesProperty(std::string_view p) const override { return p == "Output"; }

    void BufferLoad(PWaveHdr h, bool& more) override {
        const int k = loads++;
        if (k == blockAt) {
            entered.Set();
            release.Wait();
        }
        if (k >= count_ || k == emptyAt) {
            h->dwBytesRecorded = 0;
            more = k < count_;
            return;
        }
        const std::string bytes = wotest::Pattern(h->dwBufferLength, unsigned(k));
        std::memcpy(h->lpData, bytes.data(), bytes.size());
        h->dwBytesRecorded = h->dwBufferLength;
        more = k + 1 < count_;
        std::lock_guard lock(m_);
        delivered_ += bytes;
    }

    std::string delivered() const {
        std::lock_guard lock(m_);
        return delivered_;
    }

    std::atomic<int> loads{0};
    int blockAt = -1; // set before the play
    int emptyAt = -1; // set before the play
    platform::Event entered{platform::Event::Mode::ManualReset};
    platform::Event release{platform::Event::Mode::ManualReset};

private:
    const int count_;
    mutable std::mutex m_;
    std::string delivered_; // guarded by m_
};

// What the output told, and where.
struct Events {
    Events() = default;
    explicit Events(TMMWaveOut& out) { attach(out); }
    void attach(TMMWaveOut& out) {
        out.OnError = [this](TMMPersistent*) { note("error", error); };
        out.OnOpen = [this](TMMPersistent*) { note("open", open); };
        out.OnStart = [this](TMMPersistent*) { note("start", start); };
        out.OnPause = [this](TMMPersistent*) { note("pause", pause); };
        out.OnRestart = [this](TMMPersistent*) { note("restart", restart); };
        out.OnStop = [this](TMMPersistent*) {
            stopInMainThread = stopInMainThread && IsMainThread();
            note("stop", stop);
        };
        out.OnClose = [this](TMMPersistent*) { note("close", close); };
        out.OnLooping = [this](TMMPersistent*) { ++looping; };
        out.OnBufferFilled = [this](TMMDSPComponent*, PWaveHdr) { ++filled; };
        out.OnBufferReady = [this](TMMDSPComponent*, PWaveHdr) { ++ready; };
    }
    void note(const char* what, std::atomic<int>& counter) {
        ++counter;
        std::lock_guard lock(m);
        order.push_back(what);
    }
    std::vector<std::string> log() const {
        std::lock_guard lock(m);
        return order;
    }

    std::atomic<int> error{0}, open{0}, start{0}, pause{0}, restart{0}, stop{0}, close{0};
    std::atomic<int> looping{0}, filled{0}, ready{0};
    std::atomic<bool> stopInMainThread{true};
    mutable std::mutex m;
    std::vector<std::string> order; // guarded by m
};

// Handles the output's messages until `done` holds; false when `limit`
// passed first (a guard against a hang, not a timing check).
template <class Pred>
bool PumpUntil(TMMWaveOut& out, Pred done, std::chrono::seconds limit = 60s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        out.ProcessMessages(5ms);
    }
    return true;
}

// The data chunk of a WAV file, or "<no data chunk>".
inline std::string WavData(const std::string& path) {
    return riff::DataOf(ReadFileBytes(path)).value_or("<no data chunk>");
}

} // namespace wavetest
