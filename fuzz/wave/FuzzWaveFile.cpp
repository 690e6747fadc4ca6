// Feeds arbitrary bytes as a wave file to the RIFF/WAVE reader, the wave data
// object and the wave file source (WaveExercise.cpp).
//
// The input lives in a memory file, so nothing is written to disk.
//
//   scripts/fuzz fuzz_wave_file 15m

#include "exercise/WaveExercise.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

namespace {

struct MemoryFile {
    int fd = ::memfd_create("fuzz-wave", MFD_CLOEXEC);
    std::string path = "/proc/self/fd/" + std::to_string(fd);

    bool write(const uint8_t* data, size_t size) const {
        if (fd < 0 || ::ftruncate(fd, 0) != 0)
            return false;
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pwrite(fd, data + done, size - done, off_t(done));
            if (n <= 0)
                return false;
            done += size_t(n);
        }
        return true;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static MemoryFile file;
    if (!file.write(data, size))
        return 0;
    ExerciseWaveFile(file.path, size > 0 ? data[size - 1] : 0, [](const char* what) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    });
    return 0;
}
