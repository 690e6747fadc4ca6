// The recording list with a million entries: the time to fill the main
// window's list (the shown list, its scan-order copy and the view's layout),
// to toggle its order both ways, and the memory the entries take.
//
//   bench_list [ENTRIES] [ROUNDS]
//
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include "app/Unit1.h"
#include "platform/ProgramDir.h"

#include <QApplication>
#include <QEventLoop>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <random>
#include <string>
#include <vector>

namespace {

size_t HeapInUse() {
    const struct mallinfo2 mi = ::mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

template <class F>
double Seconds(F&& step) {
    const auto start = std::chrono::steady_clock::now();
    step();
    QCoreApplication::processEvents(); // the view lays out and paints
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Paths as a machine holds them: a few hundred folders at a few depths,
// names of some twenty to forty characters.
std::vector<RecordingEntry> MakeEntries(int n) {
    std::mt19937 rng(12345);
    std::vector<RecordingEntry> out;
    out.reserve(static_cast<size_t>(n));
    const char* tops[] = {"/home/maria/Recordings/", "/home/nikos/Music/Album ",
                          "/media/usb/VOICE/FOLDER", "/srv/archive/interviews/"};
    for (int i = 0; i < n; ++i) {
        std::string p = tops[rng() % 4];
        p += std::to_string(rng() % 500);
        p += "/Recording ";
        p += std::to_string(i);
        p += (i % 3) ? ".wav" : ".mp3";
        out.push_back({std::move(p), 1300000000 + static_cast<int64_t>(rng() % 400000000)});
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (n < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: bench_list [ENTRIES] [ROUNDS]\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The window's player loads its decoder library from the program folder.
    platform::OverrideProgramDir(SONIVUE_BIN_DIR);

    Tpreview w;
    w.setDriveItems({}); // no drives: the start-up scan finds nothing
    QEventLoop wait;
    QObject::connect(&w, &Tpreview::scanDone, &wait, &QEventLoop::quit);
    w.show();
    wait.exec();

    const std::vector<RecordingEntry> entries = MakeEntries(n);
    size_t pathBytes = 0;
    for (const auto& e : entries)
        pathBytes += e.path.size();

    std::vector<double> fill, sorted, scanOrder;
    size_t perEntry = 0;
    for (int r = 0; r < rounds; ++r) {
        w.recordings().clear();
        w.ListBox3.clear();
        ::malloc_trim(0);
        const size_t before = HeapInUse();
        fill.push_back(Seconds([&] {
            w.recordings().append(entries);
            w.ListBox3.assign(w.recordings());
        }));
        if (r == 0)
            perEntry = (HeapInUse() - before) / static_cast<size_t>(n);
        sorted.push_back(Seconds([&] { w.soonClick(); }));
        scanOrder.push_back(Seconds([&] { w.soonClick(); }));
        if (w.recordings().count() != n || w.soof->isVisible()) {
            std::fprintf(stderr, "bench_list: the list does not hold what was filled\n");
            return 1;
        }
    }

    auto verdict = [](bool ok) { return ok ? "ok" : "OVER TARGET"; };
    const double f = Median(fill), s = Median(sorted), b = Median(scanOrder);
    std::printf("entries: %d (paths of %.1f characters on average), %d rounds, medians\n", n,
                double(pathBytes) / n, rounds);
    std::printf("fill (list, scan-order copy, view):  %.3f s  (target 1 s or less: %s)\n", f,
                verdict(f <= 1.0));
    std::printf("toggle to sorted (calendar order):   %.3f s  (target 1 s or less: %s)\n", s,
                verdict(s <= 1.0));
    std::printf("toggle back to scan order:           %.3f s  (target 1 s or less: %s)\n", b,
                verdict(b <= 1.0));
    std::printf("memory: %zu bytes per entry, list, copy and view together (target under 300: "
                "%s)\n",
                perEntry, verdict(perEntry < 300));
    return (f <= 1.0 && s <= 1.0 && b <= 1.0 && perEntry < 300) ? 0 : 1;
}
