// The program entry: the window, or one of the command-line modes.

#include "Cli.h"
#include "PlayCommand.h"
#include "ScanCommand.h"
#include "WindowModule.h"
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

// The window, from its module in the program folder. The module stays
// loaded until the program ends.
int RunWindowModule(const CliOptions& options, int& argc, char** argv) {
    const std::string path = platform::ProgramDir() + kWindowModuleFile;
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* entry = module ? ::dlsym(module, kWindowModuleEntry) : nullptr;
    if (!entry) {
        const char* why = ::dlerror();
        std::fprintf(stderr, "sonivue: the window cannot be opened: %s\n",
                     why ? why : path.c_str());
        return 1;
    }
    return reinterpret_cast<SonivueWindowMainFn*>(entry)(options, argc, argv, stderr);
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
        return RunWindowModule(*options, argc, argv);
    case CliOptions::Mode::Play:
        return RunPlayCommand(*options, argc, argv, stderr);
    }
    return 1;
}
