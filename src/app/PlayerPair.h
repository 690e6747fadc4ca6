#pragma once
// The program's player pair: the audio file source in front of the wave
// output, set up once here so that the window and `sonivue --play` play
// alike.

#include "audio/chain/MMWavOut.h"
#include "audio/mpeg/MMAudio.h"

// 20 buffers refilled by the output's own thread, positions in
// milliseconds, no hourglass; the source before the output. Main thread,
// both closed.
inline void LinkPlayerPair(TMMAudioFile& player, TMMWaveOut& out) {
    out.SetNumBuffers(20);
    out.SetTimeFormat(tfMillisecond);
    out.SetCallBackMode(cmThread);
    out.SetShowHourGlass(false);
    player.SetMpegTrailingHeader(0);
    player.SetOutput(&out);
}
