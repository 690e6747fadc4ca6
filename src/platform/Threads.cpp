#include "platform/Threads.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <sys/resource.h>
#include <system_error>
#include <unistd.h>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// The moment `timeout` from now, or nothing for an endless wait.
struct Deadline {
    explicit Deadline(std::chrono::milliseconds timeout)
        : endless(timeout == kInfinite),
          at(endless ? Clock::time_point::max() : Clock::now() + timeout) {}
    bool endless;
    Clock::time_point at;
};

// Waits on `cv` until `ready()` holds or the deadline passes; returns ready().
template <class Lock, class Pred>
bool WaitUntil(std::condition_variable& cv, Lock& lock, const Deadline& d, Pred ready) {
    if (d.endless) {
        cv.wait(lock, ready);
        return true;
    }
    return cv.wait_until(lock, d.at, ready);
}

} // namespace

// --- multi-object waits ---

void detail::Waiter::kick() {
    bool already;
    {
        std::lock_guard lock(m);
        already = kicked;
        kicked = true;
    }
    // Notified after the unlock, so that the woken thread does not block at
    // once on m, and only by the first kick of a look. The waiter outlives
    // this call: kicks come under the lock of the event or queue it is
    // attached to, and it detaches under that lock.
    if (!already)
        cv.notify_one();
}

void detail::Waiters::remove(Waiter* w) {
    std::erase(list_, w);
}

void detail::Waiters::kickAll() const {
    for (Waiter* w : list_)
        w->kick();
}

// --- Event ---

Event::Event(Mode mode, bool initiallySet) : mode_(mode), set_(initiallySet) {}

void Event::Set() {
    std::lock_guard lock(m_);
    set_ = true;
    cv_.notify_all();
    waiters_.kickAll();
}

void Event::Reset() {
    std::lock_guard lock(m_);
    set_ = false;
}

bool Event::IsSet() const {
    std::lock_guard lock(m_);
    return set_;
}

bool Event::takeLocked() {
    if (!set_)
        return false;
    if (mode_ == Mode::AutoReset)
        set_ = false;
    return true;
}

bool Event::Wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_);
    if (!WaitUntil(cv_, lock, Deadline(timeout), [&] { return set_; }))
        return false;
    return takeLocked();
}

// --- MessageQueue ---

void MessageQueue::Post(const ThreadMessage& msg) {
    std::lock_guard lock(m_);
    queue_.push_back(msg);
    cv_.notify_one();
    waiters_.kickAll();
}

bool MessageQueue::Peek(ThreadMessage* msg) {
    std::lock_guard lock(m_);
    if (queue_.empty())
        return false;
    *msg = queue_.front();
    queue_.pop_front();
    return true;
}

bool MessageQueue::Get(ThreadMessage* msg, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_);
    if (!WaitUntil(cv_, lock, Deadline(timeout), [&] { return !queue_.empty(); }))
        return false;
    *msg = queue_.front();
    queue_.pop_front();
    return true;
}

size_t MessageQueue::Remove(unsigned message) {
    std::lock_guard lock(m_);
    return std::erase_if(queue_, [&](const ThreadMessage& m) { return m.message == message; });
}

size_t MessageQueue::Size() const {
    std::lock_guard lock(m_);
    return queue_.size();
}

// --- the wait for two events or a message ---

WaitResult WaitForEventsOrMessage(Event& first, Event& second, MessageQueue& queue,
                                  std::chrono::milliseconds timeout) {
    detail::Waiter waiter;
    auto attach = [&](auto& object, bool on) {
        std::lock_guard lock(object.m_);
        if (on)
            object.waiters_.add(&waiter);
        else
            object.waiters_.remove(&waiter);
    };
    auto taken = [](Event& e) {
        std::lock_guard lock(e.m_);
        return e.takeLocked();
    };
    // Attached to all three before the first look, so that no change after
    // the look is missed: every change kicks the waiter, and a kick is
    // remembered until the next look.
    attach(first, true);
    attach(second, true);
    attach(queue, true);
    const Deadline deadline(timeout);
    WaitResult result = WaitResult::Timeout;
    for (;;) {
        {
            std::lock_guard w(waiter.m);
            waiter.kicked = false;
        }
        if (taken(first)) {
            result = WaitResult::First;
            break;
        }
        if (taken(second)) {
            result = WaitResult::Second;
            break;
        }
        if (queue.Size() > 0) {
            result = WaitResult::Message;
            break;
        }
        std::unique_lock w(waiter.m);
        if (!WaitUntil(waiter.cv, w, deadline, [&] { return waiter.kicked; }))
            break; // time-out
    }
    // Detached, no event or queue touches the waiter any more.
    attach(first, false);
    attach(second, false);
    attach(queue, false);
    return result;
}

// --- priorities ---

void SetCurrentThreadName(const char* name) {
    char shortName[16] = {};
    std::strncpy(shortName, name, sizeof shortName - 1);
    ::pthread_setname_np(::pthread_self(), shortName);
}

bool SetCurrentThreadPriority(ThreadPriority priority) {
    // On Linux the nice value belongs to each thread; a lower value is a
    // higher priority. The steps count from the main thread's value; going
    // below it needs a privilege or a raised RLIMIT_NICE.
    errno = 0;
    const int base = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    if (base == -1 && errno != 0)
        return false;
    int step = 0;
    switch (priority) {
    case ThreadPriority::Normal:
        step = 0;
        break;
    case ThreadPriority::AboveNormal:
        step = 5;
        break;
    case ThreadPriority::High:
        step = 10;
        break;
    }
    const int nice = std::max(-20, base - step);
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), nice) == 0;
}

// --- Thread ---

struct Thread::State {
    std::mutex m;
    std::condition_variable cv;
    bool ended = false; // guarded by m
    std::thread::id id; // set before the body runs; read by IsCurrent
};

Thread::Thread() = default;

Thread::~Thread() {
    if (thread_.joinable())
        thread_.join();
}

bool Thread::Start(std::function<void()> body) {
    if (thread_.joinable())
        return false;
    auto state = std::make_shared<State>();
    state_ = state;
    // The new thread waits until its id is recorded, so IsCurrent() is right
    // from the body's first line on.
    std::unique_lock lock(state->m);
    try {
        thread_ = std::thread([state, body = std::move(body)]() mutable {
            { std::lock_guard l(state->m); }
            body();
            body = nullptr; // release what the body holds before saying it ended
            std::lock_guard l(state->m);
            state->ended = true;
            state->cv.notify_all();
        });
    } catch (const std::system_error&) {
        lock.unlock();
        state_.reset();
        return false;
    }
    state->id = thread_.get_id();
    return true;
}

bool Thread::WaitFor(std::chrono::milliseconds timeout) {
    if (!state_)
        return true;
    std::unique_lock lock(state_->m);
    return WaitUntil(state_->cv, lock, Deadline(timeout), [&] { return state_->ended; });
}

void Thread::Join() {
    if (thread_.joinable())
        thread_.join();
}

void Thread::Detach() {
    if (thread_.joinable())
        thread_.detach();
}

bool Thread::Running() const {
    if (!state_)
        return false;
    std::lock_guard lock(state_->m);
    return !state_->ended;
}

bool Thread::IsCurrent() const {
    if (!state_)
        return false;
    std::lock_guard lock(state_->m);
    return state_->id == std::this_thread::get_id();
}

} // namespace platform
