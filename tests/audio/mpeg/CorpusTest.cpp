// Every MPEG file of the corpus (and its MPEG wave file) through the MPEG
// file source at the head of a chain: what it reports, and the PCM it
// delivers against libmpg123's own decode of the same file.

#include "MpegTestSupport.h"
#include "audio/mpeg/MMMPEG.h"
#include "support/MpegCorpus.h"
#include "support/Reference.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <string>
#include <vector>

namespace {

class MpegCorpus : public ::testing::TestWithParam<CorpusFile> {
protected:
    void SetUp() override {
        path_ = CorpusDir() + "/" + GetParam().name;
        const std::string bytes = ReadFileBytes(path_);
        ASSERT_FALSE(bytes.empty()) << path_;
        ref_ = Reference(GetParam(), bytes);
        ASSERT_GT(ref_.frames, 0);
        source_.SetOutput(&end_);
    }

    std::string path_;
    ReferenceDecode ref_;
    TMMMPEGFile source_;
    PullSink end_;
};

TEST_P(MpegCorpus, OpensWithPlausibleFramesTimeAndRates) {
    const CorpusFile& file = GetParam();
    EXPECT_TRUE(IsMpegAudioFile(path_));
    source_.SetFileName(path_);
    ASSERT_FALSE(source_.IsEmpty());
    TMpegInfo info{};
    source_.MpegInfo(info);

    EXPECT_EQ(source_.Version(), file.standard == msMpeg1 ? v1 : v2LSF);
    EXPECT_EQ(source_.Layer(), file.layer);
    EXPECT_EQ(source_.Mode(), file.mode);
    EXPECT_EQ(source_.SampleRate(), file.rate);
    EXPECT_EQ(source_.PlayBackRate(), file.rate);
    EXPECT_GE(source_.BitRate(), 8);
    EXPECT_LE(source_.BitRate(), 448);
    // A counted stream has every frame; a header's count is an upper bound.
    if (file.fromHeader)
        EXPECT_GE(source_.Frames(), ref_.frames);
    else
        EXPECT_EQ(source_.Frames(), ref_.frames);
    const double perFrame = double(info.samplesPerFrame) * 1000.0 / file.rate;
    EXPECT_DOUBLE_EQ(+info.frameTime, perFrame);
    EXPECT_NEAR(source_.Time(), source_.Frames() * perFrame, 1.0);

    const TWaveFormatEx* f = end_.GetWaveFormat();
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(IsValidPCMFormat(f));
    EXPECT_EQ(+f->nChannels, ref_.channels);
    EXPECT_EQ(long(+f->nSamplesPerSec), ref_.rate);
}

// Played through the chain in buffers that are not whole frames, the PCM is
// libmpg123's sample for sample; down-mixed, it is the mean of the two.
TEST_P(MpegCorpus, DecodesThroughTheChainAsLibmpg123Does) {
    source_.SetFileName(path_);
    const PullSink::Play play = end_.play(6000);
    EXPECT_TRUE(play.ended);
    EXPECT_EQ(play.wrapped, 0);
    const std::vector<int16_t> got = Samples16(play.data);
    ASSERT_EQ(got.size(), ref_.pcm.size());
    EXPECT_TRUE(got == ref_.pcm);

    if (ref_.channels != 2)
        return;
    source_.SetChannelMode(cmDownMix);
    source_.SetFileName(path_);
    ASSERT_EQ(+end_.GetWaveFormat()->nChannels, 1);
    const std::vector<int16_t> mixed = Samples16(end_.play(6000).data);
    ASSERT_EQ(mixed.size() * 2, ref_.pcm.size());
    size_t wrong = 0;
    for (size_t s = 0; s < mixed.size(); ++s)
        wrong += mixed[s] != ((ref_.pcm[2 * s] + ref_.pcm[2 * s + 1]) >> 1);
    EXPECT_EQ(wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(Files, MpegCorpus, ::testing::ValuesIn(CorpusFiles()),
                         [](const ::testing::TestParamInfo<CorpusFile>& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

} // namespace
