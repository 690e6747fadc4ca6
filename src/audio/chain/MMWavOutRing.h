#pragma once
// The ring of a wave output: the buffers of a play and the counts of those
// the device holds.
//
// Slot i holds the i-th buffer of a pass. Buffers go to the device in slot
// order and come back in the same order, so the index says which buffer a
// done report returns.
//
// Threads. The main thread makes and frees the slots, sets the number in use
// and rewinds the ring while no refill runs (Start, Flush, a pause that drops
// what is queued, the stop); refills read the slots and move the index. The
// counts are atomic: the output counts a write up under its lock, the driver
// callback counts a returned buffer down, a refill counts a report it took.

#include "audio/chain/MMDSPObj.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>

class TMMWaveOutRing {
public:
    static constexpr int32_t kSlots = 500;

    // Slot i's buffer, or none.
    TMMBufferHeader* Slot(int32_t i) const { return FSlots[size_t(i)].get(); }
    // Main thread: slot i's buffer, made with Size bytes of data when the
    // slot is empty. Throws std::bad_alloc.
    TMMBufferHeader* Make(int32_t i, uint32_t Size) {
        if (!FSlots[size_t(i)])
            FSlots[size_t(i)] = AllocBufferHeader(Size);
        return FSlots[size_t(i)].get();
    }
    // Main thread: takes the buffer Header out of its slot (none when no
    // slot holds it), for a refill that still fills it after the ring is gone.
    TMMBufferPtr Release(const TMMBufferHeader* Header) {
        for (TMMBufferPtr& slot : FSlots)
            if (slot && slot.get() == Header)
                return std::move(slot);
        return nullptr;
    }
    // Main thread: frees the first Count slots.
    void Free(int32_t Count) {
        for (int32_t i = 0; i < Count; ++i)
            FSlots[size_t(i)].reset();
    }

    // The buffers of the current pass.
    int32_t InUse() const { return FInUse.load(); }
    void SetInUse(int32_t Count) { FInUse = Count; }

    // A refill: the buffer that came back (the one at the index), its
    // NextHeader set to the one that plays next; the index moves on.
    TMMBufferHeader* Advance() {
        const int32_t inUse = std::max<int32_t>(FInUse, 1);
        int32_t index = FIndex;
        TMMBufferHeader* header = FSlots[size_t(index)].get();
        index = index + 1 >= inUse ? 0 : index + 1;
        FIndex = index;
        header->NextHeader = FSlots[size_t(index)].get();
        return header;
    }

    // Buffers written and not yet back from the device.
    int32_t Queued() const { return FQueued.load(); }
    // Buffers written whose done report has not reached a refill yet: a play
    // has ended when it is 0 and the chain has no more data.
    int32_t Unhandled() const { return FUnhandled.load(); }
    // Bytes written since the last rewind: with the device's position, what
    // it holds ahead of the sound.
    int64_t Handed() const { return FHanded.load(); }
    // Under the output's lock: a buffer of Bytes goes to the device (counted
    // before the write: its report may come before the write returns), or
    // its write failed.
    void Written(uint32_t Bytes) {
        ++FQueued;
        ++FUnhandled;
        FHanded += Bytes;
    }
    void Unwritten(uint32_t Bytes) {
        --FQueued;
        --FUnhandled;
        FHanded -= Bytes;
    }
    // The driver callback: a buffer came back. Gives the buffers still queued.
    int32_t Returned() { return --FQueued; }
    // A refill took the report of a buffer.
    void Handled() { --FUnhandled; }
    // A new pass (the device's position starts again): the index at the
    // first slot, nothing queued, unhandled or handed.
    void Rewind() {
        FIndex = 0;
        FQueued = 0;
        FUnhandled = 0;
        FHanded = 0;
    }

private:
    std::array<TMMBufferPtr, kSlots> FSlots; // main thread makes and frees; refills read
    std::atomic<int32_t> FIndex{0};          // refills; main thread while none runs
    std::atomic<int32_t> FInUse{0};          // main thread while no refill runs
    std::atomic<int32_t> FQueued{0};         // output's lock up, driver callback down
    std::atomic<int32_t> FUnhandled{0};      // output's lock up, refills down
    std::atomic<int64_t> FHanded{0};         // output's lock; read anywhere
};
