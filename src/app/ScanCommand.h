#pragma once
// sonivue --scan: the scanner without a window.

#include "Cli.h"
#include "platform/Drives.h"

#include <cstdio>
#include <string>
#include <vector>

// The drive items that the FOLDERs of the command line stand for, one each in
// the given order (made absolute, not resolved). A folder that does not exist
// or is not a folder is named in `missing`.
std::vector<platform::DriveItem> FolderDrives(const std::vector<std::string>& folders,
                                              std::string& missing);

// Runs the scan and prints the list. Returns the exit status.
int RunScanCommand(const CliOptions& options, FILE* out, FILE* err);
