/*
 * Drives a component chain from its end: open, pull buffers, close. Every request for data goes
 * through pull, on which pullAll, drain and play build; the ring position and the loops left carry
 * over between calls.
 */
#include "support/PullSink.h"

#include <algorithm>

// At least one slot, as pull takes the position modulo the ring's size.
PullSink::PullSink(int ring) : ring_(size_t(std::max(ring, 1))) {}

void PullSink::open() {
    Opened();
    Started();
}

void PullSink::close() {
    Stopped();
    Closed();
}

PullSink::Load PullSink::pull(int32_t size) {
    if (size <= 0)
        size = GetBufferSize();
    Slot& slot = ring_[next_];
    next_ = (next_ + 1) % ring_.size();
    // A block of exactly the size asked for, so that a write beyond it is
    // caught.
    if (!slot.header || slot.size != size) {
        slot.header = AllocBufferHeader(uint32_t(size));
        slot.size = size;
    }
    TMMBufferHeader* h = slot.header.get();
    h->dwBufferLength = uint32_t(size);
    h->dwBytesRecorded = 0;
    h->LoopEnabled = loopEnabled_;
    h->LoopCount = loopCount_;
    h->LoopsLeft = loopsLeft_;
    h->LoopWrapped = 0;
    Load load;
    BufferLoad(h, load.more);
    // Carried into the next buffer's header, which may be another slot of the ring.
    loopsLeft_ = h->LoopsLeft;
    load.bytes = int32_t(h->dwBytesRecorded);
    load.wrapped = h->LoopWrapped != 0;
    if (keepData && load.bytes > 0) {
        load.data.assign(h->lpData, size_t(load.bytes));
        data += load.data;
    }
    return load;
}

std::vector<PullSink::Load> PullSink::pullAll(size_t limit) {
    std::vector<Load> loads;
    while (loads.size() < limit) {
        loads.push_back(pull());
        if (!loads.back().more || loads.back().bytes <= 0)
            break;
    }
    return loads;
}

PullSink::Play PullSink::drain(int32_t size, int limit) {
    if (size <= 0)
        size = GetBufferSize();
    Play play;
    for (int i = 0; i < limit; ++i) {
        const Load p = pull(size);
        if (p.bytes > 0) {
            // Only a short buffer with more to come counts: 1000 of 4096 bytes is partial, unless
            // it is the last.
            play.partial = play.partial || (p.more && p.bytes < size);
            play.data += p.data;
            ++play.buffers;
        }
        play.wrapped += p.wrapped;
        // An empty buffer does not end the drain, as it does pullAll.
        if (!p.more) {
            play.ended = true;
            break;
        }
    }
    return play;
}

PullSink::Play PullSink::play(int32_t size, int limit) {
    SetBufferSize(size);
    open();
    Play played = drain(GetBufferSize(), limit);
    close();
    return played;
}

void PullSink::loop(int32_t count) {
    // Enabled is -1, so a count of 3 gives -1, 3, 3 and an endless 0 gives -1, 0, 0.
    loopEnabled_ = count >= 0 ? -1 : 0;
    loopCount_ = std::max(count, 0);
    loopsLeft_ = std::max(count, 0);
}
