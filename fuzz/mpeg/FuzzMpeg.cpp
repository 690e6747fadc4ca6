// Any bytes as a file for the MPEG probe, the MPEG stream object and the
// MPEG file source (MpegExercise.cpp), on the decoder library of this
// build's bin/. The whole input is the file, so corpus files are seeds as
// they are; its last byte also chooses the options.
//
//   scripts/fuzz fuzz_mpeg 15m

#include "audio/mpeg/MMMPType.h"
#include "exercise/InputFile.h"
#include "exercise/MpegExercise.h"
#include "platform/ProgramDir.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::OverrideProgramDir(SONIVUE_BIN_DIR);
    if (!LoadMpegDecoder()) {
        std::fprintf(stderr, "fuzz_mpeg: no libzorive32.so in %s\n", SONIVUE_BIN_DIR);
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const InputFile file(data, size, "fuzz-mpeg");
    if (file.ok())
        ExerciseMpegFile(file.path(), size > 0 ? data[size - 1] : 0, [](const char* what) {
            std::fprintf(stderr, "invariant broken: %s\n", what);
            std::abort();
        });
    return 0;
}
