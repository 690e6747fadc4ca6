#pragma once
// The program's modules, beside the program file in its folder, each loaded
// only for the mode that needs it: the window (Qt's widgets) and the player
// (Qt Core and the audio chain), so that `--scan` starts with neither.
// Each exports one entry point of this type behind a C name; main thread.

#include "Cli.h"

#include <cstdio>

using SonivueModuleMainFn = int(const CliOptions& options, int& argc, char** argv, FILE* err);

struct ProgramModule {
    const char* file;  // in the program folder
    const char* entry; // the exported name of its SonivueModuleMainFn
};

// RunWindow() (WindowCommand.h).
inline constexpr ProgramModule kWindowModule{"libsonivue_window.so", "SonivueWindowMain"};
// RunPlayCommand() (PlayCommand.h).
inline constexpr ProgramModule kPlayModule{"libsonivue_play.so", "SonivuePlayMain"};
