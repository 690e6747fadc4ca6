/*
 * Links observers and observables in both directions: the list on one side and the back pointer on
 * the other change together, in AddObserver and RemoveObserver, and both destructors rely on that.
 */
#include "audio/wave/MMObsrv.h"

#include <algorithm>

TMMObservable::~TMMObservable() {
    while (!FObservers.empty())
        RemoveObserver(FObservers.back());
}

void TMMObservable::AddObserver(TMMObserver* Observer) {
    if (!Observer)
        return;
    // Also covers attaching twice to the same observable: the observer moves to the end, without a
    // duplicate.
    if (Observer->FObservable)
        Observer->FObservable->RemoveObserver(Observer);
    FObservers.push_back(Observer);
    Observer->FObservable = this;
}

void TMMObservable::RemoveObserver(TMMObserver* Observer) {
    if (!Observer || Observer->FObservable != this)
        return;
    FObservers.erase(std::find(FObservers.begin(), FObservers.end(), Observer));
    Observer->FObservable = nullptr;
}

void TMMObservable::NotifyObservers(TMMPersistent* Data) {
    // Handlers may attach or detach observers, so the loop walks a copy and checks the live list
    // before each call.
    const std::vector<TMMObserver*> observers = FObservers;
    for (auto it = observers.rbegin(); it != observers.rend(); ++it)
        if (std::find(FObservers.begin(), FObservers.end(), *it) != FObservers.end())
            (*it)->Update(Data);
}

TMMObserver::~TMMObserver() {
    if (FObservable)
        FObservable->RemoveObserver(this);
}

void TMMObserver::Update(TMMPersistent* Data) {
    if (OnNotify)
        OnNotify(this, Data);
}
