// A program folder without the decoder library, in a process that has not
// loaded it: every need of the library tries again and says so again, until
// the library is there.

#include "MpegTestSupport.h"
#include "audio/mpeg/MMMPEG.h"
#include "platform/ProgramDir.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <functional>
#include <string>

namespace {

const std::string kUnable = "Unable to load libzorive32.so";

// Runs `need` and expects one more error box about the library.
void ExpectBox(RecordedBoxes& boxes, const std::function<void()>& need) {
    const size_t before = boxes.shown().size();
    need();
    ASSERT_EQ(boxes.shown().size(), before + 1);
    EXPECT_EQ(boxes.shown().back().text, kUnable);
    EXPECT_EQ(boxes.shown().back().icon, platform::MsgIcon::Error);
    EXPECT_EQ(boxes.shown().back().buttons, platform::MsgButtons::Ok);
}

void ExpectUnableToCreate() {
    try {
        TMMMpeg m;
        ADD_FAILURE() << "a stream object without the library";
    } catch (const EMMMpegError& e) {
        EXPECT_EQ(e.what(), kUnable);
    }
}

TEST(MissingLibrary, EveryNeedTriesAgainAndShowsTheBoxAgainUntilTheLibraryIsThere) {
    if (void* found = ::dlopen("libzorive32.so", RTLD_NOW | RTLD_LOCAL)) {
        ::dlclose(found);
        GTEST_SKIP() << "the library search path finds libzorive32.so";
    }
    RecordedBoxes boxes;
    TempDir t;
    const std::string wave = t.file("a.wav", MpegWave(0x55, "frames"));

    // No library in the program folder.
    platform::OverrideProgramDir(t.folder("empty"));
    for (int i = 0; i < 2; ++i) {
        ExpectBox(boxes, [] { EXPECT_FALSE(LoadMpegDecoder()); });
        ExpectBox(boxes, ExpectUnableToCreate);
        ExpectBox(boxes, [] {
            try {
                TMMMPEGFile source;
                ADD_FAILURE() << "an MPEG file source without the library";
            } catch (const EMMMpegError& e) {
                EXPECT_EQ(e.what(), kUnable);
            }
        });
        ExpectBox(boxes, [&] { EXPECT_FALSE(IsMpegAudioFile(wave)); });
    }

    // A library of that name without the entry points is not taken either.
    const std::string other = ReadFileBytes(SONIVUE_BIN_DIR "/libmsacm32.so");
    ASSERT_FALSE(other.empty());
    t.file("other/libzorive32.so", other);
    platform::OverrideProgramDir(t / "other");
    ExpectBox(boxes, [] { EXPECT_FALSE(LoadMpegDecoder()); });
    ExpectBox(boxes, ExpectUnableToCreate);

    // Once it is there, it loads, and no box is shown any more.
    platform::OverrideProgramDir(SONIVUE_BIN_DIR);
    const size_t shown = boxes.shown().size();
    EXPECT_TRUE(LoadMpegDecoder());
    EXPECT_NO_THROW({ TMMMpeg m; });
    EXPECT_TRUE(IsMpegAudioFile(wave));
    platform::OverrideProgramDir(t.folder("empty"));
    EXPECT_TRUE(LoadMpegDecoder());
    EXPECT_EQ(boxes.shown().size(), shown);
}

} // namespace
