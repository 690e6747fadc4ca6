// The shared corpus through wave file -> PCM converter -> sink: the analytic
// sines of the WAV_48000 files, the fact counts of the compressed files, the
// deep and many-channel files as 16-bit PCM, and every file without a crash.

#include "AcmChainSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace {

class AcmCorpusTest : public ::testing::Test {};

// What one play of a corpus file gave. The fact count keeps -1 when the file could not be read,
// the value a wave also reports for PCM.
struct Played {
    TWaveFormatEx format{};
    std::string data;
    int32_t fact = -1;
};

// Copies the announced format and the fact count before the chain opens, then plays the file to
// its end. A file the wave layer rejects is recorded as a failure and gives an empty Played, so
// the callers' format checks fail too. A converter error on opening is not caught here and fails
// the calling test.
Played Play(const std::string& name) {
    auto file = std::make_unique<TMMWaveFile>();
    try {
        file->Wave()->SetFileName(CorpusPath("wav/" + name));
    } catch (const EMMWaveError& e) {
        ADD_FAILURE() << name << ": " << e.what();
        return {};
    }
    PullSink sink;
    // The converter has to stay in a local: the returned pointer owns it, and the sink pulls
    // through it until the chain closes.
    auto converter = BuildWaveChain(*file, sink);
    Played played;
    played.fact = file->Wave()->FactSamples();
    if (sink.GetWaveFormat())
        played.format = *sink.GetWaveFormat();
    sink.open();
    sink.pullAll();
    sink.close();
    played.data = std::move(sink.data);
    return played;
}

TEST_F(AcmCorpusTest, The48000HzFilesGiveTheirSines) {
    struct Case {
        const char* name;
        int bits;         // delivered
        double tolerance; // of full scale
    } cases[] = {
        // The files themselves stray from the formula by up to 4.5 steps of
        // 16 bits; the logarithmic codings by up to 4.5 %.
        {"pcm8", 8, 2.0 / 128},       {"pcm16", 16, 5.0 / 32768}, {"pcm20", 16, 5.0 / 32768},
        {"pcm24", 16, 5.0 / 32768},   {"pcm32", 16, 5.0 / 32768}, {"float32", 16, 5.0 / 32768},
        {"float64", 16, 5.0 / 32768}, {"alaw", 16, 0.045 * 0.3},  {"ulaw", 16, 0.045 * 0.3},
    };
    // The tolerance of the logarithmic codings is 4.5 % of the sines' amplitude of 0.3, so 0.0135
    // of full scale or about 442 steps of 16 bits.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Played p = Play(std::string("WAV_48000_stereo_") + c.name + ".wav");
        EXPECT_EQ(p.format.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(p.format.wBitsPerSample, c.bits);
        EXPECT_EQ(p.format.nChannels, 2);
        EXPECT_EQ(p.format.nSamplesPerSec, 48000u);
        std::vector<double> v;
        if (c.bits == 8) {
            // 8-bit PCM is unsigned with silence at 128, so a byte of 192 becomes 0.5. The loop
            // variable is uint8_t because plain char may be signed.
            for (uint8_t b : p.data)
                v.push_back((int(b) - 128) / 128.0);
        } else {
            for (int16_t s : Samples16(p.data))
                v.push_back(s / 32768.0);
        }
        // Fatal on purpose: the loop below reads up to v[199], the right sample of frame 99.
        ASSERT_EQ(v.size(), 200u) << "100 frames";
        double worst = 0;
        for (size_t n = 0; n < 100; ++n) {
            // At 48000 Hz the left tone of 480 Hz takes 100 frames a cycle and the right one of
            // 960 Hz takes 50. At frame 25 the left is at its peak of 0.3 and the right is back at
            // 0, so swapped channels would show.
            const double left = 0.3 * std::sin(2 * M_PI * 480 * double(n) / 48000);
            const double right = 0.3 * std::sin(2 * M_PI * 960 * double(n) / 48000);
            worst = std::max({worst, std::abs(v[2 * n] - left), std::abs(v[2 * n + 1] - right)});
        }
        EXPECT_LE(worst, c.tolerance);
    }
}

TEST_F(AcmCorpusTest, CompressedFilesGiveTheFramesOfTheirFactChunks) {
    struct Case {
        const char* name;
        int channels;
        int32_t fact;
    } cases[] = {
        {"mm_gsm610.wav", 1, 960},
        {"mm_dvi_adpcm.wav", 2, 4410}, // its last block is padding beyond the fact count
        {"mm_issue-92.wav", 1, 4660260},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Played p = Play(c.name);
        EXPECT_EQ(p.fact, c.fact);
        EXPECT_EQ(p.format.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(p.format.wBitsPerSample, 16);
        ASSERT_EQ(p.format.nChannels, c.channels);
        // Two bytes a sample: 960 mono frames make 1920 bytes, 4410 stereo frames make 17640.
        EXPECT_EQ(p.data.size(), size_t(c.fact) * 2 * c.channels);
    }
}

TEST_F(AcmCorpusTest, DeepAndManyChannelFilesBecomeSixteenBitsAtMostStereo) {
    struct Case {
        const char* name;
        int channels, rate;
        size_t frames;
    } cases[] = {
        {"mm_riff_adobe_audition.wav", 2, 48000, 13171},
        {"scipy_test-8000Hz-le-3ch-5S-24bit.wav", 2, 8000, 5},
        {"hound_nonstandard-01.wav", 2, 48000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Played p = Play(c.name);
        EXPECT_EQ(p.format.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(p.format.wBitsPerSample, 16);
        EXPECT_EQ(p.format.nChannels, c.channels);
        EXPECT_EQ(p.format.nSamplesPerSec, uint32_t(c.rate));
        EXPECT_EQ(p.data.size(), c.frames * 2 * c.channels);
    }
}

TEST_F(AcmCorpusTest, EveryFilePlaysAsPlayablePCMOrFailsToOpenCleanly) {
    for (const auto& entry : std::filesystem::directory_iterator(CorpusPath("wav"))) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        auto file = std::make_unique<TMMWaveFile>();
        try {
            file->Wave()->SetFileName(entry.path().string());
        } catch (const EMMWaveError&) {
            continue; // not a wave file the wave layer reads
        }
        PullSink sink;
        auto converter = BuildWaveChain(*file, sink);
        // Only the converter's own error counts as a clean refusal. An exception of another type
        // leaves the loop and fails the test.
        try {
            sink.open();
        } catch (const EMMConverterError& e) {
            EXPECT_STREQ(e.what(), "Unable to convert to destination format");
            sink.close();
            continue;
        }
        sink.pullAll();
        sink.close();
        const TWaveFormatEx* f = sink.GetWaveFormat();
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_TRUE(f->wBitsPerSample == 8 || f->wBitsPerSample == 16) << f->wBitsPerSample;
        EXPECT_TRUE(f->nChannels == 1 || f->nChannels == 2) << f->nChannels;
        // Guards the remainder below against division by zero. With 16-bit stereo the block is 4
        // bytes, and the data must end on a whole frame.
        if (f->nBlockAlign > 0) {
            EXPECT_EQ(sink.data.size() % f->nBlockAlign, 0u);
        }
    }
}

} // namespace
