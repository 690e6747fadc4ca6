// Times what libzorive32 does when a file name is set: finding the stream and
// counting or taking its frames (the first look at the file in this process),
// the same once more (a second instance, as when the program first asks
// whether a file is MPEG audio and then opens it), opening it and reading the
// first frame, and a seek to the middle. With --cold the file's cached pages
// are dropped first (of this file only).
//
//   bench_mpegopen [--cold] FILE
// prints: frames  minutes  header|counted  first-ms  again-ms  open-ms  seek-ms

#include "abi/zorive32.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

double Ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double SetName(TMpegHandle h, const char* file) {
    const auto t0 = std::chrono::steady_clock::now();
    const int32_t r = mpeg_SetFileName(h, file);
    const auto t1 = std::chrono::steady_clock::now();
    if (r != ZORIVE_OK) {
        char text[256];
        mpeg_GetErrorText(r, text, sizeof text);
        std::fprintf(stderr, "%s: %s\n", file, text);
        return -1;
    }
    return Ms(t1 - t0);
}

} // namespace

int main(int argc, char** argv) {
    const bool cold = argc == 3 && !std::strcmp(argv[1], "--cold");
    if (argc != 2 && !cold) {
        std::fprintf(stderr, "usage: bench_mpegopen [--cold] FILE\n");
        return 2;
    }
    const char* file = argv[argc - 1];
    if (cold) {
        const int fd = ::open(file, O_RDONLY);
        if (fd >= 0) {
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
    }
    int32_t status = 0;
    TMpegHandle probe = mpeg_Init(&status, nullptr, nullptr);
    TMpegHandle h = mpeg_Init(&status, nullptr, nullptr);
    const double first = SetName(probe, file);
    const double again = SetName(h, file);
    if (first < 0 || again < 0)
        return 1;
    TMpegInfo info{};
    mpeg_GetFileInfo(h, &info);
    std::vector<char> buffer(4608);
    const auto t0 = std::chrono::steady_clock::now();
    mpeg_OpenFile(h);
    mpeg_ReadDataBytes(h, buffer.data(), int32_t(buffer.size()));
    const auto t1 = std::chrono::steady_clock::now();
    mpeg_SetPosition(h, info.frames / 2);
    mpeg_ReadDataBytes(h, buffer.data(), int32_t(buffer.size()));
    const auto t2 = std::chrono::steady_clock::now();
    const int frames = info.frames, time = info.time;
    std::printf("%d %.1f %s %.3f %.3f %.3f %.3f\n", frames, time / 60000.0,
                (info.flags & ZORIVE_INFO_FROM_HEADER) ? "header" : "counted", first, again,
                Ms(t1 - t0), Ms(t2 - t1));
    mpeg_Done(&probe);
    mpeg_Done(&h);
    return 0;
}
