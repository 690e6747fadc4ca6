// The MPEG file source at the head of a chain: the format it announces,
// silence before it starts, the end of the stream, looping, and the frame it
// returns to when it starts.

#include "MpegTestSupport.h"
#include "audio/mpeg/MMMPEG.h"
#include "support/MpegCorpus.h"
#include "support/Reference.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class MpegFileSource : public ::testing::Test {
protected:
    void SetUp() override {
        for (const CorpusFile& f : CorpusFiles())
            if (f.name == "mp3/mm_fl10.mp2")
                file_ = f;
        path_ = CorpusDir() + "/" + file_.name;
        ref_ = Reference(file_, ReadFileBytes(path_));
        ASSERT_GT(ref_.frames, 10);
        source_.SetOutput(&end_);
        source_.SetFileName(path_);
    }

    std::string ReferenceBytes(int fromFrame = 0) const {
        const size_t from = SamplesBefore(ref_, fromFrame) * size_t(ref_.channels);
        return std::string(reinterpret_cast<const char*>(ref_.pcm.data() + from),
                           (ref_.pcm.size() - from) * 2);
    }

    CorpusFile file_;
    std::string path_;
    ReferenceDecode ref_;
    TMMMPEGFile source_;
    PullSink end_;
};

TEST_F(MpegFileSource, AnnouncesThePcmFormatDownTheChainBeforeItsChangeEvent) {
    ASSERT_NE(end_.GetWaveFormat(), nullptr);
    EXPECT_EQ(+end_.GetWaveFormat()->nChannels, ref_.channels);
    EXPECT_EQ(+end_.GetWaveFormat()->nSamplesPerSec, uint32_t(ref_.rate));
    EXPECT_EQ(+end_.GetWaveFormat()->wBitsPerSample, 16);

    std::vector<int> channelsAtChange;
    source_.OnChange = [&](TMMPersistent* sender) {
        EXPECT_EQ(sender, &source_);
        const TWaveFormatEx* f = end_.GetWaveFormat();
        channelsAtChange.push_back(f ? +f->nChannels : 0);
    };
    // A channel mode that changes the channel count changes the format.
    source_.SetChannelMode(cmLeft);
    EXPECT_EQ(+end_.GetWaveFormat()->nChannels, 1);
    source_.SetChannelMode(cmRight);
    source_.SetFileName(path_);
    EXPECT_EQ(+end_.GetWaveFormat()->nChannels, 1);
    source_.SetFileName("");
    EXPECT_EQ(end_.GetWaveFormat(), nullptr);
    EXPECT_EQ(channelsAtChange, (std::vector<int>{1, 1, 0}));

    TMpegInfo info{};
    source_.SetFileName(path_);
    source_.MpegInfo(info);
    EXPECT_EQ(+info.frames, source_.Frames());
    EXPECT_EQ(+info.layer, 2);
}

// Opened but not started, or disabled: full buffers of zero bytes, more to
// come. Started: the stream from the frame it stood at when the chain
// opened.
TEST_F(MpegFileSource, GivesSilenceUntilStartedOrWhileDisabled) {
    source_.SetFramePosition(10); // closed: straight there
    end_.SetBufferSize(4096);
    end_.Opened();
    EXPECT_TRUE(source_.IsOpen());
    for (int i = 0; i < 2; ++i) {
        const PullSink::Load p = end_.pull(4096);
        EXPECT_EQ(p.bytes, 4096);
        EXPECT_TRUE(p.more);
        EXPECT_TRUE(p.data == std::string(4096, '\0'));
    }
    end_.Started();
    const PullSink::Load first = end_.pull(4096);
    EXPECT_TRUE(first.data == ReferenceBytes(10).substr(0, 4096));

    source_.SetEnabled(false);
    const PullSink::Load silent = end_.pull(4096);
    EXPECT_TRUE(silent.data == std::string(4096, '\0'));
    EXPECT_TRUE(silent.more);
    source_.SetEnabled(true);
    const PullSink::Play rest = end_.drain(4096);
    EXPECT_TRUE(first.data + rest.data == ReferenceBytes(10));

    // Started again: back at the frame of the opening.
    end_.Stopped();
    end_.Started();
    EXPECT_TRUE(end_.drain(4096).data == ReferenceBytes(10));
    end_.Stopped();
    end_.Closed();
    EXPECT_FALSE(source_.IsOpen());
}

// The buffer in which the stream ends keeps what was read and is the last
// one; buffers of any size, not whole frames.
TEST_F(MpegFileSource, TheLastBufferKeepsTheEndOfTheStream) {
    for (const int32_t size : {4096, 1000, 65536}) {
        SCOPED_TRACE(size);
        source_.SetFramePosition(0); // a new play goes on where the last one stopped
        const PullSink::Play play = end_.play(size);
        EXPECT_TRUE(play.ended);
        EXPECT_FALSE(play.partial);
        EXPECT_EQ(play.wrapped, 0);
        EXPECT_TRUE(play.data == ReferenceBytes());
        EXPECT_FALSE(source_.IsOpen());
    }
}

TEST_F(MpegFileSource, LoopCountTwoPlaysTheStreamThreeTimes) {
    end_.loop(2);
    const PullSink::Play play = end_.play(4096);
    EXPECT_TRUE(play.ended);
    EXPECT_EQ(play.wrapped, 2);
    EXPECT_EQ(end_.loopsLeft(), -1);
    EXPECT_TRUE(play.data == ReferenceBytes() + ReferenceBytes() + ReferenceBytes());
}

TEST_F(MpegFileSource, EndlessLoopingGoesBackToTheStartEveryTime) {
    end_.loop(0);
    end_.SetBufferSize(4096);
    end_.Opened();
    end_.Started();
    const size_t pass = ReferenceBytes().size();
    const size_t buffers = (4 * pass) / 4096 + 1;
    const PullSink::Play play = end_.drain(4096, int(buffers));
    end_.Stopped();
    end_.Closed();
    EXPECT_FALSE(play.ended);
    EXPECT_GE(play.wrapped, 3);
    const std::string four =
        ReferenceBytes() + ReferenceBytes() + ReferenceBytes() + ReferenceBytes();
    ASSERT_GE(play.data.size(), 3 * pass);
    EXPECT_TRUE(play.data.substr(0, 3 * pass) == four.substr(0, 3 * pass));
}

TEST_F(MpegFileSource, AssignCopiesTheStreamOfAnotherSource) {
    TMMMPEGFile copy;
    PullSink end;
    copy.SetOutput(&end);
    source_.SetChannelMode(cmDownMix);
    copy.Assign(&source_);
    EXPECT_EQ(copy.FileName(), path_);
    EXPECT_EQ(copy.ChannelMode(), cmDownMix);
    ASSERT_NE(end.GetWaveFormat(), nullptr);
    EXPECT_EQ(+end.GetWaveFormat()->nChannels, 1);

    int changes = 0;
    copy.OnChange = [&](TMMPersistent*) { ++changes; };
    copy.Assign(nullptr);
    EXPECT_TRUE(copy.IsEmpty());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(end.GetWaveFormat(), nullptr);
    TMMObject other;
    EXPECT_THROW(copy.Assign(&other), EMMAssignError);
}

TEST(MpegFileSourceLinks, IsAChainHeadWithAnOutputOnly) {
    TMMMPEGFile source;
    PullSink end;
    end.SetInput(&source);
    EXPECT_EQ(source.GetOutput(), &end);
    // Nothing can feed it.
    PullSink other;
    source.SetInput(&other);
    EXPECT_EQ(source.GetInput(), nullptr);
    // Empty, it delivers nothing and ends at once.
    const PullSink::Play play = end.play(2048);
    EXPECT_TRUE(play.ended);
    EXPECT_TRUE(play.data.empty());
}

} // namespace
