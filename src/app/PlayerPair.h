#pragma once
// The program's player pair: the audio file source in front of the wave
// output, set up once here so that the window and `sonivue --play` play
// alike.

#include "audio/chain/MMWavOut.h"
#include "audio/mpeg/MMAudio.h"

// 20 buffers of 20 ms each at every format (400 ms ahead of the sound at
// most: room for the device's 300 ms and a sound server's cycle at 192 kHz,
// and a move of the slider is heard within 0.4 s at 8 kHz), refilled by the
// output's own thread, positions in milliseconds, no hourglass; the source
// before the output. Main thread, both closed.
inline constexpr int32_t kPlayerBufferMs = 20;

inline void LinkPlayerPair(TMMAudioFile& player, TMMWaveOut& out) {
    out.SetNumBuffers(20);
    out.SetBufferTime(kPlayerBufferMs);
    out.SetTimeFormat(tfMillisecond);
    out.SetCallBackMode(cmThread);
    out.SetShowHourGlass(false);
    player.SetMpegTrailingHeader(0);
    player.SetOutput(&out);
}
