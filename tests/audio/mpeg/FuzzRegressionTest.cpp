// The reads and checks of the fuzz target (MpegExercise.cpp) on every MPEG
// file of the corpus, on inputs kept under fuzz-cases/, and on the kinds of
// input fuzzing found, in several channel modes and request sizes.

#include "audio/mpeg/MMMPEG.h"
#include "exercise/MpegExercise.h"
#include "support/Corpus.h"
#include "support/TempDir.h"
#include "support/Tools.h"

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
// frames, open, stops at the end without an error. (A header is believed in
// a stream long enough to be checked at spots, not counted.)
TEST(MpegFuzzCases, AStreamEndingBeforeItsHeadersCountEndsASeekThere) {
    if (!HaveTools({"sox", "lame"}))
        GTEST_SKIP() << "no sox and lame to make the stream";
    TempDir t;
    const std::string wav = t / "noise.wav", mp3 = t / "noise.mp3";
    ASSERT_TRUE(RunTool("sox -R -n -r 44100 -c 2 -b 16 " + ShellQuoted(wav) +
                        " synth 60 whitenoise && lame --quiet -V 0 " + ShellQuoted(wav) + " " +
                        ShellQuoted(mp3)));
    std::string bytes = ReadFileBytes(mp3);
    ASSERT_GT(bytes.size(), 1200000u);
    // Where the frames start, by the lengths their headers give (MPEG 1
    // layer III, 44.1 kHz), up to a tag, if any.
    static const int kBitrates[] = {0,   32,  40,  48,  56,  64,  80, 96,
                                    112, 128, 160, 192, 224, 256, 320};
    std::vector<size_t> starts;
    for (size_t at = bytes.find("\xFF\xFB");
         at + 4 <= bytes.size() && uint8_t(bytes[at]) == 0xFF && uint8_t(bytes[at + 2]) < 0xF0;) {
        starts.push_back(at);
        const uint8_t b2 = uint8_t(bytes[at + 2]);
        at += size_t(144 * kBitrates[b2 >> 4] * 1000 / 44100 + (b2 >> 1 & 1));
    }
    ASSERT_GT(starts.size(), 1000u);
    bytes.replace(starts[starts.size() - 2], 4, 4, '\0');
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
