#pragma once
// What the MPEG tests share: the pull sink, recorded boxes, and small RIFF
// WAVE files that claim to hold MPEG audio.

#include "support/PullSink.h"
#include "support/RecordedBoxes.h"
#include "support/Riff.h"

#include <cstdint>
#include <string>
#include <string_view>

// A RIFF WAVE file of format tag `tag` (an MPEG wave format: no average byte
// rate) whose data chunk holds `data`.
inline std::string MpegWave(uint16_t tag, std::string_view data) {
    using namespace riff;
    return Riff(Chunk("fmt ", FmtEx(tag, 2, 44100, 0, 1, 0, 0, "")) + Chunk("data", data));
}
