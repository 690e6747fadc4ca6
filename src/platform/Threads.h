#pragma once
// Threads and their hand-shakes: events, a lock, a thread with a raised
// priority, and a thread's message queue with a wait for either of two events
// or a message.
//
// Small types over the C++ standard library. Every operation may be called
// from any thread unless its comment says otherwise; none of them throws
// except on exhausted memory.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

// A wait without a time limit.
inline constexpr std::chrono::milliseconds kInfinite = std::chrono::milliseconds::max();

namespace detail {
// One multi-object wait in progress; events and queues kick it when they change.
struct Waiter {
    std::mutex m;
    std::condition_variable cv;
    bool kicked = false; // guarded by m
    void kick();
};

// The list of multi-object waits attached to an event or a queue. Guarded by
// the owner's mutex.
class Waiters {
public:
    void add(Waiter* w) { list_.push_back(w); }
    void remove(Waiter* w);
    void kickAll() const;

private:
    std::vector<Waiter*> list_;
};
} // namespace detail

class Event;
class MessageQueue;

// What ended WaitForEventsOrMessage.
enum class WaitResult { First, Second, Message, Timeout };

// Waits until `first` or `second` is set or `queue` holds a message, for up
// to `timeout`. When several hold at once, `first` wins over `second` and
// both over a message. The event that ends the wait is taken as by its own
// Wait() (an auto-reset event clears); a message stays in the queue for Peek().
WaitResult WaitForEventsOrMessage(Event& first, Event& second, MessageQueue& queue,
                                  std::chrono::milliseconds timeout = kInfinite);

// An event: a flag that threads wait for.
//
// An auto-reset event releases one wait per Set() and clears itself then (a
// Set() with nobody waiting stays set until the next wait takes it); a
// manual-reset event stays set, releasing every wait, until Reset().
class Event {
public:
    enum class Mode { AutoReset, ManualReset };

    explicit Event(Mode mode, bool initiallySet = false);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // Whether the event is set now; takes nothing from an auto-reset event.
    bool IsSet() const;

    // Waits until the event is set; false when `timeout` passed first.
    bool Wait(std::chrono::milliseconds timeout = kInfinite);

private:
    friend WaitResult WaitForEventsOrMessage(Event&, Event&, MessageQueue&,
                                             std::chrono::milliseconds);
    // Takes the event if it is set (clears an auto-reset event). Needs m_.
    bool takeLocked();

    const Mode mode_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    bool set_;                // guarded by m_
    detail::Waiters waiters_; // guarded by m_
};

// A lock that the thread holding it may take again (a critical section).
// Usable with std::lock_guard and std::scoped_lock.
class CriticalSection {
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter() { m_.lock(); }
    void Leave() { m_.unlock(); }
    bool TryEnter() { return m_.try_lock(); }

    void lock() { Enter(); }
    void unlock() { Leave(); }
    bool try_lock() { return TryEnter(); }

private:
    std::recursive_mutex m_;
};

// One message of a thread's queue.
struct ThreadMessage {
    unsigned message = 0;
    uintptr_t param1 = 0;
    uintptr_t param2 = 0;
};

// The message queue of a thread: any thread posts, the owning thread takes.
//
// Post() never waits for the receiver: it appends under a short internal lock
// that is never held while anyone waits, so it may be called from a device
// callback. Messages come out in the order they were posted.
class MessageQueue {
public:
    MessageQueue() = default;
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    void Post(const ThreadMessage& msg);
    void Post(unsigned message, uintptr_t param1 = 0, uintptr_t param2 = 0) {
        Post(ThreadMessage{message, param1, param2});
    }

    // Takes the oldest message without waiting; false when there is none.
    bool Peek(ThreadMessage* msg);
    // Takes the oldest message, waiting up to `timeout` for one.
    bool Get(ThreadMessage* msg, std::chrono::milliseconds timeout = kInfinite);
    // Removes every queued message of kind `message` and keeps the others in
    // order; returns how many were removed.
    size_t Remove(unsigned message);
    size_t Size() const;

private:
    friend WaitResult WaitForEventsOrMessage(Event&, Event&, MessageQueue&,
                                             std::chrono::milliseconds);
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<ThreadMessage> queue_; // guarded by m_
    detail::Waiters waiters_;         // guarded by m_
};

enum class ThreadPriority { Normal, AboveNormal, High };

// Raises (or sets back) the calling thread's scheduling priority. Raising is
// often not allowed to an ordinary user; then nothing changes and the result
// is false, which callers may ignore.
bool SetCurrentThreadPriority(ThreadPriority priority);

// Names the calling thread for the system's tools (top -H, perf): at most
// 15 characters are kept.
void SetCurrentThreadName(const char* name);

// A thread running one function.
//
// Control (Start, WaitFor, Join, Detach) belongs to the thread that owns the
// object; IsCurrent() and Running() may be asked from any thread. The
// destructor joins a thread that is still attached, so a body must end when
// its owner asks it to.
class Thread {
public:
    Thread();
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts `body` on a new thread; false when the system cannot make one
    // (or this object already runs a thread).
    bool Start(std::function<void()> body);
    // Waits until the body has returned; false when `timeout` passed first.
    // A thread never started counts as ended.
    bool WaitFor(std::chrono::milliseconds timeout = kInfinite);
    // Waits for the body and releases the thread.
    void Join();
    // Lets the thread run on by itself; it releases itself when its body returns.
    void Detach();
    bool Running() const;
    // True on the thread this object runs.
    bool IsCurrent() const;

private:
    struct State;
    std::shared_ptr<State> state_; // shared with the running body
    std::thread thread_;           // owner thread
};

} // namespace platform
