#pragma once
// The entry point of the window module (libsonivue_window.so), which the
// program loads only to open its window.

#include "Cli.h"

#include <cstdio>

// The module's file name, in the program folder.
inline constexpr const char* kWindowModuleFile = "libsonivue_window.so";
// The name under which the module exports SonivueWindowMain.
inline constexpr const char* kWindowModuleEntry = "SonivueWindowMain";

// RunWindow() (WindowCommand.h) behind a C name; main thread.
using SonivueWindowMainFn = int(const CliOptions& options, int& argc, char** argv, FILE* err);
