#pragma once
// sonivue --play FILE: plays one recording (a wave file or MPEG audio)
// without a window, through the audio file source and the wave output as the
// window plays it.

#include "Cli.h"

#include <cstdio>

// Plays options.file on the device SONIVUE_AUDIO names, options.loop + 1
// times, from options.startMs on, at options.volume (the audio file's
// Volume, 16384 unchanged). While
// it plays, the remaining time is shown on `err` when `err` is a terminal.
// Returns the exit status: 0 when the data has ended, 1 when the file could
// not be played (the reason on `err`), 2 for a bad option value, 130 when
// interrupted.
int RunPlayCommand(const CliOptions& options, int& argc, char** argv, FILE* err);
