#pragma once
// The fade list: a volume envelope over a stream of PCM data.
//
// Points give, at a byte position of the stream, a volume and the gains of
// the left and right channel (16384 leaves samples unchanged, 0 silences
// them). The current fields remember where the last buffer ended and which
// gains were reached there; ApplyFades continues from them, so a ramp split
// across buffers gives the same samples as one unbroken ramp (within one
// step of gain). At a point's position the gains are that point's, so two
// points at one position make a step.
//
// Thread: a list belongs to its owner, which serialises every use (the audio
// file source rebuilds it and applies it under one lock).

#include "abi/WaveTypes.h"
#include "audio/chain/MMObj.h"

#include <cstdint>
#include <vector>

struct TMMFadePoint {
    // Byte position in the delivered stream: 64 bits, since a stream of a
    // few hours at CD rate passes 2^31 bytes.
    int64_t Position;
    int32_t Volume;
    int32_t LeftGain;
    int32_t RightGain;
    int32_t Reserved;
};

class TMMFadeList : public TMMObject {
public:
    TMMFadeList() = default;

    void Clear();
    int Add(const TMMFadePoint& point);
    // The point at `index`; std::out_of_range outside [0, Count).
    const TMMFadePoint& Points(int index) const;
    int Count() const { return count_; }
    int Capacity() const { return static_cast<int>(points_.size()); }

    void Sort();
    // -1 for an empty list; else the first point whose position is greater
    // than `position`, or Count when there is none.
    int FindIndex(int64_t position) const;
    // The envelope's volume at `position`: linear between points, continued
    // beyond the last, 0 before the first.
    int32_t VolumeAt(int64_t position) const;

    // From another fade list: its points (reserved words 0) and its current
    // state. Any other source goes to the base.
    void Assign(TMMPersistent* Source) override;

    // The current state; the owner sets it when it rebuilds the envelope.
    int32_t CurIndex = 0;
    int64_t CurPosition = 0; // bytes
    int32_t CurLeftGain = 0;
    int32_t CurRightGain = 0;

private:
    std::vector<TMMFadePoint> points_; // capacity as the list grows; only count_ are valid
    int count_ = 0;
};

// Scales `bytes` bytes of PCM at `data` in place by the envelope and advances
// the list's current state. True when a sample had to be clipped. A format
// that is absent or not PCM leaves the data unchanged. No allocation.
bool ApplyFades(const TWaveFormatEx* format, void* data, int32_t bytes, TMMFadeList& list);
