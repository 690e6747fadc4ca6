// bench_soak FOLDER COUNT [SEED]: plays COUNT recordings of FOLDER back to
// back in this one process, each through the code of `sonivue --play` (the
// audio file source in front of the wave output, set up as the program sets
// them up) on the device SONIVUE_AUDIO names. The files are taken in name
// order, again from the first when all have played; a seeded choice gives
// some plays a start point (a seek before the start), a repeat count or a
// volume. Prints the resident memory and the open descriptors before the
// first play, after the warm-up plays and after the last; exits 1 when a play
// failed.

#include "app/Cli.h"
#include "app/PlayCommand.h"
#include "platform/ProgramDir.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

long ResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// The open descriptors and what each is open on (the listing's own left out).
std::vector<std::string> Descriptors() {
    std::vector<std::string> open;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const fs::path target = fs::read_symlink(e.path(), ec);
        if (!ec)
            open.push_back(e.path().filename().string() + " -> " + target.string());
    }
    // The listing's own descriptor, open on this folder.
    std::erase_if(open, [](const std::string& d) { return d.ends_with("/fd"); });
    std::sort(open.begin(), open.end());
    return open;
}

struct Sample {
    long rssKb, fds;
    std::vector<std::string> open;
};

Sample Report(const char* when, long plays) {
    std::vector<std::string> open = Descriptors();
    const Sample s{ResidentKb(), long(open.size()), std::move(open)};
    std::printf("%-22s %6ld plays  VmRSS %7ld kB  open descriptors %ld\n", when, plays, s.rssKb,
                s.fds);
    std::fflush(stdout);
    return s;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_soak FOLDER COUNT [SEED]\n");
        return 2;
    }
    // What the program loads at run time is in the build's bin/.
    platform::OverrideProgramDir(SONIVUE_BIN_DIR);
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(argv[1]))
        if (e.is_regular_file())
            files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    const long count = std::strtol(argv[2], nullptr, 10);
    if (files.empty() || count < 1) {
        std::fprintf(stderr, "bench_soak: no files in %s, or no count\n", argv[1]);
        return 2;
    }
    std::mt19937 random(argc > 3 ? unsigned(std::strtoul(argv[3], nullptr, 10)) : 10000u);
    FILE* err = std::fopen("/dev/null", "w");
    const long warmUp = std::min<long>(count / 10, 200);

    const Sample first = Report("before the first play", 0);
    Sample warm = first;
    long failed = 0;
    for (long i = 0; i < count; ++i) {
        if (i == warmUp)
            warm = Report("after the warm-up", i);
        CliOptions options;
        options.mode = CliOptions::Mode::Play;
        options.file = files[size_t(i) % files.size()];
        switch (random() % 8) {
        case 0: // a seek before the start: the files are longer than 300 ms
            options.startMs = int(random() % 300);
            break;
        case 1:
            options.loop = 1 + int(random() % 2);
            break;
        case 2:
            options.startMs = int(random() % 200);
            options.loop = 1;
            break;
        case 3:
            options.volume = int(random() % 32769);
            break;
        default:
            break;
        }
        char name[] = "sonivue";
        char* args[] = {name, nullptr};
        int n = 1;
        if (const int status = RunPlayCommand(options, n, args, err); status != 0) {
            if (++failed <= 10)
                std::fprintf(stderr, "bench_soak: %s: exit status %d\n", options.file.c_str(),
                             status);
        }
    }
    const Sample last = Report("after the last play", count);
    std::printf("growth after the warm-up: %ld kB (target under 1024 kB); "
                "descriptors: %ld before, %ld after\n",
                last.rssKb - warm.rssKb, first.fds, last.fds);
    for (const std::string& d : last.open)
        if (std::find(first.open.begin(), first.open.end(), d) == first.open.end())
            std::printf("  left open: %s\n", d.c_str());
    std::fclose(err);
    if (failed) {
        std::fprintf(stderr, "bench_soak: %ld of %ld plays failed\n", failed, count);
        return 1;
    }
    return 0;
}
