#pragma once
// sonivue [FOLDER...]: the main window, until it is closed.

#include "Cli.h"

#include <cstdio>

// Opens the window (the FOLDERs, when given, stand in for the drive list)
// and runs the event loop. Returns the exit status.
int RunWindow(const CliOptions& options, int& argc, char** argv, FILE* err);
