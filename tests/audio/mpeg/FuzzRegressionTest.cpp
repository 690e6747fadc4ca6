// The reads and checks of the fuzz target (MpegExercise.cpp) on every MPEG
// file of the corpus, on inputs kept under fuzz-cases/, and on the kinds of
// input fuzzing found, in several channel modes and request sizes.

#include "MpegExercise.h"
#include "audio/mpeg/MMMPEG.h"
#include "common/TempDir.h"
#include "common/Tools.h"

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
    const std::string corpus = SONIVUE_CORPUS_DIR;
    if (!corpus.empty()) {
        for (const auto& e : fs::directory_iterator(fs::path(corpus) / "mp3"))
            files.push_back(e.path());
        files.push_back(fs::path(corpus) / "wav/mm_mpeglayer3.wav");
    }
    for (const fs::path& file : files)
        Exercise(file.string());
}

// A stream whose Xing header is believed but whose second-to-last frame is
// lost ends two frames before the header's count: a seek to the last
// frames, open, stops at the end without an error. (A header is believed in
// a stream long enough to be checked at spots, not counted.)
TEST(MpegFuzzCases, AStreamEndingBeforeItsHeadersCountEndsASeekThere) {
    if (!HaveTools({"sox", "lame"}))
        GTEST_SKIP() << "no sox and lame to make the stream";
    TempDir t;
    const std::string wav = t / "noise.wav", mp3 = t / "noise.mp3";
    ASSERT_TRUE(RunTool("sox -n -r 44100 -c 2 -b 16 " + ShellQuoted(wav) +
                        " synth 60 whitenoise && lame --quiet -V 0 " + ShellQuoted(wav) + " " +
                        ShellQuoted(mp3)));
    std::string bytes = ReadFileBytes(mp3);
    ASSERT_GT(bytes.size(), 1200000u);
    std::vector<size_t> syncs;
    for (size_t i = 0; i + 1 < bytes.size(); ++i)
        if (uint8_t(bytes[i]) == 0xFF && (uint8_t(bytes[i + 1]) & 0xE0) == 0xE0)
            syncs.push_back(i);
    ASSERT_GT(syncs.size(), 2u);
    bytes.replace(syncs[syncs.size() - 2], 4, 4, '\0');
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
