#pragma once
// The reference: libmpg123 decoding bytes by itself, to 16-bit PCM at the
// stream's rate and channel count, every frame whole (no gapless trimming).

#include "support/Samples.h"

#include <cstdint>
#include <string>
#include <vector>

struct ReferenceDecode {
    long rate = 0;
    int channels = 0;
    int frames = 0;
    std::vector<int16_t> pcm;      // interleaved
    std::vector<size_t> frameEnds; // sample frames up to the end of each frame
};

ReferenceDecode DecodeWithLibmpg123(const std::string& bytes);
