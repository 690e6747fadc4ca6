// A program folder without the codec manager: nothing is shown, the manager
// counts as absent, PCM of 8 or 16 bits still plays untouched and everything
// else fails when the chain opens, with the converter's error.
//
// A library once loaded stays found by its name, so this test program never
// loads the real one.

#include "AcmChainSupport.h"
#include "audio/mpeg/MMACMSup.h"
#include "platform/ProgramDir.h"
#include "support/Riff.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>

using namespace riff;

namespace {

class AcmAbsentTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::dlopen(MSACM32_LIBRARY_NAME, RTLD_NOW | RTLD_NOLOAD), nullptr)
            << "the codec manager is loaded already";
        platform::OverrideProgramDir(programDir.path());
        ReplaceACMBinding(nullptr); // the next use binds from the empty folder
    }
    void TearDown() override { platform::OverrideProgramDir(SONIVUE_BIN_DIR); }

    TempDir programDir;
};

TEST_F(AcmAbsentTest, WithoutTheLibraryTheManagerIsAbsent) {
    EXPECT_FALSE(ACMAvailable());
    EXPECT_FALSE(ACM().Present());
    EXPECT_FALSE(ACM().Error().empty());
    EXPECT_EQ(ACM().BoundCount(), 0);
    EXPECT_EQ(ACM().Path(), "");
}

TEST_F(AcmAbsentTest, PCMStillPassesAndOtherDataFailsWhenTheChainOpens) {
    TempDir t;
    const std::string pcm = t.file("pcm.wav", PcmWave(22050_hz, 2_ch, 16_bit, Ramp(4000)));
    const std::string mulaw =
        t.file("mulaw.wav", Riff(Chunk("fmt ", FmtEx(7, 1, 8000, 8000, 1, 8, 0, "")) +
                                 Chunk("data", Ramp(1000))));

    auto file = WaveFileOf(pcm);
    PullSink sink;
    auto converter = BuildWaveChain(*file, sink);
    sink.open();
    EXPECT_EQ(converter->Conversion(), nullptr);
    sink.pullAll();
    sink.close();
    EXPECT_EQ(std::string(sink.data.begin(), sink.data.end()), Ramp(4000));

    file->Wave()->SetFileName(mulaw);
    ASSERT_NE(sink.GetWaveFormat(), nullptr);
    EXPECT_EQ(sink.GetWaveFormat()->wFormatTag, 7) << "the source format is announced";
    try {
        sink.open();
        ADD_FAILURE() << "opened without a codec manager";
    } catch (const EMMConverterError& e) {
        EXPECT_STREQ(e.what(), "Unable to convert to destination format");
    }
    sink.close();

    TWaveFormatEx suggested{};
    std::memset(&suggested, 0xAA, sizeof(suggested));
    SuggestPCMFormat(file->Wave()->GetWaveFormat(), &suggested);
    EXPECT_EQ(suggested.wFormatTag, 0) << "no suggestion";
    EXPECT_EQ(suggested.nSamplesPerSec, 0u);
    TWaveFormatEx pcm16 = Pcm(8000_hz, 1_ch, 16_bit);
    EXPECT_FALSE(CanConvert(file->Wave()->GetWaveFormat(), &pcm16, cqLow));
    EXPECT_EQ(CreateConversion(file->Wave()->GetWaveFormat(), &pcm16, nullptr, cqLow, 8192),
              nullptr);
}

} // namespace
