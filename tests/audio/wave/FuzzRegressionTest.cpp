// The inputs on which fuzzing once found a fault, kept under fuzz-cases/:
// each goes through the same reads and checks as the fuzz target.

#include "exercise/WaveExercise.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(WaveFuzzCases, EveryKeptCaseReadsCleanly) {
    const std::filesystem::path dir =
        std::filesystem::path(SONIVUE_SOURCE_DIR) / "tests/audio/wave/fuzz-cases";
    int cases = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        ++cases;
        for (uint8_t choice : {0, 1, 2, 255})
            ExerciseWaveFile(entry.path().string(), choice, [&](const char* what) {
                ADD_FAILURE() << entry.path().filename() << " (" << int(choice) << "): " << what;
            });
    }
    EXPECT_GT(cases, 0);
}

} // namespace
