#pragma once
// Observers: an observable tells every attached observer of a change, the
// last attached first; each observer calls its handler with itself and the
// changed object.
//
// An observer belongs to at most one observable: attaching it elsewhere
// detaches it first. Destroying either side detaches.
//
// Thread: both sides belong to the thread that changes the observed object.

#include "audio/chain/MMObj.h"

#include <functional>
#include <vector>

class TMMObserver;

using TMMObserverEvent = std::function<void(TMMObserver* Sender, TMMPersistent* Data)>;

class TMMObservable {
public:
    TMMObservable() = default;
    ~TMMObservable(); // detaches the observers, last to first
    TMMObservable(const TMMObservable&) = delete;
    TMMObservable& operator=(const TMMObservable&) = delete;

    void AddObserver(TMMObserver* Observer);
    void RemoveObserver(TMMObserver* Observer);
    // Calls every attached observer, last attached first. An observer that
    // is detached meanwhile is not called.
    void NotifyObservers(TMMPersistent* Data);
    int Count() const { return int(FObservers.size()); }

private:
    std::vector<TMMObserver*> FObservers;
};

class TMMObserver {
public:
    TMMObserver() = default;
    explicit TMMObserver(TMMObserverEvent Handler) : OnNotify(std::move(Handler)) {}
    virtual ~TMMObserver(); // detaches
    TMMObserver(const TMMObserver&) = delete;
    TMMObserver& operator=(const TMMObserver&) = delete;

    TMMObservable* Observable() const { return FObservable; }

    // Calls OnNotify when assigned.
    virtual void Update(TMMPersistent* Data);

    TMMObserverEvent OnNotify;

private:
    friend class TMMObservable;
    TMMObservable* FObservable = nullptr;
};
