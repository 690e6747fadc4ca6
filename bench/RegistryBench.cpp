// The registry with large stores: the time to read the stored choice from a
// store of many values (what every start does before the splash shows) and
// to store the first run's choice into it (what stands between the ">>"
// button and the main window). Stores of 10,000, 100,000 and 500,000 values
// under the program's key, the largest one just under the store's 16 MiB
// cap; and stores of as many keys of one value each, as far as they fit
// under the cap. Then the first run of the real window and about box on the
// largest store: from the start to the splash with its choice, and from
// ">>" to the started window.
//
//   bench_registry FOLDER [ROUNDS]
//
// FOLDER is an empty folder the benchmark may fill (its XDG_CONFIG_HOME);
// the script makes it and removes it. Runs on Qt's offscreen platform unless
// QT_QPA_PLATFORM says otherwise.

#include "app/Unit1.h"
#include "lang/Unit2.h"
#include "platform/ProgramDir.h"
#include "platform/Registry.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using platform::RegRoot;

const char* const kKey = "Software\\Talvex\\Sonivue";

template <class F>
double Seconds(F&& step) {
    const auto start = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Lines of 33 bytes: 500,000 values make 15.7 MiB. Names of mixed letter
// case, so that every comparison has to fold.
std::string Values(int n) {
    std::string s = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Talvex\\Sonivue]\n";
    char line[64];
    for (int i = 0; i < n; ++i) {
        std::snprintf(line, sizeof line, "\"Value%07d\"=\"%015x\"\n", i, unsigned(i) * 2654435761u);
        s += line;
    }
    return s;
}

std::string Keys(int n) {
    std::string s = "REGEDIT4\n";
    char line[128];
    for (int i = 0; i < n; ++i) {
        std::snprintf(line, sizeof line,
                      "\n[HKEY_CURRENT_USER\\Software\\Vendor%07d]\n\"n\"=dword:%08x\n", i,
                      unsigned(i));
        s += line;
    }
    return s;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bool(out);
}

// Read and first-run write of one store; false when something failed.
bool Measure(const char* shape, int n, const std::string& store, const std::string& file,
             int rounds) {
    if (store.size() > platform::RegistryFileMax) {
        std::printf("%-7s %7d: %.1f MiB is over the cap, skipped\n", shape, n,
                    store.size() / 1048576.0);
        return true;
    }
    std::vector<double> reads, writes;
    for (int r = 0; r < rounds; ++r) {
        if (!WriteFile(file, store))
            return false;
        platform::RegValue got;
        reads.push_back(Seconds([&] {
            got =
                platform::ReadRegistryValue(RegRoot::CurrentUser, kKey, "language", std::string());
        }));
        if (got != platform::RegValue(std::string()))
            return false;
        writes.push_back(Seconds([&] {
            platform::WriteRegistryValue(RegRoot::CurrentUser, kKey, "language",
                                         std::string("English"));
        }));
        if (platform::ReadRegistryValue(RegRoot::CurrentUser, kKey, "language", std::string()) !=
            platform::RegValue(std::string("English")))
            return false;
    }
    std::printf("%-7s %7d (%5.1f MiB): read %.3f s, first-run write %.3f s (medians of %d)\n",
                shape, n, store.size() / 1048576.0, Median(reads), Median(writes), rounds);
    std::fflush(stdout);
    return true;
}

// One first run on `store`: the window and the about box as the program
// makes them, ">>" pressed as soon as the choice shows. Seconds from the
// start to the splash with the choice and from ">>" to the started window;
// false when the choice was not offered or not stored.
bool FirstRun(const std::string& store, const std::string& file, const std::string& drive,
              double& toSplash, double& toWindow) {
    if (!WriteFile(file, store))
        return false;
    Tpreview window;
    TAboutBox about;
    window.setAboutBox(&about);
    platform::DriveItem item;
    item.mountPoint = drive;
    window.setDriveItems({item});
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    Clock::time_point pressed;
    bool offered = false;
    std::function<void()> press = [&] {
        // The about box runs modally inside the start-up, and offers the
        // choice once it has read the store.
        if (!about.isVisible() || !about.Button1->isVisible()) {
            QTimer::singleShot(1, &about, press);
            return;
        }
        toSplash = std::chrono::duration<double>(Clock::now() - start).count();
        offered = true;
        pressed = Clock::now();
        about.Button1->click();
    };
    QObject::connect(&window, &Tpreview::startupDone, [&] {
        toWindow = std::chrono::duration<double>(Clock::now() - pressed).count();
        QCoreApplication::quit();
    });
    QTimer::singleShot(0, &about, press);
    window.show();
    QCoreApplication::exec();
    return offered &&
           platform::ReadRegistryValue(RegRoot::CurrentUser, kKey, "language", std::string()) !=
               platform::RegValue(std::string());
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_registry FOLDER [ROUNDS]\n");
        return 2;
    }
    const std::string home = argv[1];
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    const std::string dir = home + "/sonivue";
    ::mkdir(dir.c_str(), 0700);
    const std::string file = dir + "/registry.reg";

    const int counts[] = {10000, 100000, 500000};
    bool ok = true;
    try {
        for (int n : counts)
            ok = ok && Measure("values", n, Values(n), file, rounds);
        for (int n : counts)
            ok = ok && Measure("keys", n, Keys(n), file, rounds);

        platform::OverrideProgramDir(SONIVUE_BIN_DIR);
        QApplication app(argc, argv);
        const std::string drive = home + "/drive";
        ::mkdir(drive.c_str(), 0700);
        const std::string store = Values(500000);
        std::vector<double> splash, window;
        for (int r = 0; ok && r < rounds; ++r) {
            double a = 0, b = 0;
            ok = FirstRun(store, file, drive, a, b);
            splash.push_back(a);
            window.push_back(b);
        }
        if (ok)
            std::printf("first run, 500000 values: splash %.3f s after the start, window %.3f s "
                        "after \">>\" (medians of %d)\n",
                        Median(splash), Median(window), rounds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_registry: %s\n", e.what());
        ok = false;
    }
    if (!ok) {
        std::fprintf(stderr, "bench_registry: a store was not read or written as expected\n");
        return 1;
    }
    return 0;
}
