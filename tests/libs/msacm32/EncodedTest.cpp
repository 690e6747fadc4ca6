// Codecs the corpus lacks, in wave files made by Debian's ffmpeg: a second
// of a 440 Hz tone decodes to about a second of that tone.

#include "AcmSupport.h"

#include "support/TempDir.h"

#include <cstdlib>

namespace {

class EncodedTest : public AcmTest {
protected:
    void SetUp() override {
        AcmTest::SetUp();
        // The base fixture is set up first. A skip raised in SetUp keeps the test body from
        // running, so a machine without ffmpeg reports a skip and not a failure.
        if (std::system("ffmpeg -version >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "no ffmpeg to make the files";
    }
};

struct Encoded {
    const char* encoder;
    const char* options;
    // This is the tag in the record itself, so the rows with a sub-format expect
    // WAVE_FORMAT_EXTENSIBLE and not the tag inside the extension.
    uint16_t tag;
    int rate;
    int channels;
    // Codecs that keep less of the waveform get a lower bound: 0.7 for g723_1 against 0.99 for the
    // PCM and companded rows.
    double toneShare; // at least
};

TEST_F(EncodedTest, EachCodecDecodesToTheTone) {
    const Encoded cases[] = {
        {"adpcm_ms", "", WAVE_FORMAT_ADPCM, 22050, 2, 0.95},
        {"adpcm_ima_wav", "", WAVE_FORMAT_DVI_ADPCM, 44100, 1, 0.95},
        {"adpcm_yamaha", "", 0x0020, 22050, 2, 0.95},
        {"g726", "-b:a 32k", 0x0045, 8000, 1, 0.95},
        {"g722", "", 0x028F, 16000, 1, 0.9},
        {"g723_1", "-b:a 6300", 0x0042, 8000, 1, 0.7},
        {"libgsm_ms", "", 0x0031, 8000, 1, 0.8},
        {"mp2", "", 0x0050, 44100, 2, 0.95},
        {"libmp3lame", "", 0x0055, 44100, 2, 0.95},
        {"ac3", "", 0x2000, 48000, 2, 0.95},
        {"wmav1", "", 0x0160, 44100, 2, 0.9},
        {"wmav2", "", 0x0161, 44100, 2, 0.9},
        {"pcm_alaw", "", WAVE_FORMAT_ALAW, 8000, 1, 0.99},
        {"pcm_mulaw", "", WAVE_FORMAT_MULAW, 8000, 1, 0.99},
        {"pcm_f64le", "", WAVE_FORMAT_EXTENSIBLE, 96000, 2, 0.99}, // float sub-format
        {"pcm_s24le", "", WAVE_FORMAT_EXTENSIBLE, 48000, 6, 0.99}, // PCM sub-format, 5.1
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoder);
        const std::string path = dir / (std::string(c.encoder) + ".wav");
        // The sine source makes one second at the row's own rate, and -ac then spreads it over the
        // channels. The row's extra options may be empty.
        const std::string command =
            "ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=" +
            std::to_string(c.rate) + ":duration=1 -ac " + std::to_string(c.channels) + " " +
            c.options + " -c:a " + c.encoder + " '" + path + "'";
        // A file that cannot be made fails the test but lets the remaining codecs run, whereas the
        // ASSERTs further down end the whole loop.
        if (std::system(command.c_str()) != 0) {
            ADD_FAILURE() << "ffmpeg could not make " << path;
            continue;
        }
        const auto w = ReadWav(path);
        ASSERT_TRUE(w);
        const auto source = w->record();
        ASSERT_TRUE(source);
        EXPECT_EQ(source->fields().wFormatTag, c.tag);

        // The 5.1 row is mixed down to stereo. The rate stays that of the source, so the frame
        // count can be held against c.rate directly.
        const int outChannels = std::min(c.channels, 2);
        const Record dst =
            Pcm(pcm::Rate(static_cast<uint32_t>(c.rate)), pcm::Channels(outChannels), 16_bit);
        ConvertOptions o;
        o.checkRoom = true;
        const Converted out = ConvertAll(*source, dst, w->data, o);
        ASSERT_EQ(out.result, MMSYSERR_NOERROR);
        const auto samples = Samples16(out.out);
        const size_t frames = samples.size() / static_cast<size_t>(outChannels);
        // Encoders add their delay and pad the last frame.
        EXPECT_GE(frames, static_cast<size_t>(c.rate * 0.95));
        // At 44100 Hz the two bounds accept from 41895 to 48196 frames.
        EXPECT_LE(frames, static_cast<size_t>(c.rate) + 4096);
        // Channels are measured one by one, so a silent or damaged side cannot hide behind the
        // other.
        for (int ch = 0; ch < outChannels; ++ch)
            EXPECT_GE(ToneShare(samples, outChannels, ch, c.rate, 440), c.toneShare);
    }
}

} // namespace
