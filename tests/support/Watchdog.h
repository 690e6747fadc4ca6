#pragma once
// Guards against hangs in tests: a watchdog thread that ends the process
// with a message naming the test (and its last step) when the test makes no
// progress in time, and the count of the process's threads.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <thread>

// Aborts the process when no step has begun for `limit` (a test that marks
// no steps has `limit` in all): a hang would otherwise only end at the
// harness's time-out, with no word of where.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
              std::unique_lock lock(mutex_);
              for (int seen = beats_.load();;) {
                  if (done_.wait_for(lock, limit, [this] { return finished_; }))
                      return;
                  if (const int now = beats_.load(); now != seen) {
                      seen = now;
                      continue;
                  }
                  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
                  std::fprintf(stderr,
                               "watchdog: %s: no progress for %lld s; sequence %d, step \"%s\": "
                               "a deadlock or a hang\n",
                               test ? test->name() : "?", static_cast<long long>(limit.count()),
                               sequence.load(), step_.load());
                  std::fflush(stderr);
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        done_.notify_one();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // A step begins: the time allowed starts again.
    void begin(const char* what) {
        step_ = what;
        ++beats_;
    }

    std::atomic<int> sequence{0}; // shown in the message

private:
    std::atomic<const char*> step_{"start"};
    std::atomic<int> beats_{0};
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread thread_; // last: it uses the members above
};

// The threads of this process now.
inline int ThreadsOfThisProcess() {
    return int(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                             std::filesystem::directory_iterator()));
}
