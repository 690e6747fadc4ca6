#pragma once
// The audio component chain: sources, filters and sinks linked Input to
// Output, a wave format pushed down the chain, audio pulled up it.
//
// Each component has at most one Input (the component before it) and one
// Output (the component after it). Linking keeps both sides consistent: after
// A's Output is set to B (or B's Input to A) the two point at each other, A
// feeds nothing else, B is fed by nothing else, and B and everything after it
// take A's format. A link that would make a cycle, link a component to
// itself, or use a component whose class does not publish the matching
// property is ignored.
//
// Every component keeps its own copy of the format it delivers and hands it
// to its Output whenever it changes; a receiver copies, it never keeps the
// giver's pointer.
//
// Data is pulled: the sink owns the buffers and asks its own BufferLoad,
// which asks the Input, up to the head. A sink (TMMCustomSoundComponent)
// spreads the control notifications (opened, started, paused, restarted,
// stopped, reset, closed) to the components of its section of the chain.
//
// Threads. Linking, format changes and the control notifications run in the
// main thread. BufferLoad and BufferReady run in the sink's callback context
// (its own TMMDSPThread in this program) while the chain is open; the sink
// keeps them apart from main-thread changes of the links and the format. The
// base classes take no locks; the opened and started flags are atomic so a
// load may read them. The component registry is used from the main thread
// only; the thread registry is guarded by a lock.

#include "abi/WaveTypes.h"
#include "audio/chain/MMObj.h"
#include "audio/chain/MMWaveFormat.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

class TMMDSPComponent;
class TMMCustomSoundComponent;

// ---- buffers -----------------------------------------------------------------

// Fired when a buffer has been played (BufferReady).
using TMMBufferEvent = std::function<void(TMMDSPComponent* Sender, PWaveHdr lpWaveHdr)>;
// Fired before a buffer is filled (BufferLoad); a handler may fill the buffer
// and change MoreBuffers.
using TMMBufferLoadEvent =
    std::function<void(TMMDSPComponent* Sender, PWaveHdr lpWaveHdr, bool& MoreBuffers)>;

// The header of a chain buffer: a wave header followed by the chain's loop
// fields. It heads one zero-filled block that holds, right behind it, the
// buffer's data (lpData). The sink allocates and owns it (AllocBufferHeader).
// Every PWaveHdr that travels through BufferLoad and BufferReady points at a
// TMMBufferHeader; MMBufferHeader() gives access to the chain fields.
struct TMMBufferHeader : TWaveHdr {
    TMMBufferHeader* NextHeader; // set by the sink before BufferReady: played next
    int32_t LoopEnabled;         // 0 or -1: the sink's Looping
    int32_t LoopCount;           // the sink's LoopCount, 0 = endless
    int32_t LoopsLeft;           // loops still allowed; the source decrements it
    int32_t LoopWrapped;         // 0 or -1: the source went back to its start in this buffer
};
using PMMBufferHeader = TMMBufferHeader*;

inline TMMBufferHeader* MMBufferHeader(PWaveHdr lpWaveHdr) {
    return static_cast<TMMBufferHeader*>(lpWaveHdr);
}

struct TMMBufferDeleter {
    void operator()(TMMBufferHeader* Header) const noexcept;
};
using TMMBufferPtr = std::unique_ptr<TMMBufferHeader, TMMBufferDeleter>;

// One zero-filled block: the header, then DataSize bytes of data at lpData
// (aligned for any type); dwBufferLength = DataSize. Throws std::bad_alloc.
TMMBufferPtr AllocBufferHeader(uint32_t DataSize);

// A source's data ended in this buffer: whether it goes back to its start
// for another pass. Only with LoopEnabled; a LoopCount above 0 counts the
// pass off LoopsLeft and ends the data once LoopsLeft falls below 0, so
// LoopCount N delivers the data N + 1 times and 0 until the sink stops.
bool LoopAgain(TMMBufferHeader* Header);

// ---- component base ----------------------------------------------------------

// State flags of a component.
constexpr uint32_t csLoading = 0x1;    // its stored properties are being applied
constexpr uint32_t csReading = 0x2;    // it is being read from a stored description
constexpr uint32_t csDestroying = 0x4; // its destructor has begun
constexpr uint32_t csDesigning = 0x8;  // it is being edited, not run

class TMMComponent : public TMMPersistent {
public:
    TMMComponent() = default;
    ~TMMComponent() override = default;

    std::string Name; // main thread
    intptr_t Tag = 0; // main thread

    // Sets or clears the design state.
    virtual void SetDesigning(bool Value);

    uint32_t ComponentState() const { return FComponentState; }

    // Loading from a stored description: BeginLoading, then the properties
    // are set (links are made, format hand-on is held back), then Loaded.
    void BeginLoading() { FComponentState |= csLoading | csReading; }
    virtual void Loaded() { FComponentState &= ~(csLoading | csReading); }

protected:
    bool IsLoadingOrDestroying() const {
        return (FComponentState & (csLoading | csReading | csDestroying)) != 0;
    }
    uint32_t FComponentState = 0; // main thread
};

class TMMNonVisualComponent : public TMMComponent {};

class TMMCustomDSPComponent : public TMMNonVisualComponent {};

class TMMDSPComponent : public TMMCustomDSPComponent {
public:
    static constexpr int32_t kDefaultBufferSize = 2048;
    static constexpr size_t kMaxLinkName = 20;

    // Registers the component (registries keep creation order).
    TMMDSPComponent();
    // Unlinks Input and Output through the setters (base behaviour: a
    // descendant that overrides the notifications stops and closes itself in
    // its own destructor first), drops every link another component still
    // holds to it, frees its format and unregisters it.
    ~TMMDSPComponent() override;

    // -- the overridable operations, in the order of the chain protocol --

    // After a link change: takes the Input's format, or hands the own one to
    // the Output when there is no Input.
    virtual void SyncFormat();
    // Broadcast target: forget Component when its property PropName points
    // back at this one. FromOutputSide: this one's Input link to Component
    // goes (Component feeds another now); else its Output link does.
    virtual void DropLink(TMMDSPComponent* Component, bool FromOutputSide,
                          const std::string& PropName);
    virtual void SetInput(TMMDSPComponent* Value);
    virtual TMMDSPComponent* GetInput() const { return FInput; }
    virtual void SetOutput(TMMDSPComponent* Value);
    virtual TMMDSPComponent* GetOutput() const { return FOutput; }
    // The public entry of a format change; calls ChangeWaveFormat.
    virtual void SetWaveFormat(const TWaveFormatEx* Format);
    // The override point: keeps a copy of Format (stopping first if started)
    // and hands the own copy to the Output.
    virtual void ChangeWaveFormat(const TWaveFormatEx* Format);
    // The component's own copy, or none.
    virtual const TWaveFormatEx* GetWaveFormat() const { return FWaveFormat.get(); }
    // The working size while opened, else the requested size.
    virtual int32_t GetBufferSize() const;
    // A new requested size: stops first when started.
    virtual void SetBufferSize(int32_t Value);
    virtual void Opened();
    virtual void Closed();
    virtual void Started();
    virtual void Paused();
    virtual void Restarted();
    virtual void Stopped();
    virtual void Reset();
    // Fires OnBufferReady, then passes the buffer to the Output.
    virtual void BufferReady(PWaveHdr lpWaveHdr);
    // Fires OnBufferLoad, then asks the Input.
    virtual void BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers);
    // Store one side of a link and nothing else.
    virtual void SetInputLink(TMMDSPComponent* Value, const std::string& PropName);
    virtual void SetOutputLink(TMMDSPComponent* Value, const std::string& PropName);
    // Whether Value may become the Input (Output) without a cycle.
    virtual bool AcceptsInput(TMMDSPComponent* Value);
    virtual bool AcceptsOutput(TMMDSPComponent* Value);

    // -- run-time property questions of the link rules --

    // Whether the class publishes the link property "Input" or "Output".
    // The base publishes neither; concrete classes answer for themselves.
    virtual bool PublishesProperty(std::string_view PropName) const;
    // The component that a published link property of this instance refers
    // to; none for a property the class does not publish.
    virtual TMMDSPComponent* LinkProperty(std::string_view PropName) const;

    // -- state --

    virtual bool IsOpen() const { return FOpened.load(); }
    bool IsStarted() const { return FStarted.load(); }

    // Lets the component be linked as somebody's Output (Input) although its
    // class publishes no Input (Output) property.
    bool AllowInput() const { return FAllowInput; }
    void SetAllowInput(bool Value) { FAllowInput = Value; }
    bool AllowOutput() const { return FAllowOutput; }
    void SetAllowOutput(bool Value) { FAllowOutput = Value; }

    // Names of the properties on the other side that point back here.
    const std::string& InputLinkName() const { return FInputLinkName; }
    const std::string& OutputLinkName() const { return FOutputLinkName; }

    // After loading from a stored description: hands the own format on.
    void Loaded() override;

    // A component is being removed: a link to it is dropped through the
    // setters. Sent by the destructor to every registered component.
    virtual void Notification(TMMDSPComponent* Component);

    TMMBufferEvent OnBufferReady;    // set in the main thread while closed; fired in loads
    TMMBufferLoadEvent OnBufferLoad; // set in the main thread while closed; fired in loads

protected:
    // Working size for an opening: the requested size in whole blocks of the
    // format, at least one block.
    int32_t WorkingSizeFor(int32_t Requested) const;

    TMMDSPComponent* FInput = nullptr;           // main thread; read by loads while open
    TMMDSPComponent* FOutput = nullptr;          // main thread; read by loads while open
    TWaveFormatPtr FWaveFormat;                  // main thread; read by loads while open
    int32_t FRequestedSize = kDefaultBufferSize; // main thread
    int32_t FWorkingSize = kDefaultBufferSize;   // main thread, fixed by Opened
    std::atomic<bool> FOpened{false};            // written in the main thread, read anywhere
    std::atomic<bool> FStarted{false};           // written in the main thread, read anywhere
    bool FAllowInput = false;                    // main thread
    bool FAllowOutput = false;                   // main thread
    std::string FInputLinkName;                  // main thread
    std::string FOutputLinkName;                 // main thread
};

// Calls DropLink on every registered component, in creation order (the count
// taken at the start). Main thread.
void BroadcastDropLink(TMMDSPComponent* Component, bool FromOutputSide,
                       const std::string& PropName);

// The registered components, in creation order. Main thread.
int DSPComponentCount();
TMMDSPComponent* DSPComponent(int Index);

// ---- sinks -------------------------------------------------------------------

// A component that drives its section of the chain: its notifications
// cascade to the components from the previous sink (or the head) to the next
// sink, the components before it first. A descendant that maps the
// notifications to device operations calls these from its own operations.
class TMMCustomSoundComponent : public TMMDSPComponent {
public:
    TMMCustomSoundComponent() = default;
    ~TMMCustomSoundComponent() override = default;

    void Opened() override;
    void Closed() override;
    void Started() override;
    void Paused() override;
    void Restarted() override;
    void Stopped() override;
    void Reset() override;

    // Another sound component lies upstream; set by Opened.
    bool UpstreamSound() const { return FUpstreamSound; }

protected:
    enum class Notice { Opened, Closed, Started, Paused, Restarted, Stopped, Reset };
    // Runs the cascade of one notice, then the base behaviour for this one.
    void Cascade(Notice What);
    // The TMMDSPComponent behaviour of a notice for this component alone.
    void OwnNotice(Notice What);
    // Sends a notice to another component of the section.
    static void Deliver(TMMDSPComponent* Component, Notice What);

    bool FUpstreamSound = false; // main thread
};

// ---- threads -----------------------------------------------------------------

// A thread of a sink. Created suspended, with its owning sink, and registered
// in the DSP thread registry; Start runs Execute in a new thread. The
// destructor unregisters it.
//
// A descendant's destructor must end Execute (Terminate, wake it, WaitFor)
// before its own members go: the base destructor only waits for a thread
// that the descendant has not waited for. With FreeOnTerminate the object
// deletes itself in its own thread when Execute returns; its creator must
// then neither wait for it nor touch it after Start.
class TMMDSPThread {
public:
    explicit TMMDSPThread(TMMCustomSoundComponent* Owner);
    virtual ~TMMDSPThread();
    TMMDSPThread(const TMMDSPThread&) = delete;
    TMMDSPThread& operator=(const TMMDSPThread&) = delete;

    // Starts the suspended thread; further calls do nothing. Creator's thread.
    void Start();
    // Asks Execute to end; Execute polls Terminated(). Any thread.
    void Terminate() { FTerminated.store(true); }
    bool Terminated() const { return FTerminated.load(); }
    // Waits until Execute has returned. From the main thread it runs the
    // handlers that DSP threads hand over meanwhile, so a thread waiting in
    // SynchronizeDSP cannot deadlock it.
    void WaitFor();
    bool Finished() const { return FFinished.load(); }
    // Set before Start.
    void SetFreeOnTerminate(bool Value) { FFreeOnTerminate = Value; }
    // The creator lets the started thread run on by itself: it frees itself
    // when Execute returns. False when Execute has already returned (the
    // creator then still owns it).
    bool LeaveBehind();

    // The identifier of the running thread (default before Start).
    std::thread::id ThreadID() const;
    // The registered thread that is the calling thread, or none.
    static TMMDSPThread* Current();
    TMMCustomSoundComponent* Owner() const { return FOwner; }
    // The exception that ended Execute, if any.
    std::exception_ptr FatalException() const { return FFatalException; }

    // Runs Method in the main thread while this thread waits; at once when
    // called in the main thread or when the main thread runs no event loop.
    // An exception of Method is raised again here.
    void Synchronize(const std::function<void()>& Method);

protected:
    virtual void Execute() = 0;

private:
    void Run();

    TMMCustomSoundComponent* const FOwner; // fixed
    std::thread FThread;                   // creator's thread
    std::thread::id FThreadID;             // thread registry lock
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false}; // set under the handover lock
    bool FStarted = false;              // creator's thread
    bool FFreeOnTerminate = false; // creator's thread: before Start, or under the handover lock
    std::exception_ptr FFatalException; // the thread, before Finished
};

// Number of registered DSP threads. Any thread.
int DSPThreadCount();

// Runs Method in the main thread when called from a registered DSP thread
// (through that thread's Synchronize, the caller waiting); in every other
// case at once in the calling thread. Sources fire their open and close
// events through it.
void SynchronizeDSP(const std::function<void()>& Method);

// Main thread: runs every handler that DSP threads have handed over and not
// yet seen run. Returns whether one ran. The main thread's event loop calls
// it by itself; a main thread that waits for a DSP thread in any other way
// must call it while waiting.
bool CheckSynchronize();

// Whether the calling thread is the program's main thread.
bool IsMainThread();
