#include "audio/chain/MMWavOut.h"

#include "audio/chain/MMStrings.h"
#include "audio/chain/MMUtils.h"
#include "platform/MessageBox.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <climits>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

using namespace std::chrono_literals;
using platform::HWAVEOUT;
using platform::WAVE_OK;
using platform::WaveResult;

namespace {

// Private messages of the component window and the callback thread.
constexpr unsigned kPrivateMessages = 0x8000;
constexpr unsigned kStopMessage = kPrivateMessages + 1; // stop the play (its token in param1)
constexpr unsigned kFailedMessage =
    kPrivateMessages + 2; // the callback thread ended through an error
constexpr unsigned kWakeMessage = kPrivateMessages + 3; // the callback thread: look at Terminated()

constexpr const char* kPrefixOpen = "WaveOutOpen:\n\r";
constexpr const char* kPrefixClose = "WaveOutClose:\n\r";
constexpr const char* kPrefixPause = "WaveOutPause:\n\r";
constexpr const char* kPrefixRestart = "WaveOutRestart:\n\r";
constexpr const char* kPrefixReset = "WaveOutReset:\n\r";
constexpr const char* kPrefixWrite = "WaveOutWrite:\n\r";
constexpr const char* kPrefixStart = "WaveOutStart:\n\r";
constexpr const char* kPrefixPosition = "WaveOutGetPosition:\n\r";
constexpr const char* kPrefixWaveOut = "WaveOut:\n\r";

// Messages of the string table.
constexpr int kMsgPropertyWhileOpen = 60;
constexpr int kMsgInvalidDeviceId = 61;
constexpr int kMsgNoHeaderMemory = 64;
constexpr int kMsgCannotPlayFormat = 70;
constexpr int kMsgCannotStart = 80;
constexpr int kMsgFillError = 81;
constexpr int kMsgUnknownError = 86;
constexpr int kMsgNoThread = 88;
constexpr int kMsgInvalidFormat = 89;
constexpr int kMsgNoDevice = 161;
constexpr int kMsgCannotOpen = 162;
constexpr int kMsgCannotClose = 163;

constexpr const char* kCallbackRefused =
    "\"CallBacks\" are called at interrupt time !\n\rThis is currently only supported under "
    "Windows 95";

constexpr int kDeviceSteps = 500; // 5 s in steps of 10 ms: open, close, queued buffers
constexpr int kFlushSteps = 100;  // 1 s
constexpr int kDonePolls = 65000; // looks at a header's done flag before a stop forces it
constexpr auto kStep = 10ms;
constexpr auto kThreadStartTime = 5000ms;
constexpr auto kWatchTick = 250ms;  // the callback thread's look at a silent device
constexpr auto kStallTime = 5000ms; // no buffer back for this long: the device lost them
constexpr auto kGatherMax = 50ms;   // the longest the callback thread lets reports gather
constexpr int64_t kHourGlassBytes = 100000;

// The busy cursor hook. Main thread.
TMMBusyCursorHook gBusyCursor;

// Refills running in the calling thread (a stop asked for inside one cannot
// wait for it).
thread_local int tHandlersHere = 0;

std::string ErrorText(WaveResult Result) {
    std::string text;
    if (platform::waveOutGetErrorText(Result, &text) != WAVE_OK)
        return MMMessage(kMsgUnknownError);
    if (text.size() > 255)
        text.resize(255);
    return text;
}

std::string MessageOf(const std::exception_ptr& Error) {
    try {
        std::rethrow_exception(Error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

std::atomic_ref<uint32_t> HeaderFlags(TWaveHdr* Header) {
    return std::atomic_ref<uint32_t>(Header->dwFlags);
}

} // namespace

void SetWaveOutBusyCursor(TMMBusyCursorHook Hook) {
    gBusyCursor = std::move(Hook);
}

// ---- the component window ------------------------------------------------------

// The hidden receiver of the output's messages in the main thread: any
// thread posts; the main thread handles them, through its Qt event loop
// when the program runs one, else through ProcessMessages.
class TMMWaveOutWindow {
public:
    explicit TMMWaveOutWindow(TMMWaveOut* Owner) : FOwner(Owner) { AttachToEventLoop(); }

    // Main thread: lets the Qt event loop deliver the messages once the
    // program has an application object.
    void AttachToEventLoop() {
        if (FReceiver || !QCoreApplication::instance())
            return;
        FReceiver = std::make_unique<QObject>(); // lives in the main thread
        FReceiverPtr.store(FReceiver.get());
    }

    // Any thread; never waits.
    void Post(unsigned Message, uintptr_t Param1, uintptr_t Param2) {
        FQueue.Post(Message, Param1, Param2);
        if (QObject* receiver = FReceiverPtr.load())
            QMetaObject::invokeMethod(
                receiver, [this] { Dispatch(0ms); }, Qt::QueuedConnection);
    }

    // Main thread: handles what waits, waiting up to Wait for a first message.
    bool Dispatch(std::chrono::milliseconds Wait) {
        platform::ThreadMessage msg;
        bool handled = false;
        if (Wait > 0ms) {
            if (!FQueue.Get(&msg, Wait))
                return false;
            FOwner->HandleWindowMessage(msg);
            handled = true;
        }
        while (FQueue.Peek(&msg)) {
            FOwner->HandleWindowMessage(msg);
            handled = true;
        }
        return handled;
    }

private:
    TMMWaveOut* const FOwner;                    // fixed
    platform::MessageQueue FQueue;               // any thread posts, the main thread takes
    std::unique_ptr<QObject> FReceiver;          // main thread; goes before the queue
    std::atomic<QObject*> FReceiverPtr{nullptr}; // main thread writes; posters read
};

// ---- the callback thread -------------------------------------------------------

TMMWaveOutThread::TMMWaveOutThread(TMMWaveOut* Owner) : TMMDSPThread(Owner), FWaveOut(Owner) {}

TMMWaveOutThread::~TMMWaveOutThread() {
    Terminate();
    FQueue.Post(kWakeMessage);
    WaitFor();
}

void TMMWaveOutThread::Execute() {
    using Clock = std::chrono::steady_clock;
    TMMWaveOut& out = *FWaveOut;
    platform::SetCurrentThreadPriority(platform::ThreadPriority::AboveNormal);
    out.FLastProgress = Clock::now();
    std::chrono::milliseconds gather, buffer;
    out.GatherTimes(&gather, &buffer);
    out.FReadyEvent->Set();
    int batch = 0;         // reports handled since the last wait
    bool gathered = false; // the last wait let reports gather
    bool paced = false;    // the device plays in real time
    while (!Terminated()) {
        try {
            platform::ThreadMessage msg;
            if (!FQueue.Peek(&msg)) {
                // While a device plays in real time and holds half the ring
                // or more, the reports that follow a batch of refills gather
                // for a while (a quarter of the ring at most), so that the
                // thread and the device wake once for several buffers. A
                // device that took half the ring meanwhile does not play in
                // real time: the thread goes back to one wake per report.
                if (gathered)
                    paced = 2 * batch < out.FBuffersInUse;
                gathered =
                    batch > 0 && paced && gather > 0ms && 2 * out.FQueuedCount >= out.FBuffersInUse;
                batch = 0;
                const auto waitFrom = Clock::now();
                const platform::WaitResult woke = platform::WaitForEventsOrMessage(
                    *out.FTerminateEvent, *out.FFlushEvent, gathered ? FNoMessages : FQueue,
                    gathered ? gather : kWatchTick);
                if (woke == platform::WaitResult::First)
                    break;
                if (woke == platform::WaitResult::Second) {
                    FQueue.Remove(platform::MM_WOM_DONE);
                    out.FFlushEvent->Reset();
                } else if (woke == platform::WaitResult::Timeout && !gathered) {
                    out.CheckStall();
                } else if (woke == platform::WaitResult::Message) {
                    // A report that came only after half a buffer's time.
                    paced = 2 * (Clock::now() - waitFrom) >= buffer;
                }
                continue;
            }
            out.HandleThreadMessage(msg);
            ++batch;
        } catch (...) {
            out.ThreadFailure(std::current_exception());
            break;
        }
    }
    out.FReadyEvent->Set();
}

// ---- construction --------------------------------------------------------------

TMMWaveOut::TMMWaveOut() {
    FDeviceCount = int32_t(platform::waveOutGetNumDevs());
    SetDeviceID(0);
}

TMMWaveOut::~TMMWaveOut() {
    FComponentState |= csDestroying;
    try {
        SettlePendingStop(true);
        if (Device() || IsOpened())
            Close();
        SettlePendingStop(true);
    } catch (...) {
        // OnError has fired; the output is going anyway.
    }
    if (Device() || FThread) {
        // A close that failed half-way: the device and the thread must not
        // outlive the component.
        if (HWAVEOUT h = Device()) {
            platform::waveOutReset(h);
            platform::waveOutClose(h);
        }
        StopThread();
    }
    FWindow.reset();
}

// ---- helpers -------------------------------------------------------------------

void TMMWaveOut::Error(const std::string& Msg) {
    {
        std::lock_guard lock(FLock);
        FLastError = Msg;
    }
    FireOnError();
    throw EMMWaveOutError(Msg);
}

std::string TMMWaveOut::LastError() const {
    std::lock_guard lock(FLock);
    return FLastError;
}

void TMMWaveOut::DeviceError(const char* Prefix, WaveResult Result) {
    const std::string text = Prefix + ErrorText(Result);
    Error(text);
    throw EMMWaveOutError(text); // an override of Error that returns
}

void TMMWaveOut::FireOnError() {
    if (OnError)
        OnError(this);
}

void TMMWaveOut::FireOnError(const std::exception_ptr& Error) {
    try {
        std::rethrow_exception(Error);
    } catch (const EMMWaveOutError&) {
        // Error has kept its message.
    } catch (...) {
        std::lock_guard lock(FLock);
        FLastError = MessageOf(Error);
    }
    FireOnError();
}

void TMMWaveOut::Fire(const TNotifyEvent& Event) {
    if (Event)
        Event(this);
}

template <class Body, class Cleanup>
void TMMWaveOut::Guarded(Body&& body, Cleanup&& cleanup) {
    try {
        body();
    } catch (...) {
        FireOnError(std::current_exception());
        cleanup();
        throw;
    }
}

template <class Pred>
bool TMMWaveOut::WaitSteps(int Steps, Pred Done) {
    for (int i = 0; i < Steps; ++i) {
        if (Done())
            return true;
        std::this_thread::sleep_for(kStep);
    }
    return Done();
}

// ---- properties ----------------------------------------------------------------

void TMMWaveOut::SetBufferSize(int32_t Value) {
    if (Value == GetBufferSize())
        return;
    if (IsOpened())
        Error(MMMessage(kMsgPropertyWhileOpen));
    FRequestedSize = std::max(Value, kMinBufferSize);
}

void TMMWaveOut::SetBufferTime(int32_t Ms) {
    if (IsOpened())
        Error(MMMessage(kMsgPropertyWhileOpen));
    FBufferTime = std::max(Ms, 0);
}

void TMMWaveOut::SetNumBuffers(int32_t Value) {
    if (Value <= 1 || Value == FNumBuffers)
        return;
    if (IsOpened())
        Error(MMMessage(kMsgPropertyWhileOpen));
    FNumBuffers = std::min(Value, kMaxBuffers);
}

void TMMWaveOut::SetDeviceID(TMMDeviceId Value) {
    if (IsOpened())
        Error(MMMessage(kMsgPropertyWhileOpen));
    FChosenDeviceID = Value;
    FProductName = MMMessage(kMsgNoDevice);
    if (FDeviceCount > 0 && Value >= MapperId && Value < FDeviceCount) {
        platform::WaveOutCaps caps;
        if (platform::waveOutGetDevCaps(Value, &caps) == WAVE_OK) {
            FCaps = caps;
            FProductName = caps.productName;
        }
    }
    FDeviceID = Value < MapperId || Value >= FDeviceCount ? badDeviceId : Value;
}

void TMMWaveOut::SetCallBackMode(TMMCBMode Value) {
    if (IsOpened())
        Error(MMMessage(kMsgPropertyWhileOpen));
    if (Value == cmCallback) {
        // Refills inside the device's own report would hold up every other
        // device report; only the thread and the window refill here.
        if (Value != FCallBackMode)
            platform::Messages().show("TMMWaveOut", kCallbackRefused, platform::MsgIcon::Warning,
                                      platform::MsgButtons::Ok);
        return;
    }
    FCallBackMode = Value;
}

void TMMWaveOut::SetLooping(bool Value) {
    if (Value == FLooping)
        return;
    FLooping = Value;
    FLoopsLeft = FLoopCount.load();
}

void TMMWaveOut::SetLoopCount(uint16_t Value) {
    if (Value == FLoopCount)
        return;
    FLoopCount = Value;
    FLoopsLeft = Value;
}

// ---- format --------------------------------------------------------------------

bool TMMWaveOut::CanPlayFormat(TMMDeviceId DeviceId, const TWaveFormatEx* Format) {
    FLastQuery = WAVE_OK;
    if (DeviceId >= FDeviceCount || DeviceId < MapperId || !Format)
        return false;
    FLastQuery =
        platform::waveOutOpen(nullptr, DeviceId, Format, nullptr, 0, platform::WAVE_FORMAT_QUERY);
    if (FLastQuery != WAVE_OK)
        return false;
    platform::WaveOutCaps caps;
    if (platform::waveOutGetDevCaps(DeviceId, &caps) != WAVE_OK)
        return false;
    if (Format->wFormatTag != WAVE_FORMAT_PCM)
        return true;
    const uint32_t bit = platform::WaveFormatMaskBit(Format->nSamplesPerSec, Format->nChannels,
                                                     Format->wBitsPerSample);
    return bit == 0 || (caps.formats & bit) != 0;
}

void TMMWaveOut::ChangeWaveFormat(const TWaveFormatEx* Format) {
    Close();
    SettlePendingStop(); // a refill still running must not see the format go
    TMMCustomSoundComponent::ChangeWaveFormat(Format);
}

void TMMWaveOut::SetInput(TMMDSPComponent* Value) {
    if (Value != FInput && (!Value || AcceptsInput(Value))) {
        Stop();
        SettlePendingStop(); // a refill still running reads from the Input
    }
    TMMCustomSoundComponent::SetInput(Value);
}

void TMMWaveOut::SetOutput(TMMDSPComponent* Value) {
    if (Value != FOutput && (!Value || AcceptsOutput(Value))) {
        Stop();
        SettlePendingStop(); // a refill still running hands buffers to the Output
    }
    TMMCustomSoundComponent::SetOutput(Value);
}

// ---- open and close ------------------------------------------------------------

void TMMWaveOut::Open() {
    SettlePendingStop();
    // The devices now: a sound server started since the output was made
    // is found, and the device chosen then is taken again if it is there.
    if (!IsOpened()) {
        FDeviceCount = int32_t(platform::waveOutGetNumDevs());
        if (FDeviceID == badDeviceId && FChosenDeviceID >= MapperId &&
            FChosenDeviceID < FDeviceCount)
            SetDeviceID(FChosenDeviceID);
    }
    if (FDeviceCount == 0)
        Error(MMMessage(kMsgNoDevice));
    if (FDeviceID == badDeviceId)
        Error(MMMessage(kMsgInvalidDeviceId));
    if (!GetWaveFormat())
        Error(kPrefixOpen + MMMessage(kMsgInvalidFormat));
    if (IsOpened())
        Close();
    if (IsOpened() || FClosing)
        return;
    FResetting = false;
    FFinished = false;
    Guarded(
        [&] {
            if (!CanPlayFormat(FDeviceID, GetWaveFormat())) {
                // A device that could not be opened at all says why.
                if (FLastQuery == platform::WAVE_ERR_NOTOPENED)
                    DeviceError(kPrefixOpen, FLastQuery);
                Error(kPrefixOpen + MMMessage(kMsgCannotPlayFormat));
            }
            if (FBufferTime > 0)
                FRequestedSize =
                    std::max(BufferSizeFor(GetWaveFormat(), FBufferTime), kMinBufferSize);
            if (!FWindow)
                FWindow = std::make_unique<TMMWaveOutWindow>(this);
            else
                FWindow->AttachToEventLoop();
            FDevice = nullptr;
            FClosePending = false;
            {
                std::lock_guard lock(FLock);
                ++FToken;
            }
            TMMCustomSoundComponent::Opened();
            if (FCallBackMode == cmThread)
                StartThread();
            HWAVEOUT device = nullptr;
            const WaveResult r = platform::waveOutOpen(
                &device, FDeviceID, GetWaveFormat(), &DriverCallback,
                reinterpret_cast<uintptr_t>(this), platform::CALLBACK_FUNCTION);
            if (r != WAVE_OK)
                DeviceError(kPrefixOpen, r);
            FDevice = device;
            if (!WaitSteps(kDeviceSteps, [&] { return FState.load() == wosOpened; }))
                Error(kPrefixOpen + MMMessage(kMsgCannotOpen));
            Fire(OnOpen);
        },
        [&] {
            FState = wosOpened;
            Close();
            FState = wosClosed;
        });
}

void TMMWaveOut::Close() {
    FEndedWhileLooping = false;
    if (!((IsOpened() && !FClosing) || FClosePending))
        return;
    FClosing = true;
    try {
        if (FState & (wosStarted | wosPaused))
            Stop();
        if (FStopPending) {
            // A refill still runs; the stop it completes closes.
            FClosePending = true;
            return;
        }
        FClosePending = false;
        WaveResult closed = WAVE_OK;
        bool closedInTime = true;
        if (HWAVEOUT device = Device()) {
            closed = platform::waveOutClose(device);
            if (closed == platform::WAVE_ERR_STILLPLAYING ||
                closed == platform::WAVE_ERR_INCALLBACK)
                DeviceError(kPrefixClose, closed); // the device still runs
            closedInTime = WaitSteps(kDeviceSteps, [&] { return FState.load() == wosClosed; });
            FState = wosClosed;
        } else {
            FState = wosClosed;
        }
        TMMCustomSoundComponent::Closed();
        StopThread();
        FDevice = nullptr;
        FClosing = false;
        if (!Destroying())
            Fire(OnClose);
        ReportThreadFailure();
        // The device is closed even when it could not finish (a capture file
        // that could not be completed): the error is told now.
        if (closed != WAVE_OK)
            DeviceError(kPrefixClose, closed);
        if (!closedInTime)
            Error(kPrefixClose + MMMessage(kMsgCannotClose));
    } catch (const EMMWaveOutError&) {
        FClosing = false; // Error has fired OnError
    } catch (...) {
        FireOnError(std::current_exception());
        FClosing = false;
    }
}

void TMMWaveOut::StartThread() {
    {
        std::lock_guard lock(FLock);
        FThreadFailed = false;
        FThreadErrorPending = false;
        FBuffersLost = false;
        FThreadError.clear();
        FReadyEvent = std::make_unique<platform::Event>(platform::Event::Mode::AutoReset);
        FTerminateEvent = std::make_unique<platform::Event>(platform::Event::Mode::AutoReset);
        FFlushEvent = std::make_unique<platform::Event>(platform::Event::Mode::ManualReset);
    }
    try {
        FThread = std::make_unique<TMMWaveOutThread>(this);
        FThread->Start();
    } catch (const std::exception&) {
        FThread.reset();
        Error(kPrefixWaveOut + MMMessage(kMsgNoThread));
    }
    if (!FReadyEvent->Wait(kThreadStartTime))
        Error(kPrefixWaveOut + MMMessage(kMsgNoThread));
}

void TMMWaveOut::StopThread() {
    if (FTerminateEvent)
        FTerminateEvent->Set();
    if (FThread) {
        // The thread ends at its next step; a load it has begun is waited for.
        FThread->WaitFor();
        FThread.reset();
    }
    FReadyEvent.reset();
    FTerminateEvent.reset();
    FFlushEvent.reset();
}

// ---- start, pause, restart -----------------------------------------------------

void TMMWaveOut::Start() {
    FEndedWhileLooping = false;
    SettlePendingStop();
    if (FThreadFailed && IsOpened())
        Close(); // a failed play leaves a device without its thread
    Guarded(
        [&] {
            if (!IsOpened())
                Open();
            if (!IsOpened() || (FState & wosStarted))
                return;
            const HWAVEOUT device = Device();
            {
                std::lock_guard lock(FLock);
                ++FToken;
                FPositionBase = 0;
                FHandedBytes = 0;
                FLoopStart = 0;
                FLoopsLeft = FLoopCount.load();
                FStopPending = false;
                FResetting = false;
                FFinished = false;
                FRingIndex = 0;
                FQueuedCount = 0;
                FUnhandled = 0;
            }
            const int32_t size = GetBufferSize();
            int32_t written = 0;
            {
                // The busy cursor shows while the ring is filled and goes in
                // every case.
                const bool busy =
                    FShowHourGlass && int64_t(size) * FNumBuffers > kHourGlassBytes && gBusyCursor;
                struct CursorBack {
                    bool busy;
                    ~CursorBack() {
                        if (busy)
                            gBusyCursor(false);
                    }
                } cursorBack{busy};
                if (busy)
                    gBusyCursor(true);

                if (WaveResult r = platform::waveOutPause(device); r != WAVE_OK)
                    DeviceError(kPrefixPause, r);
                TMMCustomSoundComponent::Started();
                FMoreBuffers = true;
                for (int32_t i = 0; i < FNumBuffers && FMoreBuffers; ++i) {
                    if (!FRing[size_t(i)]) {
                        try {
                            FRing[size_t(i)] = AllocBufferHeader(uint32_t(size));
                        } catch (const std::bad_alloc&) {
                            Error(MMMessage(kMsgNoHeaderMemory));
                        }
                    }
                    TMMBufferHeader* header = FRing[size_t(i)].get();
                    platform::waveOutPrepareHeader(device, header, sizeof(TWaveHdr));
                    if (LoadBuffer(header) < 1)
                        break;
                    WriteBuffer(header);
                    ++written;
                }
                FBuffersInUse = written;
                FState |= wosStarted;
            }
            if (written == 0) {
                TMMCustomSoundComponent::Stopped();
                Error(kPrefixStart + MMMessage(kMsgCannotStart));
            }
            if (!(FState & wosPaused))
                if (WaveResult r = platform::waveOutRestart(device); r != WAVE_OK)
                    DeviceError(kPrefixRestart, r);
            Fire(OnStart);
        },
        [&] {
            FState |= wosStarted;
            Close();
            FState = wosClosed;
        });
}

void TMMWaveOut::Pause() {
    Guarded(
        [&] {
            if (!IsOpened())
                Open();
            if (!IsOpened() || (FState & wosPaused))
                return;
            if (FState & wosStarted) {
                const HWAVEOUT device = Device();
                if (WaveResult r = platform::waveOutPause(device); r != WAVE_OK)
                    DeviceError(kPrefixPause, r);
                FState |= wosPaused;
                if (UpstreamSound()) {
                    // The sound component upstream refills from where it is:
                    // drop what is queued, keeping the position played.
                    {
                        std::lock_guard lock(FLock);
                        FResetting = true;
                    }
                    WaitSteps(kDeviceSteps, [&] { return FHandlerDepth == 0; });
                    FPositionBase += DevicePosition();
                    if (WaveResult r = platform::waveOutReset(device); r != WAVE_OK)
                        DeviceError(kPrefixReset, r);
                    FHandedBytes = 0;
                    FRingIndex = 0;
                    FQueuedCount = 0;
                    FUnhandled = 0;
                }
            }
            FState |= wosPaused;
            TMMCustomSoundComponent::Paused();
            Fire(OnPause);
        },
        [&] { Close(); });
}

void TMMWaveOut::Restart() {
    Guarded(
        [&] {
            const TMMWaveOutStates state = FState;
            if (!(state & wosStarted) || !(state & wosPaused))
                return;
            FResetting = false;
            if (WaveResult r = platform::waveOutRestart(Device()); r != WAVE_OK)
                DeviceError(kPrefixRestart, r);
            FState &= ~uint32_t(wosPaused);
            TMMCustomSoundComponent::Restarted();
            Fire(OnRestart);
        },
        [&] { Close(); });
}

// ---- stop ----------------------------------------------------------------------

void TMMWaveOut::Stop() {
    FEndedWhileLooping = false;
    if (!(FState & (wosStarted | wosPaused)))
        return;
    Guarded(
        [&] {
            {
                // No buffer goes to the device any more; its reports are
                // only counted. A refill either has begun (and is seen by
                // FinishStop) or sees this.
                std::lock_guard lock(FLock);
                FFinished = true;
                FResetting = true;
            }
            if (HWAVEOUT device = Device())
                if (WaveResult r = platform::waveOutReset(device); r != WAVE_OK)
                    DeviceError(kPrefixReset, r);
            FHandedBytes = 0;
            FinishStop();
        },
        [&] { Close(); });
    // A refill still runs in another thread: the stop completes when it has
    // ended, before the caller goes on to change or free the chain.
    SettlePendingStop();
}

void TMMWaveOut::FinishStop() {
    if (!(FState & (wosStarted | wosPaused)))
        return;
    {
        std::lock_guard lock(FLock);
        if (FHandlerDepth > 0) {
            // The running refill completes the stop when it ends.
            FStopPending = true;
            return;
        }
    }
    FState &= ~uint32_t(wosStarted | wosPaused);
    // A refill that wrote as the stop began may have queued a buffer after
    // the reset; no refill runs now, so a second reset returns it.
    if (HWAVEOUT device = Device(); device && FQueuedCount > 0)
        platform::waveOutReset(device);
    // Buffers that the device has kept past the stall time are not waited for again.
    WaitSteps(FBuffersLost ? 0 : kDeviceSteps, [&] { return FQueuedCount <= 0; });
    TMMCustomSoundComponent::Stopped();
    const HWAVEOUT device = Device();
    const int32_t inUse = FBuffersInUse;
    for (int32_t i = 0; i < inUse; ++i) {
        TMMBufferHeader* header = FRing[size_t(i)].get();
        if (!header)
            continue;
        for (int polls = 0; polls < kDonePolls; ++polls)
            if (platform::WaveHeaderFlags(header) & WHDR_DONE)
                break;
        if (!(platform::WaveHeaderFlags(header) & WHDR_DONE))
            HeaderFlags(header).store(WHDR_DONE);
        if (device)
            platform::waveOutUnprepareHeader(device, header, sizeof(TWaveHdr));
    }
    for (int32_t i = 0; i < FNumBuffers; ++i)
        FRing[size_t(i)].reset();
    FBuffersInUse = 0;
    FQueuedCount = 0;
    FUnhandled = 0;
    FRingIndex = 0;
    FStopPending = false;
    if (!Destroying())
        Fire(OnStop);
    if (FClosePending)
        Close();
}

void TMMWaveOut::SettlePendingStop(bool WaitForever) {
    // A stop asked for inside a refill is completed by the refill's end.
    if (!FStopPending || tHandlersHere > 0)
        return;
    // A refill waiting for the main thread (SynchronizeDSP) gets it meanwhile.
    const bool ended = WaitSteps(WaitForever ? INT_MAX : kDeviceSteps, [&] {
        CheckSynchronize();
        return FHandlerDepth == 0;
    });
    // Stop once more: a buffer that the refill wrote as the stop began is
    // returned by this reset.
    if (ended && FStopPending)
        Stop();
}

// ---- flush ---------------------------------------------------------------------

void TMMWaveOut::Flush() {
    if (!(FState & (wosStarted | wosPaused)) || FResetting)
        return;
    {
        std::lock_guard lock(FLock);
        FResetting = true;
        ++FToken; // reports of what is queued now belong to no play
    }
    Guarded(
        [&] {
            // A refill that has begun ends before the ring is touched.
            WaitSteps(kDeviceSteps, [&] { return FHandlerDepth == 0; });
            const HWAVEOUT device = Device();
            if (WaveResult r = platform::waveOutPause(device); r != WAVE_OK)
                DeviceError(kPrefixPause, r);
            if (FCallBackMode == cmThread && FFlushEvent) {
                FFlushEvent->Set();
                WaitSteps(kDeviceSteps, [&] { return !FFlushEvent->IsSet(); });
            }
            if (WaveResult r = platform::waveOutReset(device); r != WAVE_OK)
                DeviceError(kPrefixReset, r);
            WaitSteps(kFlushSteps, [&] { return !FResetting || FQueuedCount <= 0; });
            {
                std::lock_guard lock(FLock);
                FResetting = false; // also when nothing was queued to clear it
            }
            if (WaveResult r = platform::waveOutRestart(device); r != WAVE_OK)
                DeviceError(kPrefixRestart, r);
            if (WaveResult r = platform::waveOutPause(device); r != WAVE_OK)
                DeviceError(kPrefixPause, r);
            FRingIndex = 0;
            FQueuedCount = 0;
            FUnhandled = 0;
            FPositionBase = 0;
            FHandedBytes = 0;
            FLoopStart = 0;
            TMMCustomSoundComponent::Reset();
            FMoreBuffers = true;
            int32_t written = 0;
            for (int32_t i = 0; i < FNumBuffers && FMoreBuffers; ++i) {
                TMMBufferHeader* header = FRing[size_t(i)].get();
                if (!header || LoadBuffer(header) < 1)
                    break;
                WriteBuffer(header);
                ++written;
            }
            FBuffersInUse = written;
            if (!(FState & wosPaused))
                if (WaveResult r = platform::waveOutRestart(device); r != WAVE_OK)
                    DeviceError(kPrefixRestart, r);
            if (written == 0)
                Stop();
        },
        [&] { Close(); });
}

// ---- buffers -------------------------------------------------------------------

void TMMWaveOut::BufferReady(PWaveHdr /*lpWaveHdr*/) {}

void TMMWaveOut::BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) {
    TMMBufferHeader* header = MMBufferHeader(lpWaveHdr);
    const uint32_t capacity = uint32_t(GetBufferSize());
    header->dwBufferLength = capacity;
    header->dwBytesRecorded = 0;
    const bool looping = FLooping;
    header->LoopEnabled = looping ? -1 : 0;
    if (looping) {
        header->LoopCount = FLoopCount;
        header->LoopsLeft = FLoopsLeft;
        header->LoopWrapped = 0;
    }
    TMMCustomSoundComponent::BufferLoad(lpWaveHdr, MoreBuffers);
    // The device never gets more than the buffer holds.
    const int32_t recorded = int32_t(header->dwBytesRecorded);
    if (recorded > int32_t(capacity))
        header->dwBytesRecorded = capacity;
    header->dwBufferLength = recorded > 0 ? header->dwBytesRecorded : 0;
    if (looping)
        FLoopsLeft = header->LoopsLeft;
}

int32_t TMMWaveOut::LoadBuffer(TMMBufferHeader* Header) {
    FMoreBuffers = false;
    if (!Header)
        return 0;
    bool more = false;
    BufferLoad(Header, more);
    const int32_t loaded = int32_t(Header->dwBytesRecorded);
    FMoreBuffers = more && loaded > 0;
    return loaded;
}

void TMMWaveOut::WriteBuffer(TMMBufferHeader* Header) {
    if (FFinished)
        return; // a buffer that goes nowhere is not announced
    if (OnBufferFilled)
        OnBufferFilled(this, Header);
    {
        std::lock_guard lock(FLock);
        if (FFinished)
            return;
        // Counted before the write: its report may come before the write returns.
        ++FQueuedCount;
        ++FUnhandled;
    }
    HeaderFlags(Header).store((HeaderFlags(Header).load() & ~WHDR_DONE) | WHDR_PREPARED);
    if (WaveResult r = platform::waveOutWrite(Device(), Header, sizeof(TWaveHdr)); r != WAVE_OK) {
        {
            std::lock_guard lock(FLock);
            --FQueuedCount;
            --FUnhandled;
        }
        DeviceError(kPrefixWrite, r);
    }
    FHandedBytes += Header->dwBufferLength;
}

// ---- positions -----------------------------------------------------------------

int64_t TMMWaveOut::DevicePosition() {
    const HWAVEOUT device = Device();
    if (!IsOpened() || !device)
        return 0;
    platform::WaveTime time;
    time.type = platform::TIME_SAMPLES;
    if (platform::waveOutGetPosition(device, &time) == WAVE_OK &&
        time.type == platform::TIME_SAMPLES)
        return int64_t(time.value);
    time.type = platform::TIME_BYTES;
    if (WaveResult r = platform::waveOutGetPosition(device, &time); r != WAVE_OK)
        DeviceError(kPrefixPosition, r);
    const TWaveFormatEx* format = GetWaveFormat();
    if (!format || format->nAvgBytesPerSec == 0)
        return 0;
    return MulDiv64(int64_t(time.value), format->nSamplesPerSec, format->nAvgBytesPerSec);
}

int64_t TMMWaveOut::Position() {
    const TWaveFormatEx* format = GetWaveFormat();
    if (!IsOpened() || !format || FClosing)
        return 0;
    const int64_t samples = FPositionBase + DevicePosition() - FLoopStart;
    switch (TimeFormat()) {
    case tfMillisecond:
        return WaveSamplesToMs64(format, samples);
    case tfByte:
        return WaveSamplesToBytes64(format, samples);
    case tfSample:
        break;
    }
    return samples;
}

int64_t TMMWaveOut::QueuedSamples() {
    const TWaveFormatEx* format = GetWaveFormat();
    if (!IsOpened() || !format || FClosing || format->nBlockAlign == 0)
        return 0;
    const int64_t handed = FHandedBytes.load() / format->nBlockAlign;
    return std::max<int64_t>(0, handed - DevicePosition());
}

int32_t TMMWaveOut::BufferSizeFor(const TWaveFormatEx* Format, int32_t Ms) {
    const int32_t block = std::max<int32_t>(1, Format->nBlockAlign);
    const int64_t bytes = int64_t(Format->nAvgBytesPerSec) * Ms / 1000;
    return int32_t(std::max<int64_t>(block, bytes / block * block));
}

// ---- the routes of the device reports ------------------------------------------

void TMMWaveOut::DriverCallback(HWAVEOUT /*Device*/, unsigned Message, uintptr_t Instance,
                                uintptr_t Param1, uintptr_t /*Param2*/) {
    auto* self = reinterpret_cast<TMMWaveOut*>(Instance);
    if (!self)
        return;
    try {
        switch (Message) {
        case platform::MM_WOM_OPEN:
            self->FState = wosOpened;
            break;
        case platform::MM_WOM_CLOSE:
            self->FState = wosClosed;
            break;
        case platform::MM_WOM_DONE: {
            const int32_t left = --self->FQueuedCount;
            if (self->FResetting) {
                if (left <= 0)
                    self->FResetting = false;
                break;
            }
            if (!self->FFinished)
                self->RouteReport(platform::MM_WOM_DONE, Param1);
            break;
        }
        case platform::MM_WOM_ERROR:
            // A failed device: the play ends with this error where the
            // refills run. While stopping or closing the stop goes on.
            if (!self->FFinished && !self->FClosing)
                self->RouteReport(platform::MM_WOM_ERROR, Param1);
            break;
        default:
            break;
        }
    } catch (...) {
        // Posting fails only on exhausted memory; the device thread goes on.
    }
}

void TMMWaveOut::RouteReport(unsigned Message, uintptr_t Param) {
    const uintptr_t token = FToken;
    if (FCallBackMode == cmThread && FThread)
        FThread->Queue().Post(Message, token, Param);
    else if (FWindow)
        FWindow->Post(Message, token, Param);
}

void TMMWaveOut::HandleThreadMessage(const platform::ThreadMessage& Msg) {
    if (Msg.param1 != FToken)
        return; // a report of an earlier play
    switch (Msg.message) {
    case platform::MM_WOM_DONE:
        FLastProgress = std::chrono::steady_clock::now();
        if (!FFinished)
            ProcessDone(reinterpret_cast<PWaveHdr>(Msg.param2), Msg.param1);
        break;
    case platform::MM_WOM_ERROR:
        if (!FFinished && !FClosing)
            DeviceError(kPrefixWaveOut, WaveResult(Msg.param2));
        break;
    default:
        break;
    }
}

void TMMWaveOut::HandleWindowMessage(const platform::ThreadMessage& Msg) {
    try {
        switch (Msg.message) {
        case platform::MM_WOM_DONE:
            if (Msg.param1 == FToken && !FFinished)
                ProcessDone(reinterpret_cast<PWaveHdr>(Msg.param2), Msg.param1);
            break;
        case platform::MM_WOM_ERROR:
            if (Msg.param1 == FToken && !FFinished && !FClosing)
                DeviceError(kPrefixWaveOut, WaveResult(Msg.param2));
            break;
        case kStopMessage:
            if (Msg.param1 == FToken && (FState & (wosStarted | wosPaused))) {
                Stop();
                FEndedWhileLooping = FLooping;
            }
            break;
        case kFailedMessage:
            if (FThreadFailed)
                Close();
            break;
        default:
            break;
        }
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        FireOnError(error);
        Close();
        platform::ReportError(MessageOf(error));
    }
}

bool TMMWaveOut::ProcessMessages(std::chrono::milliseconds Wait) {
    if (!FWindow) {
        if (Wait > 0ms)
            std::this_thread::sleep_for(Wait);
        return false;
    }
    return FWindow->Dispatch(Wait);
}

void TMMWaveOut::ProcessDone(PWaveHdr lpWaveHdr) {
    ProcessDone(lpWaveHdr, FToken);
}

void TMMWaveOut::ProcessDone(PWaveHdr /*lpWaveHdr*/, uintptr_t Token) {
    {
        // The entry test and the count of running refills are one step
        // under the lock that Stop takes to set finished: a stop either
        // sees this refill running or this refill sees the stop.
        std::lock_guard lock(FLock);
        if (Token != FToken || !(FState & wosStarted) || FResetting || FFinished)
            return;
        ++FHandlerDepth;
        --FUnhandled;
    }
    ++tHandlersHere;
    std::exception_ptr error;
    try {
        // Buffers come back in the order they were written: the ring says
        // which one this is.
        const int32_t inUse = std::max<int32_t>(FBuffersInUse, 1);
        int32_t index = FRingIndex;
        TMMBufferHeader* header = FRing[size_t(index)].get();
        index = index + 1 >= inUse ? 0 : index + 1;
        FRingIndex = index;
        header->NextHeader = FRing[size_t(index)].get();
        TMMDSPComponent::BufferReady(header);
        // The seam of a pass is told also when the last pass is already
        // loaded whole. The device position is only needed here (it is a
        // round trip to the device's thread).
        if (FLooping && header->LoopWrapped && !FStopPending) {
            const int64_t position = DevicePosition();
            {
                std::lock_guard lock(FLock);
                FLoopStart = position;
            }
            header->LoopWrapped = 0;
            Fire(OnLooping);
        }
        if (FMoreBuffers && !FStopPending) {
            bool done = false;
            for (int polls = 0; polls < kDonePolls && !done; ++polls)
                done = (platform::WaveHeaderFlags(header) & WHDR_DONE) != 0;
            if (!done)
                Error(MMMessage(kMsgFillError));
            if (LoadBuffer(header) <= 0 && !FStopPending)
                Error(MMMessage(kMsgFillError));
            if (!FStopPending)
                WriteBuffer(header);
        }
    } catch (...) {
        error = std::current_exception();
        FireOnError(error);
    }

    // The end of the last running refill: a stop asked for meanwhile, or the
    // chain's data has ended and every buffer written has come back.
    bool end = false;
    bool hold = false;
    {
        std::lock_guard lock(FLock);
        if (FHandlerDepth == 1) {
            end = FStopPending || (!error && FUnhandled <= 0 && !FMoreBuffers);
            hold = end || error;
            if (hold)
                FFinished = true;
        }
        if (!hold)
            --FHandlerDepth;
    }
    if (hold) {
        const WaveResult r = platform::waveOutPause(Device());
        if (r != WAVE_OK && !error) {
            try {
                DeviceError(kPrefixPause, r);
            } catch (...) {
                error = std::current_exception();
            }
        }
        --FHandlerDepth;
        // After the count: the stop it asks for must find no refill running.
        // A stop that completed meanwhile makes the message one of a play
        // that has ended.
        if (end && !error && FWindow)
            FWindow->Post(kStopMessage, Token, 0);
    }
    --tHandlersHere;
    if (error)
        std::rethrow_exception(error);
}

// ---- failures of the callback thread -------------------------------------------

void TMMWaveOut::ThreadFailure(const std::exception_ptr& Error) {
    FThreadFailed = true;
    {
        std::lock_guard lock(FLock);
        FFinished = true;
        FThreadError = MessageOf(Error);
        FThreadErrorPending = true;
    }
    // The main thread closes the output and reports the error.
    if (FWindow)
        FWindow->Post(kFailedMessage, FToken, 0);
}

void TMMWaveOut::ReportThreadFailure() {
    std::string text;
    {
        std::lock_guard lock(FLock);
        if (!FThreadErrorPending)
            return;
        FThreadErrorPending = false;
        text = FThreadError;
    }
    platform::ReportError(text);
}

void TMMWaveOut::GatherTimes(std::chrono::milliseconds* Gather,
                             std::chrono::milliseconds* Buffer) const {
    *Gather = *Buffer = 0ms;
    const TWaveFormatEx* format = GetWaveFormat();
    if (!format || format->nAvgBytesPerSec == 0)
        return;
    const int64_t bufferMs = int64_t(GetBufferSize()) * 1000 / int64_t(format->nAvgBytesPerSec);
    *Buffer = std::chrono::milliseconds(bufferMs);
    *Gather = std::chrono::milliseconds(
        std::clamp<int64_t>(bufferMs * FNumBuffers / 4, 0, kGatherMax.count()));
}

void TMMWaveOut::CheckStall() {
    const auto now = std::chrono::steady_clock::now();
    const TMMWaveOutStates state = FState;
    if (!(state & wosStarted) || (state & wosPaused) || FFinished || FResetting || FClosing ||
        FQueuedCount <= 0) {
        FLastProgress = now;
        return;
    }
    // A buffer may take long to play; the device has lost them when none
    // came back for twice that and at least the device time-out.
    auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(kStallTime);
    if (const TWaveFormatEx* format = GetWaveFormat(); format && format->nAvgBytesPerSec > 0)
        limit = std::max(limit, std::chrono::milliseconds(2000 * int64_t(GetBufferSize()) /
                                                          format->nAvgBytesPerSec));
    if (now - FLastProgress >= limit) {
        FBuffersLost = true;
        DeviceError(kPrefixWaveOut, platform::WAVE_ERR_DEVICELOST);
    }
}
