// Any bytes as a file for the MPEG probe, the MPEG stream object and the
// MPEG file source (MpegExercise.cpp), on the decoder library of this
// build's bin/. The whole input is the file, so corpus files are seeds as
// they are; its last byte also chooses the options.
//
//   scripts/fuzz fuzz_mpeg 15m

#include "MpegExercise.h"
#include "audio/mpeg/MMMPType.h"
#include "platform/ProgramDir.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::OverrideProgramDir(SONIVUE_BIN_DIR);
    if (!LoadMpegDecoder()) {
        std::fprintf(stderr, "fuzz_mpeg: no libzorive32.so in %s\n", SONIVUE_BIN_DIR);
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A new file for every input: the library remembers the streams it found
    // by file, so nothing may look like the input before.
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz-mpeg-XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0)
        return 0;
    const bool written = ::write(fd, data, size) == ssize_t(size);
    ::close(fd);
    if (written)
        ExerciseMpegFile(path, size > 0 ? data[size - 1] : 0, [](const char* what) {
            std::fprintf(stderr, "invariant broken: %s\n", what);
            std::abort();
        });
    ::unlink(path.c_str());
    return 0;
}
