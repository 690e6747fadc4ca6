#include "audio/chain/MMWavOut.h"

#include "audio/chain/MMStrings.h"
#include "audio/chain/MMUtils.h"
#include "platform/MessageBox.h"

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

// Private messages of the component window.
constexpr unsigned kPrivateMessages = 0x8000;
constexpr unsigned kStopMessage = kPrivateMessages + 1; // stop the play (its token in param1)
constexpr unsigned kFailedMessage =
    kPrivateMessages + 2; // the callback thread ended through an error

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

constexpr const char* kChainHeld = "The previous play is still waiting for its data";

constexpr const char* kCallbackRefused =
    "\"CallBacks\" are called at interrupt time !\n\rThis is currently only supported under "
    "Windows 95";

constexpr int kDeviceSteps = 500; // 5 s in steps of 10 ms: open, close, queued buffers
constexpr int kFlushSteps = 100;  // 1 s
constexpr int kDonePolls = 65000; // looks at a header's done flag before a stop forces it
constexpr auto kStep = 10ms;
constexpr auto kThreadStartTime = 5000ms;
constexpr auto kStallTime = 5000ms; // no buffer back for this long: the device lost them
constexpr auto kGatherMax = 100ms;  // the longest the callback thread lets reports gather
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

// ---- construction --------------------------------------------------------------

TMMWaveOut::TMMWaveOut() {
    FDeviceCount = int32_t(platform::waveOutGetNumDevs());
    SetDeviceID(0);
}

TMMWaveOut::~TMMWaveOut() {
    FComponentState |= csDestroying;
    try {
        // A refill held in the chain's load is left to itself by the close.
        if (Device() || IsOpened() || FClosePending)
            Close();
        // One that had just come out of it ends in a moment.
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

void TMMWaveOut::Finish() {
    TPlayPhase feeding = TPlayPhase::Feeding;
    FPhase.compare_exchange_strong(feeding, TPlayPhase::Finished);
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
    if (FLeftLoad) {
        if (ChainHeld())
            Error(std::string(kPrefixOpen) + kChainHeld);
        FLeftLoad.reset();
        // The chain learns of the end of the play it was held in.
        TMMCustomSoundComponent::Stopped();
        TMMCustomSoundComponent::Closed();
    }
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
    FPhase = TPlayPhase::Feeding;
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
                FWindow = std::make_unique<TMMWaveOutWindow>(
                    [this](const platform::ThreadMessage& Msg) { HandleWindowMessage(Msg); });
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
        bool leftBehind = false;
        if (StopPending()) {
            // A refill still runs; the stop it completes closes. One that
            // is held in the chain's load is not waited for any longer.
            leftBehind = LeaveRefillBehind();
            if (!leftBehind) {
                FClosePending = true;
                return;
            }
            FinishStop();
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
        if (FLeftLoad)
            TMMDSPComponent::Closed(); // the chain is still in use
        else
            TMMCustomSoundComponent::Closed();
        StopThread(leftBehind);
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
    }
    try {
        FThread =
            std::make_unique<TMMWaveOutThread>(this, static_cast<TMMWaveOutThreadClient&>(*this));
        FThread->Start();
    } catch (const std::exception&) {
        FThread.reset();
        Error(kPrefixWaveOut + MMMessage(kMsgNoThread));
    }
    if (!FThread->WaitRunning(kThreadStartTime))
        Error(kPrefixWaveOut + MMMessage(kMsgNoThread));
}

void TMMWaveOut::StopThread(bool LeaveIt) {
    if (FThread) {
        // The thread ends at its next step; a load it has begun is waited
        // for, unless it is held there.
        FThread->Stop();
        if (LeaveIt && FThread->LeaveBehind()) {
            (void)FThread.release(); // it frees itself when the load returns
            return;
        }
        FThread->WaitFor();
        FThread.reset();
    }
}

bool TMMWaveOut::LeaveRefillBehind() {
    // Only the callback thread's refills: one in this thread is the caller.
    if (FCallBackMode != cmThread || !FThread || tHandlersHere > 0)
        return false;
    std::shared_ptr<TChainLoad> load;
    {
        std::lock_guard lock(FLock);
        load = FLoad;
    }
    {
        std::lock_guard lock(load->Lock);
        if (!load->Inside)
            return false; // past the load: the refill ends in a moment
        load->LeftBehind = true;
        load->Kept = FRing.Release(load->Header);
    }
    {
        // The refill touches nothing of the output any more.
        std::lock_guard lock(FLock);
        FLoad = std::make_shared<TChainLoad>();
        FHandlerDepth = 0;
    }
    FLeftLoad = std::move(load);
    return true;
}

bool TMMWaveOut::ChainHeld() const {
    if (!FLeftLoad)
        return false;
    std::lock_guard lock(FLeftLoad->Lock);
    return FLeftLoad->Inside;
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
                FLoopStart = 0;
                FLoopsLeft = FLoopCount.load();
                FPhase = TPlayPhase::Feeding;
                FResetting = false;
                FRing.Rewind();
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
                    TMMBufferHeader* header = nullptr;
                    try {
                        header = FRing.Make(i, uint32_t(size));
                    } catch (const std::bad_alloc&) {
                        Error(MMMessage(kMsgNoHeaderMemory));
                    }
                    platform::waveOutPrepareHeader(device, header, sizeof(TWaveHdr));
                    if (LoadBuffer(header) < 1)
                        break;
                    WriteBuffer(header);
                    ++written;
                }
                FRing.SetInUse(written);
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
                    FRing.Rewind();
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
                Finish();
                FResetting = true;
            }
            if (HWAVEOUT device = Device())
                if (WaveResult r = platform::waveOutReset(device); r != WAVE_OK)
                    DeviceError(kPrefixReset, r);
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
            FPhase = TPlayPhase::StopPending;
            return;
        }
    }
    FState &= ~uint32_t(wosStarted | wosPaused);
    // A refill that wrote as the stop began may have queued a buffer after
    // the reset; no refill runs now, so a second reset returns it.
    if (HWAVEOUT device = Device(); device && FRing.Queued() > 0)
        platform::waveOutReset(device);
    // Buffers that the device has kept past the stall time are not waited for again.
    WaitSteps(FBuffersLost ? 0 : kDeviceSteps, [&] { return FRing.Queued() <= 0; });
    if (FLeftLoad)
        TMMDSPComponent::Stopped(); // the chain is still in use
    else
        TMMCustomSoundComponent::Stopped();
    const HWAVEOUT device = Device();
    const int32_t inUse = FRing.InUse();
    for (int32_t i = 0; i < inUse; ++i) {
        TMMBufferHeader* header = FRing.Slot(i);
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
    FRing.Free(FNumBuffers);
    FRing.SetInUse(0);
    FRing.Rewind();
    TPlayPhase pending = TPlayPhase::StopPending;
    FPhase.compare_exchange_strong(pending, TPlayPhase::Finished);
    if (!Destroying())
        Fire(OnStop);
    if (FClosePending)
        Close();
}

void TMMWaveOut::SettlePendingStop(bool WaitForever) {
    // A stop asked for inside a refill is completed by the refill's end.
    if (!StopPending() || tHandlersHere > 0)
        return;
    // A refill waiting for the main thread (SynchronizeDSP) gets it meanwhile.
    const bool ended = WaitSteps(WaitForever ? INT_MAX : kDeviceSteps, [&] {
        CheckSynchronize();
        return FHandlerDepth == 0;
    });
    // Stop once more: a buffer that the refill wrote as the stop began is
    // returned by this reset.
    if (ended && StopPending())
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
            if (FCallBackMode == cmThread && FThread) {
                FThread->DropReports();
                WaitSteps(kDeviceSteps, [&] { return FThread->ReportsDropped(); });
            }
            if (WaveResult r = platform::waveOutReset(device); r != WAVE_OK)
                DeviceError(kPrefixReset, r);
            WaitSteps(kFlushSteps, [&] { return !FResetting || FRing.Queued() <= 0; });
            {
                std::lock_guard lock(FLock);
                FResetting = false; // also when nothing was queued to clear it
            }
            if (WaveResult r = platform::waveOutRestart(device); r != WAVE_OK)
                DeviceError(kPrefixRestart, r);
            if (WaveResult r = platform::waveOutPause(device); r != WAVE_OK)
                DeviceError(kPrefixPause, r);
            FRing.Rewind();
            FPositionBase = 0;
            FLoopStart = 0;
            TMMCustomSoundComponent::Reset();
            FMoreBuffers = true;
            int32_t written = 0;
            for (int32_t i = 0; i < FNumBuffers && FMoreBuffers; ++i) {
                TMMBufferHeader* header = FRing.Slot(i);
                if (!header || LoadBuffer(header) < 1)
                    break;
                WriteBuffer(header);
                ++written;
            }
            FRing.SetInUse(written);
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
    std::shared_ptr<TChainLoad> load;
    {
        std::lock_guard lock(FLock);
        load = FLoad;
    }
    {
        std::lock_guard lock(load->Lock);
        load->Inside = true;
        load->Header = header;
    }
    // After the load: whether the output went on without this refill (it
    // may be gone; only the load and the buffer are still there).
    auto leftBehind = [&] {
        std::lock_guard lock(load->Lock);
        load->Inside = false;
        load->Header = nullptr;
        return load->LeftBehind;
    };
    try {
        TMMCustomSoundComponent::BufferLoad(lpWaveHdr, MoreBuffers);
    } catch (...) {
        if (leftBehind())
            throw TMMRefillLeftBehind();
        throw;
    }
    if (leftBehind())
        throw TMMRefillLeftBehind();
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
    if (Finished())
        return; // a buffer that goes nowhere is not announced
    if (OnBufferFilled)
        OnBufferFilled(this, Header);
    {
        std::lock_guard lock(FLock);
        if (Finished())
            return;
        FRing.Written(Header->dwBufferLength);
    }
    HeaderFlags(Header).store((HeaderFlags(Header).load() & ~WHDR_DONE) | WHDR_PREPARED);
    if (WaveResult r = platform::waveOutWrite(Device(), Header, sizeof(TWaveHdr)); r != WAVE_OK) {
        {
            std::lock_guard lock(FLock);
            FRing.Unwritten(Header->dwBufferLength);
        }
        DeviceError(kPrefixWrite, r);
    }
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
    const int64_t handed = FRing.Handed() / format->nBlockAlign;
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
            const int32_t left = self->FRing.Returned();
            if (self->FResetting) {
                if (left <= 0)
                    self->FResetting = false;
                break;
            }
            if (!self->Finished())
                self->RouteReport(platform::MM_WOM_DONE, Param1);
            break;
        }
        case platform::MM_WOM_ERROR:
            // A failed device: the play ends with this error where the
            // refills run. While stopping or closing the stop goes on.
            if (!self->Finished() && !self->FClosing)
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
        FThread->Post(Message, token, Param);
    else if (FWindow)
        FWindow->Post(Message, token, Param);
}

bool TMMWaveOut::HandleThreadMessage(const platform::ThreadMessage& Msg) {
    if (Msg.param1 != FToken)
        return false; // a report of an earlier play
    switch (Msg.message) {
    case platform::MM_WOM_DONE:
        if (!Finished())
            ProcessDone(reinterpret_cast<PWaveHdr>(Msg.param2), Msg.param1);
        return true;
    case platform::MM_WOM_ERROR:
        if (!Finished() && !FClosing)
            DeviceError(kPrefixWaveOut, WaveResult(Msg.param2));
        break;
    default:
        break;
    }
    return false;
}

void TMMWaveOut::HandleWindowMessage(const platform::ThreadMessage& Msg) {
    try {
        switch (Msg.message) {
        case platform::MM_WOM_DONE:
            if (Msg.param1 == FToken && !Finished())
                ProcessDone(reinterpret_cast<PWaveHdr>(Msg.param2), Msg.param1);
            break;
        case platform::MM_WOM_ERROR:
            if (Msg.param1 == FToken && !Finished() && !FClosing)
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
        if (Token != FToken || !(FState & wosStarted) || FResetting || Finished())
            return;
        ++FHandlerDepth;
        FRing.Handled();
    }
    ++tHandlersHere;
    std::exception_ptr error;
    try {
        // Buffers come back in the order they were written: the ring says
        // which one this is.
        TMMBufferHeader* header = FRing.Advance();
        TMMDSPComponent::BufferReady(header);
        // The seam of a pass is told also when the last pass is already
        // loaded whole. The device position is only needed here (it is a
        // round trip to the device's thread).
        if (FLooping && header->LoopWrapped && !StopPending()) {
            const int64_t position = DevicePosition();
            {
                std::lock_guard lock(FLock);
                FLoopStart = position;
            }
            header->LoopWrapped = 0;
            Fire(OnLooping);
        }
        if (FMoreBuffers && !StopPending()) {
            bool done = false;
            for (int polls = 0; polls < kDonePolls && !done; ++polls)
                done = (platform::WaveHeaderFlags(header) & WHDR_DONE) != 0;
            if (!done)
                Error(MMMessage(kMsgFillError));
            if (LoadBuffer(header) <= 0 && !StopPending())
                Error(MMMessage(kMsgFillError));
            if (!StopPending())
                WriteBuffer(header);
        }
    } catch (const TMMRefillLeftBehind&) {
        --tHandlersHere;
        throw; // the output may be gone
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
            end = StopPending() || (!error && FRing.Unhandled() <= 0 && !FMoreBuffers);
            hold = end || error;
            if (hold)
                Finish();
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
        Finish();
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

bool TMMWaveOut::WatchStall(std::chrono::steady_clock::duration Silent) {
    const TMMWaveOutStates state = FState;
    if (!(state & wosStarted) || (state & wosPaused) || Finished() || FResetting || FClosing ||
        FRing.Queued() <= 0)
        return false;
    // A buffer may take long to play; the device has lost them when none
    // came back for twice that and at least the device time-out.
    auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(kStallTime);
    if (const TWaveFormatEx* format = GetWaveFormat(); format && format->nAvgBytesPerSec > 0)
        limit = std::max(limit, std::chrono::milliseconds(2000 * int64_t(GetBufferSize()) /
                                                          format->nAvgBytesPerSec));
    if (Silent >= limit) {
        FBuffersLost = true;
        DeviceError(kPrefixWaveOut, platform::WAVE_ERR_DEVICELOST);
    }
    return true;
}
