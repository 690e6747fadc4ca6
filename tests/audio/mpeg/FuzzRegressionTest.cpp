// The reads and checks of the fuzz target (MpegExercise.cpp) on every MPEG
// file of the corpus, on inputs kept under fuzz-cases/, and on the kinds of
// input fuzzing found, in several channel modes and request sizes.

#include "audio/mpeg/MMMPEG.h"
#include "exercise/MpegExercise.h"
#include "support/Corpus.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

void Exercise(const std::string& path) {
    for (const uint8_t options : {0x00, 0x03, 0xAA, 0xFD})
        ExerciseMpegFile(path, options, [&](const char* what) {
            ADD_FAILURE() << path << " (" << int(options) << "): " << what;
        });
}

TEST(MpegFuzzCases, EveryKeptCaseAndCorpusFilePlaysCleanly) {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    const fs::path kept = fs::path(SONIVUE_SOURCE_DIR) / "tests/audio/mpeg/fuzz-cases";
    if (fs::exists(kept))
        for (const auto& e : fs::directory_iterator(kept))
            files.push_back(e.path());
    for (const auto& e : fs::directory_iterator(CorpusPath("mp3")))
        files.push_back(e.path());
    files.push_back(CorpusPath("wav/mm_mpeglayer3.wav"));
    for (const fs::path& file : files)
        Exercise(file.string());
}

// A stream whose Xing header is believed but whose second-to-last frame is
// lost ends two frames before the header's count: a seek to the last
// frames, open, stops at the end without an error.
TEST(MpegFuzzCases, AStreamEndingBeforeItsHeadersCountEndsASeekThere) {
    std::string bytes =
        ReadFileBytes(CorpusPath("mp3/mp3header_mp3-vbr-stereo-22050khz-64kbps.mp3"));
    std::vector<size_t> syncs;
    for (size_t i = 0; i + 1 < bytes.size(); ++i)
        if (uint8_t(bytes[i]) == 0xFF && (uint8_t(bytes[i + 1]) & 0xE0) == 0xE0)
            syncs.push_back(i);
    ASSERT_GT(syncs.size(), 2u);
    bytes.replace(syncs[syncs.size() - 2], 4, 4, '\0');
    TempDir t;
    const std::string path = t.file("lost-frame.mp3", bytes);

    TMMMpeg m;
    m.SetFileName(path);
    ASSERT_TRUE(m.Info().flags & ZORIVE_INFO_FROM_HEADER);
    const int32_t frames = m.Frames();
    m.OpenFile();
    m.SetFramePosition(frames);
    EXPECT_TRUE(m.EndOfData());
    EXPECT_LT(m.FramePosition(), frames);
    char buffer[64];
    EXPECT_EQ(m.ReadData(buffer, sizeof buffer), 0);
    m.CloseFile();
    Exercise(path);
}

} // namespace
