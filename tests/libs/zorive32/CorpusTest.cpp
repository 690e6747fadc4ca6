// Every MPEG file of the corpus through the library: what it reports, the
// PCM it delivers against libmpg123's own decode, seeking and channel modes.

#include "support/MpegCorpus.h"
#include "support/Reference.h"
#include "support/TempDir.h"
#include "support/ZoriveApi.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>

namespace {

class CorpusTest : public ::testing::TestWithParam<CorpusFile> {
protected:
    void SetUp() override {
        path_ = CorpusDir() + "/" + GetParam().name;
        bytes_ = ReadFileBytes(path_);
        ASSERT_FALSE(bytes_.empty()) << path_;
        ref_ = Reference(GetParam(), bytes_);
        ASSERT_GT(ref_.frames, 0);
    }

    // Sample frames of our PCM bytes in the stream's own channel count.
    size_t SampleFrames(const std::string& pcm) const {
        return pcm.size() / 2 / size_t(ref_.channels);
    }

    // What reading from frame k on must give: libmpg123's decode from the
    // start, from that frame on, sample for sample. A seek starts a new
    // decoder on a multiple of 8 frames (the synthesis filter's phase) at
    // least 12 frames early in MPEG 1 layer III, 32 in MPEG 2 and 2.5 (their
    // bit reservoir) and 2 in layers I and II, which rebuilds all the state
    // that the frame's decoding depends on.
    void ExpectFromFrame(const std::string& pcm, int k) const {
        const std::vector<int16_t> got = Samples16(pcm);
        const size_t from = SamplesBefore(ref_, k) * size_t(ref_.channels);
        ASSERT_EQ(got.size(), ref_.pcm.size() - from) << "from frame " << k;
        EXPECT_TRUE(std::equal(got.begin(), got.end(), ref_.pcm.begin() + long(from)))
            << "from frame " << k;
    }

    std::string path_, bytes_;
    ReferenceDecode ref_;
};

TEST(CorpusList, EveryMpegFileOfTheCorpusIsInTheTable) {
    std::set<std::string> known;
    for (const CorpusFile& f : CorpusFiles())
        known.insert(f.name);
    for (const auto& e : std::filesystem::directory_iterator(CorpusDir() + "/mp3"))
        EXPECT_TRUE(known.count("mp3/" + e.path().filename().string())) << e.path();
}

TEST_P(CorpusTest, ReportsTheStreamAndDecodesAsLibmpg123Does) {
    const CorpusFile& f = GetParam();
    Decoder d;
    ASSERT_EQ(Api().SetFileName(d.h(), path_.c_str()), ZORIVE_OK);
    ASSERT_EQ(Api().GetEmpty(d.h()), 0);
    const TMpegInfo i = d.info();
    EXPECT_EQ(+i.version, f.standard == msMpeg1 ? v1 : v2LSF);
    EXPECT_EQ(+i.standard, f.standard);
    EXPECT_EQ(+i.layer, f.layer);
    EXPECT_EQ(+i.sampleRate, f.rate);
    EXPECT_EQ(+i.playbackRate, f.rate);
    EXPECT_EQ(+i.mode, f.mode);
    EXPECT_EQ(+i.frames, ref_.frames);
    const int spf = f.layer == 1 ? 384 : (f.layer == 3 && f.standard != msMpeg1) ? 576 : 1152;
    EXPECT_EQ(+i.samplesPerFrame, spf);
    EXPECT_DOUBLE_EQ(+i.frameTime, spf * 1000.0 / f.rate);
    EXPECT_EQ(+i.time, std::lround(double(i.frames) * spf * 1000.0 / f.rate));
    EXPECT_GE(+i.bitRate, 8);
    EXPECT_LE(+i.bitRate, 448);
    EXPECT_EQ((i.flags & ZORIVE_INFO_FROM_HEADER) != 0, f.fromHeader);
    EXPECT_EQ((i.flags & ZORIVE_INFO_RIFF) != 0, f.riff);
    EXPECT_EQ(ref_.rate, f.rate);
    EXPECT_EQ(ref_.channels, f.mode == smSingleChannel ? 1 : 2);

    ASSERT_EQ(Api().OpenFile(d.h()), ZORIVE_OK);
    EXPECT_EQ(Api().GetPosition(d.h()), 0);
    // An odd request size: the PCM is a byte stream, whatever the requests.
    const std::string pcm = d.readAll(1001);
    EXPECT_TRUE(Samples16(pcm) == ref_.pcm) << "PCM differs from libmpg123's";
    EXPECT_EQ(Api().GetDone(d.h()), 1);
    EXPECT_EQ(Api().GetPosition(d.h()), +i.frames);
    char buffer[16];
    EXPECT_EQ(Api().ReadDataBytes(d.h(), buffer, sizeof buffer), 0);

    // Reset: the same PCM once more, from the start.
    ASSERT_EQ(Api().ResetFile(d.h()), ZORIVE_OK);
    EXPECT_EQ(Api().GetDone(d.h()), 0);
    EXPECT_TRUE(Samples16(d.readAll()) == ref_.pcm) << "PCM after a reset differs";
}

TEST_P(CorpusTest, SeekingGivesTheSamplesFromThatFrame) {
    Decoder d;
    ASSERT_EQ(Api().SetFileName(d.h(), path_.c_str()), ZORIVE_OK);
    const int frames = d.info().frames;
    const int frameBytes = ref_.channels * 2 * d.info().samplesPerFrame;
    // 37 and 100 start a new decoder on the way, the others start from 0.
    for (const int k : {0, 1, 10, 37, 100}) {
        if (k > frames)
            continue;
        SCOPED_TRACE("frame " + std::to_string(k));
        // While closed: reading starts there once the file opens.
        ASSERT_EQ(Api().SetPosition(d.h(), k), ZORIVE_OK);
        EXPECT_EQ(Api().GetPosition(d.h()), k);
        ASSERT_EQ(Api().OpenFile(d.h()), ZORIVE_OK);
        EXPECT_EQ(Api().GetPosition(d.h()), k);
        ExpectFromFrame(d.readAll(), k);

        // While open, in the middle of a frame.
        ASSERT_EQ(Api().ResetFile(d.h()), ZORIVE_OK);
        std::string some(size_t(frameBytes / 2 + 2), '\0');
        Api().ReadDataBytes(d.h(), some.data(), int32_t(some.size()));
        ASSERT_EQ(Api().SetPosition(d.h(), k), ZORIVE_OK);
        EXPECT_EQ(Api().GetPosition(d.h()), k);
        ExpectFromFrame(d.readAll(), k);

        // Two frames early, then a frame at a time up to the frame.
        ASSERT_EQ(Api().SetPosition(d.h(), std::max(k - 2, 0)), ZORIVE_OK);
        std::string scratch(size_t(frameBytes), '\0');
        while (Api().GetPosition(d.h()) < k && !Api().GetDone(d.h()))
            ASSERT_EQ(Api().ReadDataBytes(d.h(), scratch.data(), frameBytes), frameBytes);
        EXPECT_EQ(Api().GetPosition(d.h()), k);
        ExpectFromFrame(d.readAll(), k);
        ASSERT_EQ(Api().CloseFile(d.h()), ZORIVE_OK);
    }
}

TEST_P(CorpusTest, ChannelModesChooseTheChannels) {
    Decoder d;
    ASSERT_EQ(Api().SetFileName(d.h(), path_.c_str()), ZORIVE_OK);
    const size_t n = ref_.pcm.size() / size_t(ref_.channels);
    for (const int mode : {cmLeft, cmRight, cmBoth, cmDownMix}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        ASSERT_EQ(Api().SetChannelMode(d.h(), mode), ZORIVE_OK);
        int32_t now = -1;
        Api().GetChannelMode(d.h(), &now);
        EXPECT_EQ(now, mode);
        ASSERT_EQ(Api().OpenFile(d.h()), ZORIVE_OK);
        const std::vector<int16_t> got = Samples16(d.readAll());
        ASSERT_EQ(Api().CloseFile(d.h()), ZORIVE_OK);
        ASSERT_EQ(Api().SetPosition(d.h(), 0), ZORIVE_OK);
        if (ref_.channels == 1 || mode == cmBoth) {
            EXPECT_TRUE(got == ref_.pcm);
            continue;
        }
        ASSERT_EQ(got.size(), n) << "one channel";
        size_t wrong = 0;
        for (size_t s = 0; s < n; ++s) {
            const int l = ref_.pcm[2 * s], r = ref_.pcm[2 * s + 1];
            const int want = mode == cmLeft ? l : mode == cmRight ? r : (l + r) >> 1;
            wrong += got[s] != want;
        }
        EXPECT_EQ(wrong, 0u);
    }
    EXPECT_EQ(Api().SetChannelMode(d.h(), 4), ZORIVE_ERR_INVALID_ARGUMENT);
}

TEST_P(CorpusTest, ACutFileIsCountedAndDecodedAsFarAsItGoes) {
    TempDir t;
    for (const size_t cut : {bytes_.size() / 3, bytes_.size() / 2, bytes_.size() - 1}) {
        SCOPED_TRACE("first " + std::to_string(cut) + " bytes");
        const std::string part = bytes_.substr(0, cut);
        const std::string file = t.file("cut.mp3", part);
        const ReferenceDecode ref = Reference(GetParam(), part);
        Decoder d;
        const int32_t r = Api().SetFileName(d.h(), file.c_str());
        // Nothing whole is left, or after junk too few frames to be told
        // from bytes that only look like frames: an error or an empty instance.
        if (ref.frames == 0 || (GetParam().referenceFrom > 0 && ref.frames < 4)) {
            EXPECT_TRUE(r != ZORIVE_OK || Api().GetEmpty(d.h()) == 1);
            continue;
        }
        ASSERT_EQ(r, ZORIVE_OK) << d.errorText(r);
        // A header's counts that the cut file cannot hold are not believed.
        EXPECT_EQ(d.info().flags & ZORIVE_INFO_FROM_HEADER, 0u);
        EXPECT_EQ(+d.info().frames, ref.frames);
        ASSERT_EQ(Api().OpenFile(d.h()), ZORIVE_OK);
        EXPECT_TRUE(Samples16(d.readAll()) == ref.pcm);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, CorpusTest, ::testing::ValuesIn(CorpusFiles()),
                         [](const ::testing::TestParamInfo<CorpusFile>& info) {
                             std::string n = std::filesystem::path(info.param.name).stem();
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });

} // namespace
