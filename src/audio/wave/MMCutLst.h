#pragma once
// The play list of a wave: segments of the file to read, in order of their
// start sample. A segment whose start sample lies inside an existing segment
// is refused.
//
// Thread: owned by its wave; used by one thread at a time.

#include <cstdint>
#include <vector>

struct TMMCutItem {
    int64_t StartSample = 0; // first sample of the segment
    int64_t StartByte = 0;   // byte offset of StartSample in the data
    int64_t Length = 0;      // samples
    int64_t LengthBytes = 0; // bytes of those samples
    int32_t Reserved = 0;    // 0
};

class TMMCutList {
public:
    int Count() const { return int(FItems.size()); }
    // Throws std::out_of_range for an index outside the list.
    const TMMCutItem& Items(int Index) const;
    // Inserts in order of the start sample; returns the index, or -1 (and
    // nothing changes) when the start sample lies inside a segment.
    int Add(const TMMCutItem& Item);
    // Throws std::out_of_range for an index outside the list.
    void Delete(int Index);
    void Clear() { FItems.clear(); }

private:
    std::vector<TMMCutItem> FItems;
};
