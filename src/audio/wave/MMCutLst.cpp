/*
 * Keeps segments sorted by start sample; Add scans linearly for the slot, so no separate sort is
 * needed.
 */
#include "audio/wave/MMCutLst.h"

#include <stdexcept>

namespace {

[[noreturn]] void IndexError() {
    throw std::out_of_range("List index out of bounds");
}

} // namespace

const TMMCutItem& TMMCutList::Items(int Index) const {
    if (Index < 0 || Index >= Count())
        IndexError();
    return FItems[size_t(Index)];
}

int TMMCutList::Add(const TMMCutItem& Item) {
    size_t at = 0;
    for (; at < FItems.size(); ++at) {
        const TMMCutItem& seg = FItems[at];
        // The end is exclusive: for a segment at 100 with length 50, start 149 is refused and 150
        // passes. A zero-length segment refuses nothing.
        if (Item.StartSample >= seg.StartSample &&
            int64_t(Item.StartSample) < int64_t(seg.StartSample) + seg.Length)
            return -1;
        if (Item.StartSample < seg.StartSample)
            break;
    }
    FItems.insert(FItems.begin() + std::ptrdiff_t(at), Item);
    return int(at);
}

void TMMCutList::Delete(int Index) {
    if (Index < 0 || Index >= Count())
        IndexError();
    FItems.erase(FItems.begin() + Index);
}
