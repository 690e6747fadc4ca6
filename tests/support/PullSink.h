#pragma once
// The end of a test chain: opens and starts the chain as the wave output
// does, and pulls buffers from its head with the output's loop fields kept
// from buffer to buffer as the output keeps them.

#include "audio/chain/MMDSPObj.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class PullSink : public TMMCustomSoundComponent {
public:
    // `ring` buffers are filled in turn, as the output's ring fills them.
    explicit PullSink(int ring = 1);

    bool PublishesProperty(std::string_view p) const override { return p == "Input"; }

    // Opens and starts the chain (the notifications cascade from its head).
    void open();
    // Stops and closes it.
    void close();

    struct Load {
        int32_t bytes = 0;    // the bytes the chain recorded
        bool more = false;    // the chain has more to come
        bool wrapped = false; // the source went back to its start in this buffer
        std::string data;     // what it delivered (empty unless keepData)
    };
    // One buffer of `size` bytes (0: the working size).
    Load pull(int32_t size = 0);
    // Buffers of the working size until the source says no more follows or a
    // buffer comes back empty, at most `limit`; the loads in order.
    std::vector<Load> pullAll(size_t limit = size_t(1) << 24);

    struct Play {
        std::string data;     // every byte delivered
        int buffers = 0;      // buffers that carried data
        int wrapped = 0;      // buffers in which the source went back to its start
        bool ended = false;   // the source said that no more follows
        bool partial = false; // a buffer before the last one was not full
    };
    // Pulls buffers of `size` bytes (0: the working size) from the open chain
    // until the source says no more follows, at most `limit`.
    Play drain(int32_t size = 0, int limit = 1 << 20);
    // Sets the working size, opens and starts the chain, drains it, then
    // stops and closes it.
    Play play(int32_t size, int limit = 1 << 20);

    // Looping from now on: `count` more passes (0 endless), or -1 for none.
    void loop(int32_t count);
    // The loops the source has left, as the last buffer came back.
    int32_t loopsLeft() const { return loopsLeft_; }

    // Every byte delivered, in order (when keepData).
    std::string data;
    // Keep the delivered bytes; off, pulls only count them.
    bool keepData = true;

private:
    struct Slot {
        TMMBufferPtr header;
        int32_t size = 0;
    };
    std::vector<Slot> ring_;
    size_t next_ = 0;
    int32_t loopEnabled_ = 0, loopCount_ = 0, loopsLeft_ = 0;
};
