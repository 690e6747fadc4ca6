// The program entry: the window, or one of the command-line modes. The
// program file itself holds the command line and --scan, which need neither
// Qt nor ALSA; the window and the player are modules beside it (Modules.h).

#include "Cli.h"
#include "Modules.h"
#include "ScanCommand.h"
#include "platform/ProgramDir.h"

#include <cstdio>
#include <dlfcn.h>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

// A walk keeps a share of the descriptors the program may open for folders it
// comes back to; with more of them it opens a folder again less often.
void RaiseDescriptorLimit() {
    struct rlimit lim {};
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &lim);
    }
}

// Runs a mode from its module in the program folder; `what` names the mode
// in the message when the module cannot be loaded. The module stays loaded
// until the program ends.
int RunModule(const ProgramModule& m, const char* what, const CliOptions& options, int& argc,
              char** argv) {
    const std::string path = platform::ProgramDir() + m.file;
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* entry = module ? ::dlsym(module, m.entry) : nullptr;
    if (!entry) {
        const char* why = ::dlerror();
        std::fprintf(stderr, "sonivue: %s: %s\n", what, why ? why : path.c_str());
        return 1;
    }
    return reinterpret_cast<SonivueModuleMainFn*>(entry)(options, argc, argv, stderr);
}

} // namespace

int main(int argc, char** argv) {
    RaiseDescriptorLimit();
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    const auto options = ParseCli(args, error);
    if (!options) {
        std::fprintf(stderr, "sonivue: %s\n%s", error.c_str(), UsageText());
        return 2;
    }
    switch (options->mode) {
    case CliOptions::Mode::Help:
        std::fputs(UsageText(), stdout);
        return 0;
    case CliOptions::Mode::Version:
        std::printf("sonivue %s\n", SONIVUE_VERSION);
        return 0;
    case CliOptions::Mode::Scan:
        return RunScanCommand(*options, stdout, stderr);
    case CliOptions::Mode::Window:
        return RunModule(kWindowModule, "the window cannot be opened", *options, argc, argv);
    case CliOptions::Mode::Play:
        return RunModule(kPlayModule, "the player cannot be loaded", *options, argc, argv);
    }
    return 1;
}
