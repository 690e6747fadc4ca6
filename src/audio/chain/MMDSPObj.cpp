/*
 * Links audio components into a chain, passes wave formats and buffers along it, and lets sink
 * threads run handlers in the main thread. SetInput and SetOutput store both ends of a link, use
 * the component registry to make former partners let go, and finish with SyncFormat. A sink's
 * notifications go through Cascade, which walks the links to find the sink's section and tells the
 * sink itself last. A second registry, under its own lock, lets a running thread find its
 * TMMDSPThread; a separate hand-over queue carries handlers to the main thread, and its condition
 * also tells WaitFor that a thread has finished.
 */
#include "audio/chain/MMDSPObj.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <vector>

// ---- buffers -----------------------------------------------------------------

namespace {

constexpr size_t kDataAlign = alignof(std::max_align_t);
// Rounds the header size up to the next multiple of kDataAlign, so the data behind it is aligned
// too. With an alignment of 16, a 72-byte header would take (72 + 15) & ~15 = 80 bytes. The mask
// works because alignments are powers of two.
constexpr size_t kHeaderBytes = (sizeof(TMMBufferHeader) + kDataAlign - 1) & ~(kDataAlign - 1);

} // namespace

// Counterpart of AllocBufferHeader: the header was built by placement new in a raw block, so it is
// destroyed by hand and the block then goes back to operator delete. The data behind the header is
// released with it.
void TMMBufferDeleter::operator()(TMMBufferHeader* Header) const noexcept {
    if (!Header)
        return;
    Header->~TMMBufferHeader();
    ::operator delete(static_cast<void*>(Header));
}

TMMBufferPtr AllocBufferHeader(uint32_t DataSize) {
    const size_t total = kHeaderBytes + size_t(DataSize);
    void* block = ::operator new(total);
    std::memset(block, 0, total);
    auto* header = new (block) TMMBufferHeader{};
    header->lpData = static_cast<char*>(block) + kHeaderBytes;
    header->dwBufferLength = DataSize;
    return TMMBufferPtr(header);
}

// With LoopCount 2 and LoopsLeft starting at 2, successive calls leave 1, 0 and -1 and return
// true, true, false: three passes in all. LoopCount 0 leaves LoopsLeft untouched.
bool LoopAgain(TMMBufferHeader* Header) {
    if (Header->LoopEnabled == 0)
        return false;
    if (Header->LoopCount > 0)
        --Header->LoopsLeft;
    return Header->LoopCount == 0 || Header->LoopsLeft >= 0;
}

// ---- registries --------------------------------------------------------------

namespace {

// The DSP component registry: created with its first entry, freed with its
// last. Main thread only.
std::vector<TMMDSPComponent*>* gComponents = nullptr;

void RegisterComponent(TMMDSPComponent* Component) {
    if (!gComponents)
        gComponents = new std::vector<TMMDSPComponent*>();
    gComponents->push_back(Component);
}

// Erasing keeps the order of the remaining entries, and a component that is not listed is ignored.
// The pointer goes back to null with the last entry, which is why the readers of gComponents test
// it first.
void UnregisterComponent(TMMDSPComponent* Component) {
    if (!gComponents)
        return;
    auto it = std::find(gComponents->begin(), gComponents->end(), Component);
    if (it != gComponents->end())
        gComponents->erase(it);
    if (gComponents->empty()) {
        delete gComponents;
        gComponents = nullptr;
    }
}

// The DSP thread registry: touched by the main thread (creation), by ending
// threads (their destructor) and by SynchronizeDSP in any thread.
struct ThreadRegistry {
    std::mutex Lock;
    std::vector<TMMDSPThread*>* Threads = nullptr; // Lock
};

ThreadRegistry& Threads() {
    static ThreadRegistry registry;
    return registry;
}

// While the base destructor of a sink runs, the cast already fails, because the object is then no
// more than a TMMDSPComponent.
bool IsSound(const TMMDSPComponent* Component) {
    return dynamic_cast<const TMMCustomSoundComponent*>(Component) != nullptr;
}

} // namespace

void BroadcastDropLink(TMMDSPComponent* Component, bool FromOutputSide,
                       const std::string& PropName) {
    if (!gComponents)
        return;
    // The count is fixed up front so that components registered during the broadcast are not
    // visited; the registry and its size are tested again on each round because a DropLink
    // override may shrink or free the list.
    const size_t count = gComponents->size();
    for (size_t i = 0; i < count && gComponents && i < gComponents->size(); ++i)
        (*gComponents)[i]->DropLink(Component, FromOutputSide, PropName);
}

int DSPComponentCount() {
    return gComponents ? int(gComponents->size()) : 0;
}

// Throws std::out_of_range for a negative index, an index past the end, or an empty registry.
TMMDSPComponent* DSPComponent(int Index) {
    if (!gComponents || Index < 0 || size_t(Index) >= gComponents->size())
        throw std::out_of_range("List index out of bounds");
    return (*gComponents)[size_t(Index)];
}

int DSPThreadCount() {
    ThreadRegistry& r = Threads();
    std::lock_guard lock(r.Lock);
    return r.Threads ? int(r.Threads->size()) : 0;
}

// ---- components --------------------------------------------------------------

void TMMComponent::SetDesigning(bool Value) {
    if (Value)
        FComponentState |= csDesigning;
    else
        FComponentState &= ~csDesigning;
}

TMMDSPComponent::TMMDSPComponent() {
    RegisterComponent(this);
}

// Virtual calls made here reach the TMMDSPComponent versions, since the derived parts are gone.
// PublishesProperty therefore answers false, DropLink finds no match for this component in the
// setters' broadcasts, and the Notification pass below is what clears links still held by others.
TMMDSPComponent::~TMMDSPComponent() {
    SetInput(nullptr);
    SetOutput(nullptr);
    FComponentState |= csDestroying;
    // A link that the other side holds without this class publishing the
    // property is not dropped by the setters; no component may keep it.
    if (gComponents) {
        // Works on a copy, because a Notification runs setters and may change the registry during
        // the loop.
        const std::vector<TMMDSPComponent*> others = *gComponents;
        for (TMMDSPComponent* other : others)
            if (other != this)
                other->Notification(this);
    }
    // With csDestroying set this frees the own copy without handing anything on.
    ChangeWaveFormat(nullptr);
    UnregisterComponent(this);
}

void TMMDSPComponent::Notification(TMMDSPComponent* Component) {
    if (!Component)
        return;
    if (Component == FInput)
        SetInput(nullptr);
    else if (Component == FOutput)
        SetOutput(nullptr);
}

void TMMDSPComponent::Loaded() {
    TMMComponent::Loaded();
    // Passing the own pointer makes ChangeWaveFormat skip the stop and the copy and do just the
    // hand-on that was held back during loading. The inherited Loaded has to run first, as it
    // clears the flags that block the hand-on.
    ChangeWaveFormat(FWaveFormat.get());
}

void TMMDSPComponent::SyncFormat() {
    if (IsLoadingOrDestroying())
        return;
    if (FInput)
        SetWaveFormat(FInput->GetWaveFormat());
    else if (FOutput)
        FOutput->SetWaveFormat(FWaveFormat.get());
}

void TMMDSPComponent::DropLink(TMMDSPComponent* Component, bool FromOutputSide,
                               const std::string& PropName) {
    if (!Component)
        return;
    if (FromOutputSide) {
        // The link goes only if both sides still agree: this component points at Component under
        // that property name, and the published property of Component points back here. Callers
        // must therefore broadcast before they overwrite Component's own side.
        if (FInput == Component && FInputLinkName == PropName &&
            Component->PublishesProperty(PropName) && Component->LinkProperty(PropName) == this)
            SetInputLink(nullptr, std::string());
    } else {
        if (FOutput == Component && FOutputLinkName == PropName &&
            Component->PublishesProperty(PropName) && Component->LinkProperty(PropName) == this)
            SetOutputLink(nullptr, std::string());
    }
}

void TMMDSPComponent::SetInput(TMMDSPComponent* Value) {
    // A refused or unchanged link returns before anything is touched, so the old link and the
    // running state survive.
    if (Value == FInput || (Value && !AcceptsInput(Value)))
        return;
    Stopped();
    if (FInput) {
        // Must come before SetInputLink: DropLink in the old source checks that this component's
        // Input still refers to it. In the other order the old source would keep its Output link.
        BroadcastDropLink(this, false, "Input");
        SetInputLink(nullptr, std::string());
        SetWaveFormat(nullptr);
    }
    if (!Value)
        return;
    // Makes the component that Value has been feeding forget it. This too relies on Value's Output
    // still being the old one, so it precedes Value->SetOutputLink.
    BroadcastDropLink(Value, true, "Output");
    SetInputLink(Value, "Output");
    Value->SetOutputLink(this, "Input");
    SyncFormat();
}

void TMMDSPComponent::SetOutput(TMMDSPComponent* Value) {
    if (Value == FOutput || (Value && !AcceptsOutput(Value)))
        return;
    Stopped();
    if (FOutput) {
        BroadcastDropLink(this, true, "Output");
        // The receiver loses its format while this component keeps its own, unlike SetInput, where
        // the component losing its source clears itself. The call needs FOutput, so it comes
        // before the link is cleared.
        FOutput->SetWaveFormat(nullptr);
        SetOutputLink(nullptr, std::string());
    }
    if (!Value)
        return;
    BroadcastDropLink(Value, false, "Input");
    SetOutputLink(Value, "Input");
    Value->SetInputLink(this, "Output");
    SyncFormat();
}

void TMMDSPComponent::SetWaveFormat(const TWaveFormatEx* Format) {
    ChangeWaveFormat(Format);
}

void TMMDSPComponent::ChangeWaveFormat(const TWaveFormatEx* Format) {
    // Compares pointers, not contents: an equal format at another address still stops the
    // component and is copied again. The hand-on below runs in either case and travels from Output
    // to Output until the chain ends.
    if (Format != FWaveFormat.get()) {
        if (FStarted)
            Stopped();
        TWaveFormatPtr copy = CopyWaveFormat(Format); // the old copy stays if this throws
        FWaveFormat = std::move(copy);
    }
    if (!IsLoadingOrDestroying() && FOutput)
        FOutput->SetWaveFormat(FWaveFormat.get());
}

// Rounds down to whole blocks. With nBlockAlign 6, a request of 2048 gives 2048 - 2 = 2046; with
// nBlockAlign 4, a request of 3 gives 0, which is raised to one block of 4. Without a format, or
// with a block size of 0, the request is returned as it is, which also avoids a division by zero.
int32_t TMMDSPComponent::WorkingSizeFor(int32_t Requested) const {
    if (!FWaveFormat || FWaveFormat->nBlockAlign == 0)
        return Requested;
    const int32_t block = FWaveFormat->nBlockAlign;
    return std::max(Requested - Requested % block, block);
}

int32_t TMMDSPComponent::GetBufferSize() const {
    return FOpened ? FWorkingSize : FRequestedSize;
}

void TMMDSPComponent::SetBufferSize(int32_t Value) {
    if (Value == FRequestedSize)
        return;
    if (FStarted)
        Stopped();
    // FWorkingSize is left alone, so a component that is already open keeps reporting its old size
    // until it is closed and opened again.
    FRequestedSize = Value;
}

void TMMDSPComponent::Opened() {
    if (FOpened)
        return;
    // Stored before FOpened is set, so a GetBufferSize that sees the component open reads the size
    // of this opening.
    FWorkingSize = WorkingSizeFor(FRequestedSize);
    FOpened = true;
}

void TMMDSPComponent::Closed() {
    FOpened = false;
}

void TMMDSPComponent::Started() {
    if (FOpened && !FStarted)
        FStarted = true;
}

void TMMDSPComponent::Paused() {}

void TMMDSPComponent::Restarted() {}

void TMMDSPComponent::Stopped() {
    FStarted = false;
}

void TMMDSPComponent::Reset() {}

void TMMDSPComponent::BufferReady(PWaveHdr lpWaveHdr) {
    if (OnBufferReady)
        OnBufferReady(this, lpWaveHdr);
    if (FOutput)
        FOutput->BufferReady(lpWaveHdr);
}

void TMMDSPComponent::BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) {
    // The handler runs on the way up, before the Input has been asked for this buffer. At the head
    // there is no Input, and the buffer and MoreBuffers stay as the handlers left them.
    if (OnBufferLoad)
        OnBufferLoad(this, lpWaveHdr, MoreBuffers);
    if (FInput)
        FInput->BufferLoad(lpWaveHdr, MoreBuffers);
}

void TMMDSPComponent::SetInputLink(TMMDSPComponent* Value, const std::string& PropName) {
    FInput = Value;
    FInputLinkName = PropName.substr(0, kMaxLinkName);
}

void TMMDSPComponent::SetOutputLink(TMMDSPComponent* Value, const std::string& PropName) {
    FOutput = Value;
    FOutputLinkName = PropName.substr(0, kMaxLinkName);
}

bool TMMDSPComponent::AcceptsInput(TMMDSPComponent* Value) {
    if (!Value || Value == this)
        return false;
    if (!Value->PublishesProperty("Output") && !Value->AllowOutput())
        return false;
    // Passes the question down the Output links, where the Value == this test finds a cycle. In a
    // chain A, B, C, making C the Input of A asks A, then B, then C, which recognises itself and
    // refuses.
    return !FOutput || FOutput->AcceptsInput(Value);
}

bool TMMDSPComponent::AcceptsOutput(TMMDSPComponent* Value) {
    if (!Value || Value == this)
        return false;
    if (!Value->PublishesProperty("Input") && !Value->AllowInput())
        return false;
    return !FInput || FInput->AcceptsOutput(Value);
}

bool TMMDSPComponent::PublishesProperty(std::string_view /*PropName*/) const {
    return false;
}

TMMDSPComponent* TMMDSPComponent::LinkProperty(std::string_view PropName) const {
    if (!PublishesProperty(PropName))
        return nullptr;
    if (PropName == "Input")
        return GetInput();
    if (PropName == "Output")
        return GetOutput();
    return nullptr;
}

// ---- sinks -------------------------------------------------------------------

void TMMCustomSoundComponent::OwnNotice(Notice What) {
    // The qualified calls bypass virtual dispatch. A plain Opened() would land in the override and
    // start Cascade again without end.
    switch (What) {
    case Notice::Opened:
        TMMDSPComponent::Opened();
        break;
    case Notice::Closed:
        TMMDSPComponent::Closed();
        break;
    case Notice::Started:
        TMMDSPComponent::Started();
        break;
    case Notice::Paused:
        TMMDSPComponent::Paused();
        break;
    case Notice::Restarted:
        TMMDSPComponent::Restarted();
        break;
    case Notice::Stopped:
        TMMDSPComponent::Stopped();
        break;
    case Notice::Reset:
        TMMDSPComponent::Reset();
        break;
    }
}

void TMMCustomSoundComponent::Deliver(TMMDSPComponent* Component, Notice What) {
    // These calls are virtual, so a sink that receives a notice runs its own Cascade and carries
    // the notice on into its section.
    switch (What) {
    case Notice::Opened:
        Component->Opened();
        break;
    case Notice::Closed:
        Component->Closed();
        break;
    case Notice::Started:
        Component->Started();
        break;
    case Notice::Paused:
        Component->Paused();
        break;
    case Notice::Restarted:
        Component->Restarted();
        break;
    case Notice::Stopped:
        Component->Stopped();
        break;
    case Notice::Reset:
        Component->Reset();
        break;
    }
}

void TMMCustomSoundComponent::Cascade(Notice What) {
    // Links never form a cycle; the bound only guards against a broken chain.
    const int limit = DSPComponentCount() + 1;
    const bool closing = What == Notice::Closed || What == Notice::Stopped;

    // Closing and stopping start from the far end: the next sink downstream is told first, and its
    // own cascade does the same for the one after it. The forward walk below then stops at that
    // sink instead of telling it twice.
    if (closing) {
        int steps = 0;
        for (TMMDSPComponent* c = GetOutput(); c && steps < limit; c = c->GetOutput(), ++steps) {
            if (IsSound(c)) {
                Deliver(c, What);
                break;
            }
        }
    }

    if (What == Notice::Opened)
        FUpstreamSound = false;
    TMMDSPComponent* start = this;
    {
        int steps = 0;
        for (TMMDSPComponent* c = GetInput(); c && steps < limit; c = c->GetInput(), ++steps) {
            if (IsSound(c)) {
                // The walk has moved start onto the components in between, so it is set back.
                // Those components belong to the upstream sink, whose own forward walk reaches
                // them; this sink then handles just what follows it. Without an upstream sink,
                // start ends up at the head.
                start = this;
                if (What == Notice::Opened)
                    FUpstreamSound = true;
                break;
            }
            start = c;
        }
    }

    int steps = 0;
    // For source, filter, sink 1, effect, sink 2, opening sink 1 tells source, filter, effect,
    // sink 2 and finally sink 1. Closing it tells sink 2, source, filter, effect and then sink 1.
    for (TMMDSPComponent* c = start; c && steps < limit; c = c->GetOutput(), ++steps) {
        if (c == this)
            continue;
        if (closing) {
            if (IsSound(c))
                break;
            Deliver(c, What);
        } else {
            // Has to precede Opened, which fixes the working size from the requested one.
            if (What == Notice::Opened)
                c->SetBufferSize(GetBufferSize());
            Deliver(c, What);
            if (IsSound(c))
                break;
        }
    }

    OwnNotice(What);
}

void TMMCustomSoundComponent::Opened() {
    Cascade(Notice::Opened);
}
void TMMCustomSoundComponent::Closed() {
    Cascade(Notice::Closed);
}
void TMMCustomSoundComponent::Started() {
    Cascade(Notice::Started);
}
void TMMCustomSoundComponent::Paused() {
    Cascade(Notice::Paused);
}
void TMMCustomSoundComponent::Restarted() {
    Cascade(Notice::Restarted);
}
void TMMCustomSoundComponent::Stopped() {
    Cascade(Notice::Stopped);
}
void TMMCustomSoundComponent::Reset() {
    Cascade(Notice::Reset);
}

// ---- handing handlers to the main thread ------------------------------------

namespace {

// The process's main thread: static initialisation runs there.
const std::thread::id gMainThreadId = std::this_thread::get_id();

// Lives on the stack of the thread waiting in RunInMainThread and borrows that caller's Method. It
// stays valid until Done is seen there, so the main thread must not touch it once it has set Done
// and released the lock.
struct SyncRequest {
    const std::function<void()>* Method = nullptr;
    std::exception_ptr Error;
    bool Done = false;
};

// Handlers that DSP threads hand to the main thread, and the state of the
// main thread's event loop.
struct SyncState {
    std::mutex Lock;
    std::condition_variable Changed;      // a request arrived, was run, or a thread ended
    std::deque<SyncRequest*> Pending;     // Lock
    bool LoopActive = false;              // Lock: the main thread runs a Qt event loop
    QObject* Invoker = nullptr;           // main thread; lives in the main thread
    QCoreApplication* ArmedFor = nullptr; // main thread
};

SyncState& Sync() {
    static SyncState state;
    return state;
}

// Main thread: prepares the hand-over through the application's event loop.
// The loop counts as running once it has delivered the first queued call,
// and as ended when the application is about to quit or is gone.
void ArmMainThreadInvoker() {
    QCoreApplication* app = QCoreApplication::instance();
    SyncState& s = Sync();
    // ArmedFor limits the connections to one set per application object, however many threads are
    // created. A call from another thread does nothing.
    if (!app || s.ArmedFor == app || !IsMainThread())
        return;
    if (!s.Invoker)
        s.Invoker = new QObject(); // kept for the life of the process
    s.ArmedFor = app;
    auto stop = [] {
        SyncState& st = Sync();
        {
            // Clearing the flag first keeps new requests out of the queue; CheckSynchronize then
            // serves those already waiting, whose threads would otherwise block for good. The lock
            // must be released before that call, which takes it again.
            std::lock_guard lock(st.Lock);
            st.LoopActive = false;
        }
        CheckSynchronize();
    };
    QObject::connect(app, &QCoreApplication::aboutToQuit, s.Invoker, stop);
    QObject::connect(app, &QObject::destroyed, s.Invoker, [stop] {
        stop();
        // Allows a later application object to be armed, even one created at the same address.
        Sync().ArmedFor = nullptr;
    });
    QMetaObject::invokeMethod(
        s.Invoker,
        [] {
            SyncState& st = Sync();
            std::lock_guard lock(st.Lock);
            st.LoopActive = true;
        },
        Qt::QueuedConnection);
}

void RunInMainThread(const std::function<void()>& Method) {
    SyncState& s = Sync();
    SyncRequest request;
    request.Method = &Method;
    {
        std::unique_lock lock(s.Lock);
        // The test and the push share one lock, so the loop cannot be marked as ended between them
        // and leave a request that the final CheckSynchronize misses.
        if (s.LoopActive && s.Invoker) {
            s.Pending.push_back(&request);
            QMetaObject::invokeMethod(
                s.Invoker, [] { CheckSynchronize(); }, Qt::QueuedConnection);
            // The queued call reaches a main thread in its event loop; this wakes one that is
            // blocked in WaitFor instead. The wait tests Done because Changed is also signalled
            // for other requests and for ending threads.
            s.Changed.notify_all();
            s.Changed.wait(lock, [&] { return request.Done; });
        }
    }
    if (!request.Done) {
        Method(); // no event loop to hand it to
        return;
    }
    if (request.Error)
        std::rethrow_exception(request.Error);
}

} // namespace

bool IsMainThread() {
    return std::this_thread::get_id() == gMainThreadId;
}

bool CheckSynchronize() {
    if (!IsMainThread())
        return false;
    SyncState& s = Sync();
    bool ran = false;
    for (;;) {
        SyncRequest* request = nullptr;
        {
            // The lock covers just the removal from the queue. The handler runs without it, so
            // other threads can queue requests meanwhile, and the loop picks those up too.
            std::lock_guard lock(s.Lock);
            if (s.Pending.empty())
                break;
            request = s.Pending.front();
            s.Pending.pop_front();
        }
        std::exception_ptr error;
        try {
            (*request->Method)();
        } catch (...) {
            error = std::current_exception();
        }
        {
            // The caller holds the only reference from here on, so the
            // exception dies in its thread, after it has been read there.
            std::lock_guard lock(s.Lock);
            request->Error = std::move(error);
            request->Done = true;
        }
        s.Changed.notify_all();
        ran = true;
    }
    return ran;
}

void SynchronizeDSP(const std::function<void()>& Method) {
    if (!Method)
        return;
    if (!IsMainThread()) {
        // A thread that is not in the registry finds no object here and runs Method itself.
        if (TMMDSPThread* thread = TMMDSPThread::Current()) {
            thread->Synchronize(Method);
            return;
        }
    }
    Method();
}

// ---- threads -----------------------------------------------------------------

TMMDSPThread::TMMDSPThread(TMMCustomSoundComponent* Owner) : FOwner(Owner) {
    ArmMainThreadInvoker();
    ThreadRegistry& r = Threads();
    std::lock_guard lock(r.Lock);
    if (!r.Threads)
        r.Threads = new std::vector<TMMDSPThread*>();
    r.Threads->push_back(this);
}

TMMDSPThread::~TMMDSPThread() {
    if (FThread.joinable()) {
        // This is the case of an object deleting itself at the end of Run: a thread cannot join
        // itself, and destroying a joinable std::thread would end the program. From another
        // thread, the running thread is asked to end and waited for.
        if (FThread.get_id() == std::this_thread::get_id()) {
            FThread.detach();
        } else {
            Terminate();
            WaitFor();
        }
    }
    ThreadRegistry& r = Threads();
    std::lock_guard lock(r.Lock);
    if (r.Threads) {
        auto it = std::find(r.Threads->begin(), r.Threads->end(), this);
        if (it != r.Threads->end())
            r.Threads->erase(it);
        if (r.Threads->empty()) {
            delete r.Threads;
            r.Threads = nullptr;
        }
    }
}

void TMMDSPThread::Start() {
    if (FStarted)
        return;
    FStarted = true;
    // The registry lock is held until FThread is assigned; Run takes it first,
    // so the new thread never sees a half-made FThread.
    ThreadRegistry& r = Threads();
    std::lock_guard lock(r.Lock);
    FThread = std::thread([this] { Run(); });
}

void TMMDSPThread::Run() {
    {
        ThreadRegistry& r = Threads();
        std::lock_guard lock(r.Lock);
        FThreadID = std::this_thread::get_id();
    }
    try {
        // An exception that left the thread function would end the program, so it is kept for
        // FatalException instead.
        Execute();
    } catch (...) {
        FFatalException = std::current_exception();
    }
    SyncState& s = Sync();
    const bool freeOnTerminate = FFreeOnTerminate;
    {
        // WaitFor holds this lock from its test of FFinished until it sleeps, so the change cannot
        // fall between the two and its wake-up be lost.
        std::lock_guard lock(s.Lock);
        FFinished = true;
    }
    s.Changed.notify_all();
    if (freeOnTerminate)
        delete this; // the destructor detaches the thread and unregisters it
}

void TMMDSPThread::WaitFor() {
    if (!FStarted || !FThread.joinable() || FThread.get_id() == std::this_thread::get_id())
        return;
    if (IsMainThread()) {
        SyncState& s = Sync();
        std::unique_lock lock(s.Lock);
        while (!FFinished) {
            if (!s.Pending.empty()) {
                // CheckSynchronize takes the same lock, which is not recursive. After it returns,
                // FFinished is tested anew, since the thread may have ended meanwhile.
                lock.unlock();
                CheckSynchronize();
                lock.lock();
                continue;
            }
            s.Changed.wait(lock);
        }
    }
    // FFinished is set shortly before the thread function returns, so the join is still needed to
    // wait for its last steps. Threads other than the main one wait here alone, without serving
    // requests.
    FThread.join();
}

std::thread::id TMMDSPThread::ThreadID() const {
    ThreadRegistry& r = Threads();
    std::lock_guard lock(r.Lock);
    return FThreadID;
}

TMMDSPThread* TMMDSPThread::Current() {
    const std::thread::id self = std::this_thread::get_id();
    ThreadRegistry& r = Threads();
    std::lock_guard lock(r.Lock);
    if (!r.Threads)
        return nullptr;
    for (TMMDSPThread* t : *r.Threads)
        if (t->FThreadID == self)
            return t;
    return nullptr;
}

void TMMDSPThread::Synchronize(const std::function<void()>& Method) {
    if (!Method)
        return;
    if (IsMainThread()) {
        Method();
        return;
    }
    RunInMainThread(Method);
}
