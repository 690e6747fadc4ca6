#pragma once
// Format records of linear PCM for tests. The three figures of a shape have
// types of their own, so a call with two of them swapped does not compile:
//   Pcm(44100_hz, 2_ch, 16_bit)
//   Pcm(pcm::Rate(rate), pcm::Channels(channels), pcm::Bits(bits))

#include "abi/WaveTypes.h"

#include <cstdint>

namespace pcm {

struct Rate {
    constexpr explicit Rate(uint32_t v) : hz(v) {}
    uint32_t hz;
};

struct Channels {
    constexpr explicit Channels(uint16_t v) : n(v) {}
    uint16_t n;
};

struct Bits {
    constexpr explicit Bits(uint16_t v) : n(v) {}
    uint16_t n;
};

} // namespace pcm

constexpr pcm::Rate operator""_hz(unsigned long long v) {
    return pcm::Rate(uint32_t(v));
}
constexpr pcm::Channels operator""_ch(unsigned long long v) {
    return pcm::Channels(uint16_t(v));
}
constexpr pcm::Bits operator""_bit(unsigned long long v) {
    return pcm::Bits(uint16_t(v));
}

// The record of that shape: a block is one sample of every channel
// (channels * bits / 8 bytes), no extra bytes. `tag` gives a record of the
// same figures for another coding.
constexpr TWaveFormatEx Pcm(pcm::Rate rate, pcm::Channels channels, pcm::Bits bits,
                            uint16_t tag = WAVE_FORMAT_PCM) {
    TWaveFormatEx f{};
    f.wFormatTag = tag;
    f.nChannels = channels.n;
    f.nSamplesPerSec = rate.hz;
    f.wBitsPerSample = bits.n;
    f.nBlockAlign = uint16_t(channels.n * bits.n / 8);
    f.nAvgBytesPerSec = rate.hz * f.nBlockAlign;
    f.cbSize = 0;
    return f;
}
