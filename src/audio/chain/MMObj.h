#pragma once
// The persistent base of the audio objects (the wave data object, the fade
// list, the MPEG stream object): an update counter and a change handler.
//
// A change notice reaches the handler only while no update is in progress;
// the end of the outermost update sends the notice that was held back.
//
// Thread: an object belongs to the thread that changes it (the main thread in
// this program); the base takes no locks.

#include <functional>
#include <stdexcept>
#include <string>

// Root of the audio objects and components, so that events can name their
// sender without knowing its class.
class TMMPersistent {
public:
    TMMPersistent() = default;
    TMMPersistent(const TMMPersistent&) = delete;
    TMMPersistent& operator=(const TMMPersistent&) = delete;
    virtual ~TMMPersistent() = default;
};

// An event that only names its sender.
using TNotifyEvent = std::function<void(TMMPersistent* Sender)>;

// Raised by Assign when neither side knows how to copy the other.
class EMMAssignError : public std::runtime_error {
public:
    explicit EMMAssignError(const std::string& Msg) : std::runtime_error(Msg) {}
};

class TMMObject : public TMMPersistent {
public:
    TMMObject() = default;
    ~TMMObject() override = default;

    // Copies Source into this object. The default asks Source to copy itself
    // here (AssignTo).
    virtual void Assign(TMMPersistent* Source);

    // Opens and closes an update: change notices are held back until the
    // outermost EndUpdate, which sends one.
    void BeginUpdate();
    void EndUpdate();
    int UpdateCount() const { return FUpdateCount; }

    // Called with the object as Sender whenever it changes while no update
    // is in progress.
    TNotifyEvent OnChange;

protected:
    // Copies this object into Dest; the default refuses with EMMAssignError.
    virtual void AssignTo(TMMPersistent* Dest);

    // The update hook: called with true when the outermost update begins and
    // with false when it ends; at the end it sends the change notice.
    virtual void SetUpdateState(bool Updating);

    // The change notice: calls OnChange when no update is in progress.
    virtual void Changed();

private:
    int FUpdateCount = 0; // owner thread
};
