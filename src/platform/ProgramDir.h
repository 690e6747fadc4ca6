#pragma once
// The program folder: the folder of the running program file, as the kernel
// names it in /proc/self/exe (so a symbolic link to the program, such as
// /usr/bin/sonivue, resolves to the real program folder). The text ends with "/".
//
// Thread: any. The folder is read once; tests may point it elsewhere before
// anything asks for it.

#include <string>

namespace platform {

std::string ProgramDir();

// Makes ProgramDir() answer `dir` (given with or without the final "/").
void OverrideProgramDir(const std::string& dir);

} // namespace platform
