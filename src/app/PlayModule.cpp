// The player module's entry point.

#include "Modules.h"
#include "PlayCommand.h"

extern "C" __attribute__((visibility("default"))) int
SonivuePlayMain(const CliOptions& options, int& argc, char** argv, FILE* err) {
    return RunPlayCommand(options, argc, argv, err);
}

// The module's type checked against the one the program calls.
[[maybe_unused]] static constexpr SonivueModuleMainFn* kChecked = &SonivuePlayMain;
