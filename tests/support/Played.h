#pragma once
// What a play through the audio file source hands the device, against the
// PCM of its source: every pass is the source's PCM (scaled by the volume)
// except that it rises from silence within its first millisecond and that
// the last millisecond of the file is silent; the play ends with four bytes
// of silence. Positions are checked with one frame of slack where the
// envelope's points fall, so the checks do not depend on its rounding.

#include "abi/WaveTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace played {

// Bytes of `ms` in format `f`, down to whole frames.
inline int64_t Bytes(const TWaveFormatEx& f, double ms) {
    const int64_t block = f.nBlockAlign ? f.nBlockAlign : 1;
    return int64_t(std::floor(ms * f.nAvgBytesPerSec / 1000.0)) / block * block;
}

inline bool Eight(const TWaveFormatEx& f) {
    return f.wBitsPerSample == 8;
}

// The sample at byte `at`, as a signed value around silence.
inline int Sample(const TWaveFormatEx& f, std::string_view data, size_t at) {
    if (Eight(f))
        return int(uint8_t(data[at])) - 128;
    int16_t v;
    std::memcpy(&v, data.data() + at, 2);
    return v;
}

// floor(v * volume / 16384), saturated as the envelope saturates.
inline int Scaled(const TWaveFormatEx& f, int v, int volume) {
    const int64_t p = int64_t(v) * volume;
    const int64_t w = p >= 0 ? p / 16384 : -((-p + 16383) / 16384);
    const int lo = Eight(f) ? -128 : -32768;
    const int hi = Eight(f) ? 127 : 32767;
    if (w < lo || w > hi)
        return v >= 0 ? hi : lo;
    return int(w);
}

// Whether g is e scaled by a gain between 0 and 1.
inline bool Attenuated(int g, int e) {
    return std::abs(g) <= std::abs(e) && (g == 0 || (g < 0) == (e < 0));
}

// `got` is (the start of) one pass that began at byte `from` of `source`, the
// PCM of a file of `durationMs`.
inline ::testing::AssertionResult PassMatches(std::string_view got, std::string_view source,
                                              int64_t from, const TWaveFormatEx& f,
                                              int64_t durationMs, int volume = 16384) {
    const int64_t block = f.nBlockAlign;
    const int step = Eight(f) ? 1 : 2;
    if (from < 0 || from % block != 0 || int64_t(got.size()) + from > int64_t(source.size()))
        return ::testing::AssertionFailure() << "a pass of " << got.size() << " bytes from byte "
                                             << from << " of a source of " << source.size();
    const int64_t rampEnd = from + Bytes(f, 1) + block;
    // The last millisecond; a file of 2 ms or less is silent after the rise.
    const int64_t lastMs = Bytes(f, double(std::max<int64_t>(durationMs - 1, 1)));
    for (int64_t i = 0; i + step <= int64_t(got.size()); i += step) {
        const int64_t at = from + i;
        const int g = Sample(f, got, size_t(i));
        const int e = Scaled(f, Sample(f, source, size_t(at)), volume);
        bool ok;
        const char* where;
        if (at >= lastMs + block) {
            ok = g == 0;
            where = "in the silent last millisecond";
        } else if (at >= lastMs - block) {
            ok = g == 0 || g == e || (at < rampEnd && Attenuated(g, e));
            where = "where the last millisecond begins";
        } else if (i < block) {
            ok = g == 0;
            where = "in the first frame";
        } else if (at < rampEnd) {
            ok = Attenuated(g, e);
            where = "in the first millisecond's rise";
        } else {
            ok = g == e;
            where = "";
        }
        if (!ok)
            return ::testing::AssertionFailure()
                   << "byte " << i << " of the pass (" << at << " of the source) " << where << ": "
                   << g << ", expected " << e;
    }
    return ::testing::AssertionSuccess();
}

// The whole play: a pass from byte `from`, `passes - 1` passes from the
// start, the tail of four bytes of silence.
inline ::testing::AssertionResult Played(std::string_view captured, std::string_view source,
                                         int64_t from, int passes, const TWaveFormatEx& f,
                                         int64_t durationMs, int volume = 16384) {
    const int64_t first = int64_t(source.size()) - from;
    const int64_t expected = first + int64_t(passes - 1) * int64_t(source.size()) + 4;
    if (int64_t(captured.size()) != expected)
        return ::testing::AssertionFailure()
               << captured.size() << " bytes played, expected " << expected << " (" << passes
               << " passes from " << from << " of " << source.size() << ", the tail)";
    int64_t at = 0;
    for (int pass = 0; pass < passes; ++pass) {
        const int64_t begin = pass == 0 ? from : 0;
        const int64_t length = int64_t(source.size()) - begin;
        auto r = PassMatches(captured.substr(size_t(at), size_t(length)), source, begin, f,
                             durationMs, volume);
        if (!r)
            return r << " (pass " << pass + 1 << ")";
        at += length;
    }
    const std::string_view tail = captured.substr(size_t(at));
    const char silence = char(Eight(f) ? 128 : 0);
    if (tail != std::string(4, silence))
        return ::testing::AssertionFailure() << "the tail is not four bytes of silence";
    return ::testing::AssertionSuccess();
}

// Where in the source a play of one pass began, from its length.
inline int64_t StartOf(std::string_view captured, std::string_view source) {
    return int64_t(source.size()) + 4 - int64_t(captured.size());
}

} // namespace played
