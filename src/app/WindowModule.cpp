// The window module's entry point.

#include "Modules.h"
#include "WindowCommand.h"

extern "C" __attribute__((visibility("default"))) int
SonivueWindowMain(const CliOptions& options, int& argc, char** argv, FILE* err) {
    return RunWindow(options, argc, argv, err);
}

// The module's type checked against the one the program calls.
[[maybe_unused]] static constexpr SonivueModuleMainFn* kChecked = &SonivueWindowMain;
