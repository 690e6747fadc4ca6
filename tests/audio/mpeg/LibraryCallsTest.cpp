// The calls the MPEG stream object and the probe make into the decoder
// library, seen through a stand-in library in the program folder that counts
// them and hands them on to the real one.

#include "MpegTestSupport.h"
#include "audio/mpeg/MMMPEG.h"
#include "platform/ProgramDir.h"
#include "support/Corpus.h"
#include "support/TempDir.h"
#include "support/ZoriveApi.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <map>
#include <string>

namespace {

using CallsFn = int (*)(const char*);
using LastPositionFn = int32_t (*)();
using ResetFn = void (*)();

class LibraryCalls : public ::testing::Test {
protected:
    void SetUp() override {
        platform::OverrideProgramDir(SONIVUE_COUNTING_DIR);
        ASSERT_TRUE(LoadMpegDecoder());
        void* lib = ::dlopen(SONIVUE_COUNTING_DIR "/libzorive32.so", RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(lib, nullptr) << "the counting library is not the one loaded";
        calls_ = reinterpret_cast<CallsFn>(::dlsym(lib, "zorive_counting_calls"));
        lastPosition_ =
            reinterpret_cast<LastPositionFn>(::dlsym(lib, "zorive_counting_last_position"));
        reset_ = reinterpret_cast<ResetFn>(::dlsym(lib, "zorive_counting_reset"));
        ::dlclose(lib);
        ASSERT_TRUE(calls_ && lastPosition_ && reset_);
        reset_();
    }

    // The entry points called since the last reset, with their counts.
    std::map<std::string, int> Called() const {
        std::map<std::string, int> called;
        for (const std::string& name : EntryPointNames())
            if (const int n = calls_(name.c_str()); n != 0)
                called[name] = n;
        return called;
    }

    CallsFn calls_ = nullptr;
    LastPositionFn lastPosition_ = nullptr;
    ResetFn reset_ = nullptr;
};

TEST_F(LibraryCalls, EachInstanceIsReleased) {
    { TMMMpeg m; }
    EXPECT_EQ(calls_("mpeg_Init"), 1);
    EXPECT_EQ(calls_("mpeg_Done"), 1);
}

TEST_F(LibraryCalls, TheTrailingHeaderIsPassedOnlyWhenItChanges) {
    TMMMpeg m;
    reset_();
    m.SetTrailingHeader(0); // the value it starts with
    EXPECT_EQ(calls_("mpeg_SetTrailingHeader"), 0);
    m.SetTrailingHeader(5);
    m.SetTrailingHeader(5);
    EXPECT_EQ(calls_("mpeg_SetTrailingHeader"), 1);
    m.SetTrailingHeader(7);
    EXPECT_EQ(calls_("mpeg_SetTrailingHeader"), 2);
}

// Open: from two frames early (not below 0), one frame read at a time up to
// the frame; closed: straight to the frame, nothing read.
TEST_F(LibraryCalls, SeekingWhileOpenDecodesForwardFromTwoFramesEarly) {
    struct Case {
        bool open;
        int32_t frame;
        int32_t setTo;
        int reads;
    };
    const Case cases[] = {
        {true, 0, 0, 0}, {true, 1, 0, 1}, {true, 2, 0, 2}, {true, 10, 8, 2}, {false, 10, 10, 0},
    };
    TMMMpeg m;
    m.SetFileName(CorpusPath("mp3/mm_sin1k0db.mp3"));
    for (const Case& c : cases) {
        SCOPED_TRACE("frame " + std::to_string(c.frame) + (c.open ? " open" : " closed"));
        if (c.open)
            m.OpenFile();
        else
            m.CloseFile();
        reset_();
        m.SetFramePosition(c.frame);
        EXPECT_EQ(calls_("mpeg_SetPosition"), 1);
        EXPECT_EQ(lastPosition_(), c.setTo);
        EXPECT_EQ(calls_("mpeg_ReadDataBytes"), c.reads);
        EXPECT_EQ(m.FramePosition(), c.frame);
    }
}

// A RIFF WAVE file is decided without a single call into the library; any
// other file is given to an instance of its own, released afterwards.
TEST_F(LibraryCalls, IsMpegAudioFileAsksTheLibraryOnlyAboutFilesThatAreNotWave) {
    TempDir t;
    const std::string mpegWave = t.file("a.wav", MpegWave(0x55, "not frames"));
    const std::string pcmWave =
        t.file("b.wav", riff::PcmWave(8000_hz, 1_ch, 8_bit, riff::Ramp(100)));
    const std::string text = t.file("c.mp3", "not frames either");

    EXPECT_TRUE(IsMpegAudioFile(mpegWave));
    EXPECT_FALSE(IsMpegAudioFile(pcmWave));
    EXPECT_EQ(Called(), (std::map<std::string, int>{}));
    EXPECT_TRUE(IsMpegAudioFile(CorpusPath("wav/mm_mpeglayer3.wav")));
    EXPECT_EQ(Called(), (std::map<std::string, int>{}));

    EXPECT_FALSE(IsMpegAudioFile(text));
    EXPECT_EQ(Called(), (std::map<std::string, int>{
                            {"mpeg_Done", 1}, {"mpeg_Init", 1}, {"mpeg_SetFileName", 1}}));

    reset_();
    auto progress = [](int32_t, void*) {};
    EXPECT_TRUE(IsMpegAudioFile(CorpusPath("mp3/mm_fl1.mp1"), progress, nullptr));
    EXPECT_EQ(Called(), (std::map<std::string, int>{{"mpeg_Done", 1},
                                                    {"mpeg_GetEmpty", 1},
                                                    {"mpeg_Init", 1},
                                                    {"mpeg_SetDecodeCallback", 1},
                                                    {"mpeg_SetFileName", 1}}));
}

} // namespace
