/*
 * Pairs a nesting counter with a single change notice, and offers a copy to the source before
 * refusing it.
 */
#include "audio/chain/MMObj.h"

void TMMObject::Assign(TMMPersistent* Source) {
    // A null Source fails the cast too and ends in the throw.
    if (auto* source = dynamic_cast<TMMObject*>(Source)) {
        source->AssignTo(this);
        return;
    }
    throw EMMAssignError("Cannot assign this object");
}

void TMMObject::AssignTo(TMMPersistent* /*Dest*/) {
    throw EMMAssignError("Cannot assign this object");
}

void TMMObject::BeginUpdate() {
    if (FUpdateCount++ == 0)
        SetUpdateState(true);
}

void TMMObject::EndUpdate() {
    if (FUpdateCount == 0)
        return;
    // The count drops first, because Changed stays silent until it is zero.
    if (--FUpdateCount == 0)
        SetUpdateState(false);
}

void TMMObject::SetUpdateState(bool Updating) {
    if (!Updating)
        Changed();
}

void TMMObject::Changed() {
    if (FUpdateCount == 0 && OnChange)
        OnChange(this);
}
