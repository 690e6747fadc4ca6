#pragma once
// Helpers of the wave output tests: buffers, a recorder of device reports
// and a device opened for one test.

#include "platform/WaveOut.h"
#include "support/Pcm.h"
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace wotest {

// Bytes that differ from buffer to buffer and place to place.
inline std::string Pattern(size_t len, unsigned seed) {
    std::string s(len, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// Buffers with their headers at fixed places.
class Buffers {
public:
    TWaveHdr* add(std::string bytes) {
        data_.push_back(std::move(bytes));
        headers_.emplace_back();
        TWaveHdr* h = &headers_.back();
        h->lpData = data_.back().data();
        h->dwBufferLength = static_cast<uint32_t>(data_.back().size());
        return h;
    }
    size_t size() const { return headers_.size(); }
    TWaveHdr* operator[](size_t i) { return &headers_[i]; }
    const std::string& bytes(size_t i) const { return data_[i]; }
    std::string all() const {
        std::string s;
        for (const auto& d : data_)
            s += d;
        return s;
    }

private:
    std::deque<std::string> data_;
    std::deque<TWaveHdr> headers_;
};

// Prepares and writes a header, expecting success.
inline void Queue(platform::HWAVEOUT dev, TWaveHdr* h) {
    ASSERT_EQ(platform::waveOutPrepareHeader(dev, h, sizeof *h), platform::WAVE_OK);
    ASSERT_EQ(platform::waveOutWrite(dev, h, sizeof *h), platform::WAVE_OK);
}

// Records the reports of a device; the instance data is the recorder.
class Reports {
public:
    struct Report {
        unsigned message;
        uintptr_t param1;
        std::thread::id thread;
    };

    static void Proc(platform::HWAVEOUT device, unsigned message, uintptr_t instance,
                     uintptr_t param1, uintptr_t) {
        auto* self = reinterpret_cast<Reports*>(instance);
        if (self->onReport)
            self->onReport(device, message, param1);
        std::lock_guard lock(self->m_);
        self->list_.push_back({message, param1, std::this_thread::get_id()});
        self->cv_.notify_all();
    }
    uintptr_t instance() { return reinterpret_cast<uintptr_t>(this); }

    // Waits (as a guard against a hang, not a timing check) until `count`
    // reports of `message` have come.
    bool waitFor(unsigned message, size_t count,
                 std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, limit, [&] { return countLocked(message) >= count; });
    }
    size_t count(unsigned message) const {
        std::lock_guard lock(m_);
        return countLocked(message);
    }
    std::vector<Report> list() const {
        std::lock_guard lock(m_);
        return list_;
    }
    // The headers of the done reports, in order.
    std::vector<const TWaveHdr*> done() const {
        std::lock_guard lock(m_);
        std::vector<const TWaveHdr*> d;
        for (const Report& r : list_)
            if (r.message == platform::MM_WOM_DONE)
                d.push_back(reinterpret_cast<const TWaveHdr*>(r.param1));
        return d;
    }

    // Called first in each report, on the service thread (set before the open).
    std::function<void(platform::HWAVEOUT, unsigned, uintptr_t)> onReport;

private:
    size_t countLocked(unsigned message) const {
        size_t n = 0;
        for (const Report& r : list_)
            n += r.message == message;
        return n;
    }
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<Report> list_;
};

// A device opened for a test, reporting to its own recorder; reset and
// closed at the end unless the test closed it.
class Device {
public:
    explicit Device(const TWaveFormatEx& format, int id = 0) {
        opened = platform::waveOutOpen(&handle, id, &format, &Reports::Proc, reports.instance(), 0);
    }
    ~Device() {
        if (handle) {
            platform::waveOutReset(handle);
            platform::waveOutClose(handle);
        }
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    platform::WaveResult close() {
        const platform::WaveResult r = platform::waveOutClose(handle);
        if (r == platform::WAVE_OK)
            handle = nullptr;
        return r;
    }
    operator platform::HWAVEOUT() const { return handle; }

    Reports reports;
    platform::HWAVEOUT handle = nullptr;
    platform::WaveResult opened;
};

// Position in the given unit, expecting success.
inline uint64_t Position(platform::HWAVEOUT dev,
                         platform::WaveTimeType type = platform::TIME_SAMPLES) {
    platform::WaveTime t;
    t.type = type;
    EXPECT_EQ(platform::waveOutGetPosition(dev, &t), platform::WAVE_OK);
    EXPECT_EQ(t.type, type);
    return t.value;
}

} // namespace wotest
