#pragma once
// The wave output: the sink at the end of an audio chain, playing what its
// Input delivers on a waveform output device (platform/WaveOut.h) through a
// ring of buffers.
//
// Life of a play. Start opens the device for the Input's format when it is
// closed (Open), pauses it, fills up to NumBuffers buffers from the chain,
// queues them and resumes the device. Every buffer the device reports played
// is refilled from the chain and queued again until the chain says its data
// has ended; the last buffer's report then stops the output in the main
// thread (OnStop), and the device stays open. Stop ends a play at once, Close
// also closes the device. Pause holds the device; Restart resumes it. A new
// format from the chain closes the device first.
//
// Routes of the device reports, by CallBackMode:
//   cmThread   the driver callback counts the report and posts it to the
//              output's own thread (TMMWaveOutThread, MMWavOutThread.h),
//              which refills. This is how the program plays.
//   cmWindow   the driver callback counts the report and posts it to the
//              component window, which refills in the main thread.
//   cmCallback refused by the setter (a message box says why); the mode
//              stays as it was.
// The component window (TMMWaveOutWindow) is a hidden object in the main
// thread. Besides the
// refills of cmWindow it receives the private stop message (the data has
// ended, or a stop waited for a running refill) and the report that the
// callback thread failed; both are handled there, so OnStop and OnClose fire
// in the main thread. A Qt event loop in the main thread hands the window
// its messages by itself; a main thread without one calls ProcessMessages.
//
// Errors. Every failure fires OnError and raises EMMWaveOutError (texts of
// the string table, audio/chain/MMStrings.h, or a prefix naming the failed
// device call followed by the device's error text). Open, Start, Pause,
// Restart, Stop and Flush fire OnError once more when the error leaves them,
// close the output and raise it again to the caller. Close never raises.
// A failure while playing (the chain promised data and gave none, the device
// failed or stopped taking buffers) fires OnError in the thread that found
// it, ends playing, closes the output in the main thread and reports the
// error through platform::ReportError.
//
// Threads. Every operation and property belongs to the main thread (the
// thread that runs the window's messages); Position and DevicePosition may
// also be asked in the refilling context. OnBufferLoad, OnBufferFilled, OnBufferReady
// and OnLooping fire in the refilling context (the output's thread in
// cmThread mode); the other events in the main thread, OnError also where
// the failure was found. Set the events while the output is closed.

#include "audio/chain/MMDSPObj.h"
#include "audio/chain/MMWavOutRing.h"
#include "audio/chain/MMWavOutThread.h"
#include "audio/chain/MMWaveFormat.h"
#include "platform/Threads.h"
#include "platform/WaveOut.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

class EMMWaveOutError : public std::runtime_error {
public:
    explicit EMMWaveOutError(const std::string& Msg) : std::runtime_error(Msg) {}
};

// A device number: 0 and up, or one of the two names below.
using TMMDeviceId = int32_t;
inline constexpr TMMDeviceId MapperId = -1;    // the system's choice (the first device)
inline constexpr TMMDeviceId badDeviceId = -2; // no valid device chosen

// Where the refills run.
enum TMMCBMode : int32_t { cmWindow = 0, cmCallback = 1, cmThread = 2 };

// The state set of a wave output: {closed}, or opened with started and
// paused as they apply.
enum TMMWaveOutState : uint32_t {
    wosClosed = 0x1,
    wosOpened = 0x2,
    wosStarted = 0x4,
    wosPaused = 0x8,
};
using TMMWaveOutStates = uint32_t;

// The busy cursor shown while Start fills a large ring (ShowHourGlass):
// called with true before the fill and with false after it, in the main
// thread. The program sets it; none shows nothing.
using TMMBusyCursorHook = std::function<void(bool Busy)>;
void SetWaveOutBusyCursor(TMMBusyCursorHook Hook);

class TMMWaveOut : public TMMCustomSoundComponent, private TMMWaveOutThreadClient {
public:
    static constexpr int32_t kMaxBuffers = TMMWaveOutRing::kSlots;
    static constexpr int32_t kDefaultNumBuffers = 10;
    static constexpr int32_t kMinBufferSize = 32;

    // Counts the devices once and chooses device 0 (DeviceID -2 and
    // ProductName "No wave audio playing device found" when there is none).
    TMMWaveOut();
    // Closes the output (no OnStop, no OnClose) and frees the window.
    ~TMMWaveOut() override;

    // -- operations --

    // Fires OnError, then raises EMMWaveOutError with Msg.
    [[noreturn]] virtual void Error(const std::string& Msg);
    // Opens the device for the Input's format (closing it first if open).
    virtual void Open();
    // Stops if needed and closes the device; never raises.
    virtual void Close();
    // Drops what is queued and refills from the chain's current position.
    virtual void Flush();
    // Opens if needed, fills the ring and starts playing. An output paused
    // before stays paused until Restart.
    virtual void Start();
    // Holds the device (opens it first when closed).
    virtual void Pause();
    // Resumes a paused play.
    virtual void Restart();
    // Ends the play and releases the buffers; the device stays open.
    virtual void Stop();

    // Whether device DeviceId (or MapperId) can play Format, by the device's
    // answer and its format mask.
    bool CanPlayFormat(TMMDeviceId DeviceId, const TWaveFormatEx* Format);

    // Main thread: handles the messages the component window holds, waiting
    // up to Wait for the first. Returns whether one was handled. The main
    // thread's Qt event loop does this by itself.
    bool ProcessMessages(std::chrono::milliseconds Wait = std::chrono::milliseconds(0));

    // Samples the device has played since it was opened or last reset; 0
    // while closed. Main thread or the refilling context.
    int64_t DevicePosition();
    // The played position of this pass in TimeFormat units; 0 while closed,
    // closing or without a format. Main thread or the refilling context.
    int64_t Position();
    // Samples handed to the device that it has not played yet: what the
    // chain has delivered ahead of the sound. 0 while closed. Main thread.
    int64_t QueuedSamples();
    // The whole blocks of Format that play for Ms milliseconds (one at least).
    static int32_t BufferSizeFor(const TWaveFormatEx* Format, int32_t Ms);

    // -- properties --

    // BufferSize: while opened a change raises "Change to property while
    // device was open"; else at least 32 bytes. Read: the working size
    // while opened, else the requested size.
    void SetBufferSize(int32_t Value) override;
    // BufferTime: when above 0, each Open sets BufferSize to the whole
    // blocks of the format that play for this many milliseconds, so that
    // the ring holds the same time at every format. Raises while opened.
    int32_t BufferTime() const { return FBufferTime; }
    void SetBufferTime(int32_t Ms);
    int32_t NumBuffers() const { return FNumBuffers; }
    // 1 or less is ignored; at most 500. Raises while opened.
    void SetNumBuffers(int32_t Value);
    TMMDeviceId DeviceID() const { return FDeviceID; }
    // Raises while opened; an unknown device gives badDeviceId.
    void SetDeviceID(TMMDeviceId Value);
    const std::string& ProductName() const { return FProductName; }
    TMMTimeFormats TimeFormat() const { return FTimeFormat.load(); }
    void SetTimeFormat(TMMTimeFormats Value) { FTimeFormat = Value; }
    TMMCBMode CallBackMode() const { return FCallBackMode; }
    // Raises while opened; cmCallback is refused with a message box.
    void SetCallBackMode(TMMCBMode Value);
    bool Looping() const { return FLooping.load(); }
    void SetLooping(bool Value);
    // True once a play has ended at the end of its data with Looping on (it
    // went on after the last data had been loaded), until the next Start,
    // Stop or Close. Main thread.
    bool EndedWhileLooping() const { return FEndedWhileLooping; }
    uint16_t LoopCount() const { return FLoopCount.load(); }
    void SetLoopCount(uint16_t Value);
    // Repeats still allowed in this play.
    int32_t LoopsLeft() const { return FLoopsLeft.load(); }
    bool ShowHourGlass() const { return FShowHourGlass; }
    void SetShowHourGlass(bool Value) { FShowHourGlass = Value; }
    // The last load said that more data follows.
    bool MoreBuffers() const { return FMoreBuffers.load(); }
    TMMWaveOutStates State() const { return FState.load(); }
    // The callback thread ended through an error.
    bool ThreadFailed() const { return FThreadFailed.load(); }
    // A refill held in the chain's load (a read that does not return, as on
    // a mount that stopped answering) is waited for 5 s by Close and the
    // destructor; then the output goes on without it and its thread: it
    // closes without telling the chain, and what the refill uses of the
    // output stays alive until the load returns. Until then the chain is
    // still in use (its locks held) and this is true: its owner must leave
    // the chain alone, and Open refuses. The next Open tells the chain the
    // stop and the close it missed. Main thread.
    bool ChainHeld() const;
    // The message of the latest error, for OnError handlers. Any thread.
    std::string LastError() const;

    bool PublishesProperty(std::string_view PropName) const override {
        return PropName == "Input" || PropName == "Output";
    }

    // -- the chain's notifications, mapped to the operations --

    void ChangeWaveFormat(const TWaveFormatEx* Format) override;
    // A new link stops the play first (and waits for a refill still running).
    void SetInput(TMMDSPComponent* Value) override;
    void SetOutput(TMMDSPComponent* Value) override;
    void Opened() override { Open(); }
    void Closed() override { Close(); }
    void Started() override { Start(); }
    void Paused() override { Pause(); }
    void Restarted() override { Restart(); }
    void Stopped() override { Stop(); }
    // A buffer handed down to a wave output is ignored.
    void BufferReady(PWaveHdr lpWaveHdr) override;
    // Prepares the header for a load, pulls from the chain, takes the
    // loaded length and the loop count back.
    void BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) override;

    // -- events: set in the main thread while the output is closed --

    // Every error; fired where it was found (also in the callback thread).
    TNotifyEvent OnError;
    TNotifyEvent OnOpen;    // main thread, at the end of Open
    TNotifyEvent OnStart;   // main thread, at the end of Start
    TNotifyEvent OnPause;   // main thread
    TNotifyEvent OnRestart; // main thread
    // Main thread, at the end of a stop (also the one at the end of the
    // data), unless the output is being destroyed.
    TNotifyEvent OnStop;
    // Main thread, at the end of Close, unless the output is being destroyed.
    TNotifyEvent OnClose;
    // The refilling context: the buffer in which the source went back to
    // its start has been played.
    TNotifyEvent OnLooping;
    // The refilling context: a loaded buffer is about to go to the device.
    TMMBufferEvent OnBufferFilled;

protected:
    // The second half of Stop; completes a stop that waited for a refill.
    virtual void FinishStop();
    // Loads a buffer from the chain: the bytes loaded, 0 or less for none.
    int32_t LoadBuffer(TMMBufferHeader* Header);
    // Queues a loaded buffer (unless finished).
    void WriteBuffer(TMMBufferHeader* Header);
    // The refill step for one done report.
    void ProcessDone(PWaveHdr lpWaveHdr);

private:
    // How far the current play has got. Feeding: buffers go to the device.
    // Finished: no buffer goes to the device any more, its reports are only
    // counted. StopPending: finished, and a stop waits for the running refill
    // to end, which completes it. The other flags of a stop overlap these and
    // each other, so they stay flags: a stop sets finished and resetting at
    // once, a flush resets without finishing, and a close (closing) may
    // wait for a pending stop (close pending).
    enum class TPlayPhase : uint8_t { Feeding, Finished, StopPending };

    static void DriverCallback(platform::HWAVEOUT Device, unsigned Message, uintptr_t Instance,
                               uintptr_t Param1, uintptr_t Param2);
    // The text of a failed device call: Prefix + the device's error text.
    [[noreturn]] void DeviceError(const char* Prefix, platform::WaveResult Result);
    // Runs an operation's body; an error leaving it fires OnError, runs
    // Cleanup and is raised again.
    template <class Body, class Cleanup>
    void Guarded(Body&& body, Cleanup&& cleanup);
    // Fires OnError for an error that is not an EMMWaveOutError of Error.
    void FireOnError(const std::exception_ptr& Error);
    void FireOnError();
    void Fire(const TNotifyEvent& Event);
    // Waits in 10 ms steps, up to Steps, until Done() holds; whether it did.
    template <class Pred>
    static bool WaitSteps(int Steps, Pred Done);

    void StartThread();
    // Ends the callback thread; LeaveIt: lets it end by itself (it is held
    // in the chain's load).
    void StopThread(bool LeaveIt = false);
    // Main thread: when a refill is in the chain's load, the output goes on
    // without it (see ChainHeld). Whether it did.
    bool LeaveRefillBehind();
    // Completes a stop (and a close) that waits for a refill still running
    // in another thread, so that the operation that follows finds the
    // output stopped.
    void SettlePendingStop(bool WaitForever = false);
    // The refill step for a report of play Token.
    void ProcessDone(PWaveHdr lpWaveHdr, uintptr_t Token);
    // Hands a device report to where the refills run (driver callback).
    void RouteReport(unsigned Message, uintptr_t Param);
    // Main thread: a message of the component window.
    void HandleWindowMessage(const platform::ThreadMessage& Msg);
    // Main thread: reports a failure of the callback thread, once.
    void ReportThreadFailure();
    platform::HWAVEOUT Device() const { return FDevice.load(); }
    bool Destroying() const { return (FComponentState & csDestroying) != 0; }
    bool IsOpened() const { return (FState.load() & wosOpened) != 0; }
    bool Finished() const { return FPhase.load() != TPlayPhase::Feeding; }
    bool StopPending() const { return FPhase.load() == TPlayPhase::StopPending; }
    // Under FLock: no buffer goes to the device any more (a pending stop stays).
    void Finish();

    // -- what the callback thread asks (TMMWaveOutThreadClient) --
    void GatherTimes(std::chrono::milliseconds* Gather,
                     std::chrono::milliseconds* Buffer) const override;
    int32_t BuffersInUse() const override { return FRing.InUse(); }
    int32_t BuffersQueued() const override { return FRing.Queued(); }
    bool HandleThreadMessage(const platform::ThreadMessage& Msg) override;
    bool WatchStall(std::chrono::steady_clock::duration Silent) override;
    void ThreadFailure(const std::exception_ptr& Error) override;

    // The chain's load of the refills, shared with them: a refill finds
    // after the load whether the output went on without it.
    struct TChainLoad {
        std::mutex Lock;
        bool Inside = false;                     // Lock: a refill is in the load
        bool LeftBehind = false;                 // Lock: the output went on without it
        const TMMBufferHeader* Header = nullptr; // Lock: the buffer being loaded
        TMMBufferPtr Kept; // Lock: that buffer, kept for the refill when left behind
    };

    // ---- main thread only ----
    // The load that the output went on without, until the next Open.
    std::shared_ptr<TChainLoad> FLeftLoad;
    TMMDeviceId FDeviceID = 0;
    TMMDeviceId FChosenDeviceID = 0; // the last value set, taken again when its device returns
    int32_t FDeviceCount = 0;        // counted again by each Open
    platform::WaveResult FLastQuery = platform::WAVE_OK; // CanPlayFormat's format query
    int32_t FBufferTime = 0;                             // ms; 0: BufferSize as set
    platform::WaveOutCaps FCaps;
    std::string FProductName;
    int32_t FNumBuffers = kDefaultNumBuffers;
    bool FShowHourGlass = true;
    bool FEndedWhileLooping = false;

    // ---- immutable while open: set in the main thread while the output is
    // closed; the driver callback, the refills and the callback thread read ----
    TMMCBMode FCallBackMode = cmWindow;
    std::unique_ptr<TMMWaveOutWindow> FWindow; // made by the first Open, freed by the destructor
    std::unique_ptr<TMMWaveOutThread> FThread; // cmThread: made by Open, ended by Close

    // ---- written in the main thread, read anywhere ----
    std::atomic<platform::HWAVEOUT> FDevice{nullptr}; // set by Open, cleared by Close
    // From the start of a close to its end (also while it waits for a
    // pending stop): the device's reports start nothing new.
    std::atomic<bool> FClosing{false};
    std::atomic<bool> FClosePending{false}; // a close waits for a pending stop
    std::atomic<bool> FLooping{false};
    std::atomic<uint16_t> FLoopCount{0};
    std::atomic<TMMTimeFormats> FTimeFormat{tfByte};
    std::atomic<int64_t> FPositionBase{0}; // samples played before the last reset

    // ---- written by the device reports (driver callback) and the main thread ----
    std::atomic<TMMWaveOutStates> FState{wosClosed};

    // ---- under FLock: written under it (unless told), the atomics read anywhere ----
    mutable platform::CriticalSection FLock;
    // The number of the current play, changed by Open, Start and Flush.
    // Reports and messages carry the number of the play they belong to;
    // those of an earlier play are ignored.
    std::atomic<uintptr_t> FToken{0};
    // Also set back to Feeding by Open, and from StopPending to Finished by
    // the end of a stop, both while no refill runs.
    std::atomic<TPlayPhase> FPhase{TPlayPhase::Feeding};
    // A reset drops what is queued: done reports are only counted until the
    // device holds none (the driver callback then clears it).
    std::atomic<bool> FResetting{false};
    std::atomic<int32_t> FHandlerDepth{0}; // running refills: entered under FLock
    std::atomic<int64_t> FLoopStart{0};    // samples: where the current pass began
    // The load of the refills; replaced by the output that goes on without one.
    std::shared_ptr<TChainLoad> FLoad = std::make_shared<TChainLoad>();
    std::string FLastError;   // the message of the latest error
    std::string FThreadError; // the failure of the callback thread to report
    bool FThreadErrorPending = false;

    // ---- the refills: one at a time, the main thread while none runs ----
    TMMWaveOutRing FRing;
    std::atomic<bool> FMoreBuffers{false}; // the last load said more data follows
    std::atomic<int32_t> FLoopsLeft{0};

    // ---- the callback thread, read anywhere; cleared by the open ----
    std::atomic<bool> FThreadFailed{false}; // the thread ended through an error
    // The watch found the device keeping its buffers: the stop that follows
    // does not wait for them again.
    std::atomic<bool> FBuffersLost{false};
};
