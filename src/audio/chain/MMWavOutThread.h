#pragma once
// Where a wave output (audio/chain/MMWavOut.h) handles what its device
// reports: its callback thread (cmThread mode) and its hidden component
// window in the main thread. Each reaches the output only through what it is
// made with: the thread through TMMWaveOutThreadClient, the window through
// one handler.

#include "audio/chain/MMDSPObj.h"
#include "platform/Threads.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>

class QObject;

// Raised by a refill whose output went on without it (it was held too long
// in its chain's load): the output may be gone, so the thread ends at once
// without asking it anything more.
class TMMRefillLeftBehind {};

// What the callback thread asks of its output. Every call comes from the
// callback thread.
class TMMWaveOutThreadClient {
public:
    // How long done reports may gather after a batch of refills, and how
    // long one buffer plays (0 when unknown). Asked once, as the thread starts.
    virtual void GatherTimes(std::chrono::milliseconds* Gather,
                             std::chrono::milliseconds* Buffer) const = 0;
    // The buffers of the ring in use, and how many of them the device holds.
    virtual int32_t BuffersInUse() const = 0;
    virtual int32_t BuffersQueued() const = 0;
    // A message taken from the queue: a device report, refilled from. True
    // when it returned a buffer of the current play. May raise: the thread
    // then ends through ThreadFailure (TMMRefillLeftBehind: without it).
    virtual bool HandleThreadMessage(const platform::ThreadMessage& Msg) = 0;
    // No report came for a while; Silent is how long no buffer has come
    // back. False when nothing is being waited for (the watch starts again
    // now). Raises when the device has kept its buffers too long.
    virtual bool WatchStall(std::chrono::steady_clock::duration Silent) = 0;
    // An error ended the thread.
    virtual void ThreadFailure(const std::exception_ptr& Error) = 0;

protected:
    ~TMMWaveOutThreadClient() = default;
};

// The callback thread of a wave output in cmThread mode: takes the done
// reports that the driver callback posts to its queue and has the output
// refill. While the device plays in real time and holds half the ring or
// more, the reports that follow a batch of refills gather for a while, so
// that the thread and the device wake once for several buffers. Made and
// started by the output's Open, ended and freed by its Close.
class TMMWaveOutThread : public TMMDSPThread {
public:
    TMMWaveOutThread(TMMCustomSoundComponent* Owner, TMMWaveOutThreadClient& Client);
    // Ends Execute (if it still runs) before the queue and the events go.
    ~TMMWaveOutThread() override;

    // The driver callback: hands a device report to the thread. Never waits.
    void Post(unsigned Message, uintptr_t Param1, uintptr_t Param2) {
        FQueue.Post(Message, Param1, Param2);
    }
    // The creator: waits up to Limit for the thread to be running.
    bool WaitRunning(std::chrono::milliseconds Limit) { return FReady.Wait(Limit); }
    // The creator: has the thread end at its next step (WaitFor waits for
    // it, or LeaveBehind lets it end by itself).
    void Stop() { FTerminate.Set(); }
    // Main thread: has the thread drop the done reports it holds;
    // ReportsDropped() tells when it has.
    void DropReports() { FFlush.Set(); }
    bool ReportsDropped() const { return !FFlush.IsSet(); }

protected:
    void Execute() override;

private:
    TMMWaveOutThreadClient& FClient;    // fixed
    platform::MessageQueue FQueue;      // the driver callback posts, the thread takes
    platform::MessageQueue FNoMessages; // always empty: for waits on the events alone
    platform::Event FReady{platform::Event::Mode::AutoReset};     // set by the thread
    platform::Event FTerminate{platform::Event::Mode::AutoReset}; // set by the creator
    platform::Event FFlush{
        platform::Event::Mode::ManualReset}; // set by the main thread, reset by the thread
    std::chrono::steady_clock::time_point FLastProgress; // the thread: a buffer last came back
};

// The hidden receiver of a wave output's messages in the main thread: any
// thread posts; the main thread handles them with the handler it was made
// with, through its Qt event loop when the program runs one, else through
// Dispatch.
class TMMWaveOutWindow {
public:
    using THandler = std::function<void(const platform::ThreadMessage& Msg)>;

    explicit TMMWaveOutWindow(THandler Handler);
    ~TMMWaveOutWindow();
    TMMWaveOutWindow(const TMMWaveOutWindow&) = delete;
    TMMWaveOutWindow& operator=(const TMMWaveOutWindow&) = delete;

    // Main thread: lets the Qt event loop deliver the messages once the
    // program has an application object.
    void AttachToEventLoop();
    // Any thread; never waits.
    void Post(unsigned Message, uintptr_t Param1, uintptr_t Param2);
    // Main thread: handles what waits, waiting up to Wait for a first
    // message. Returns whether one was handled.
    bool Dispatch(std::chrono::milliseconds Wait);

private:
    const THandler FHandler;                     // fixed
    platform::MessageQueue FQueue;               // any thread posts, the main thread takes
    std::unique_ptr<QObject> FReceiver;          // main thread; freed first by the destructor
    std::atomic<QObject*> FReceiverPtr{nullptr}; // main thread writes; posters read
};
