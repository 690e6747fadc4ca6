#pragma once
// sonivue --scan: the scanner without a window.

#include "Cli.h"
#include "platform/Drives.h"

#include <cstdio>
#include <string>
#include <vector>

// The drive items that the FOLDERs of the command line stand for, one each in
// the given order (made absolute, not resolved: a symbolic link to a folder
// stays in the paths and is followed once, by the walk of its item). A
// folder that does not exist or is not a folder (a link to a file, a link to
// nowhere) is named in `missing`.
std::vector<platform::DriveItem> FolderDrives(const std::vector<std::string>& folders,
                                              std::string& missing);

// Runs the scan and prints the list: each entry's date and time columns, then
// the exact bytes of its path (never the shown text), then a newline or a
// NUL. Returns the exit status.
int RunScanCommand(const CliOptions& options, FILE* out, FILE* err);
