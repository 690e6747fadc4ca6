#include "audio/chain/MMWavOutThread.h"

#include "platform/WaveOut.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <deque>
#include <mutex>

using namespace std::chrono_literals;

namespace {

constexpr auto kWatchTick = 250ms; // the thread's look at a silent device

// The windows whose posts wait for their queued call, in the order of the
// posts. A post adds its window here and queues one call to the window's
// receiver, both under the lock, so that calls and entries keep one order;
// each call takes the first entry. The call itself carries no data: the
// posting thread and the main thread meet under this lock, where a thread
// checker sees them (Qt's own hand-over between threads it cannot see).
struct TWindowPosts {
    std::mutex Lock;
    std::deque<TMMWaveOutWindow*> Waiting; // Lock
};

TWindowPosts& WindowPosts() {
    static auto* posts = new TWindowPosts; // kept to the end of the process
    return *posts;
}

// Main thread: the queued call of one post.
void DispatchNextWindow() {
    TMMWaveOutWindow* window = nullptr;
    {
        TWindowPosts& posts = WindowPosts();
        std::lock_guard lock(posts.Lock);
        if (posts.Waiting.empty())
            return;
        window = posts.Waiting.front();
        posts.Waiting.pop_front();
    }
    window->Dispatch(0ms);
}

} // namespace

// ---- the callback thread -------------------------------------------------------

TMMWaveOutThread::TMMWaveOutThread(TMMCustomSoundComponent* Owner, TMMWaveOutThreadClient& Client)
    : TMMDSPThread(Owner), FClient(Client) {}

TMMWaveOutThread::~TMMWaveOutThread() {
    Terminate();
    FTerminate.Set();
    WaitFor();
}

void TMMWaveOutThread::Execute() {
    using Clock = std::chrono::steady_clock;
    platform::SetCurrentThreadName("wave-refill");
    platform::SetCurrentThreadPriority(platform::ThreadPriority::AboveNormal);
    FLastProgress = Clock::now();
    std::chrono::milliseconds gather, buffer;
    FClient.GatherTimes(&gather, &buffer);
    FReady.Set();
    int batch = 0;         // reports handled since the last wait
    bool gathered = false; // the last wait let reports gather
    bool paced = false;    // the device plays in real time
    while (!Terminated()) {
        try {
            platform::ThreadMessage msg;
            if (!FQueue.Peek(&msg)) {
                // Reports gather for a quarter of the ring at most. A device
                // that took half the ring meanwhile does not play in real
                // time: the thread goes back to one wake per report.
                if (gathered)
                    paced = 2 * batch < FClient.BuffersInUse();
                gathered = batch > 0 && paced && gather > 0ms &&
                           2 * FClient.BuffersQueued() >= FClient.BuffersInUse();
                batch = 0;
                const auto waitFrom = Clock::now();
                const platform::WaitResult woke = platform::WaitForEventsOrMessage(
                    FTerminate, FFlush, gathered ? FNoMessages : FQueue,
                    gathered ? gather : kWatchTick);
                if (woke == platform::WaitResult::First)
                    break;
                if (woke == platform::WaitResult::Second) {
                    FQueue.Remove(platform::MM_WOM_DONE);
                    FFlush.Reset();
                } else if (woke == platform::WaitResult::Timeout && !gathered) {
                    const auto now = Clock::now();
                    if (!FClient.WatchStall(now - FLastProgress))
                        FLastProgress = now;
                } else if (woke == platform::WaitResult::Message) {
                    // A report that came only after half a buffer's time.
                    paced = 2 * (Clock::now() - waitFrom) >= buffer;
                }
                continue;
            }
            const auto now = Clock::now();
            if (FClient.HandleThreadMessage(msg))
                FLastProgress = now;
            ++batch;
        } catch (const TMMRefillLeftBehind&) {
            break; // the output has gone on without this thread
        } catch (...) {
            FClient.ThreadFailure(std::current_exception());
            break;
        }
    }
    FReady.Set();
}

// ---- the component window ------------------------------------------------------

TMMWaveOutWindow::TMMWaveOutWindow(THandler Handler) : FHandler(std::move(Handler)) {
    AttachToEventLoop();
}

TMMWaveOutWindow::~TMMWaveOutWindow() {
    // Nobody posts any more. Qt drops the calls still queued for the
    // receiver, and their entries go with them.
    FReceiverPtr.store(nullptr);
    FReceiver.reset();
    TWindowPosts& posts = WindowPosts();
    std::lock_guard lock(posts.Lock);
    std::erase(posts.Waiting, this);
}

void TMMWaveOutWindow::AttachToEventLoop() {
    if (FReceiver || !QCoreApplication::instance())
        return;
    FReceiver = std::make_unique<QObject>(); // lives in the main thread
    FReceiverPtr.store(FReceiver.get());
}

void TMMWaveOutWindow::Post(unsigned Message, uintptr_t Param1, uintptr_t Param2) {
    FQueue.Post(Message, Param1, Param2);
    if (QObject* receiver = FReceiverPtr.load()) {
        TWindowPosts& posts = WindowPosts();
        std::lock_guard lock(posts.Lock);
        posts.Waiting.push_back(this);
        QMetaObject::invokeMethod(
            receiver, [] { DispatchNextWindow(); }, Qt::QueuedConnection);
    }
}

bool TMMWaveOutWindow::Dispatch(std::chrono::milliseconds Wait) {
    platform::ThreadMessage msg;
    bool handled = false;
    if (Wait > 0ms) {
        if (!FQueue.Get(&msg, Wait))
            return false;
        FHandler(msg);
        handled = true;
    }
    while (FQueue.Peek(&msg)) {
        FHandler(msg);
        handled = true;
    }
    return handled;
}
