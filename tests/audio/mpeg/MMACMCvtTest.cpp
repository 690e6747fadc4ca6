// The converter components in a chain: wave file -> PCM converter -> sink.

#include "AcmChainSupport.h"
#include "support/Riff.h"
#include "support/TempDir.h"
#include "support/Tools.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace riff;

namespace {

// A mu-law wave (one byte a sample), with a fact chunk when fact >= 0.
std::string MulawWave(uint16_t channels, uint32_t rate, size_t frames, int64_t fact = -1) {
    // With one byte a sample, the block alignment equals the channel count and the byte rate is
    // rate * channels: stereo at 8000 Hz gives blocks of 2 bytes and 16000 bytes a second.
    std::string body = Chunk("fmt ", FmtEx(7, channels, rate, rate * channels, channels, 8, 0, ""));
    // The parameter is 64 bits wide and signed, so -1 can mean "no chunk" while 0 and every 32-bit
    // count can still be written.
    if (fact >= 0)
        body += Chunk("fact", U32(uint32_t(fact)));
    return Riff(body + Chunk("data", Ramp(frames * channels)));
}

// A complete chain for one file. Members are destroyed in reverse order, so the converter goes
// first, while the sink and the file it is connected to still exist; keep it declared last.
struct Chain {
    explicit Chain(const std::string& path, int32_t bufferSize = 2048) : file(WaveFileOf(path)) {
        // Built in the body and not in the initializer list, because the sink is declared after
        // the file and must be constructed before it is connected.
        converter = BuildWaveChain(*file, sink);
        sink.SetBufferSize(bufferSize);
    }
    // Plays the whole file; the loads in order.
    std::vector<PullSink::Load> play() {
        sink.open();
        auto loads = sink.pullAll();
        sink.close();
        return loads;
    }

    std::unique_ptr<TMMWaveFile> file;
    PullSink sink;
    std::unique_ptr<TMMPCMConverter> converter;
};

TEST(PCMConverterTest, PCMOfEightAndSixteenBitsPassesThroughUntouched) {
    TempDir t;
    for (auto [channels, bits] : {std::pair{1, 8}, std::pair{2, 16}}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        // 5000 frames in bytes: 5000 for 8-bit mono, 20000 for 16-bit stereo.
        const std::string data = Ramp(5000 * channels * bits / 8);
        Chain chain(t.file("pcm.wav", PcmWave(22050_hz, pcm::Channels(uint16_t(channels)),
                                              pcm::Bits(uint16_t(bits)), data)));
        const TWaveFormatEx* announced = chain.sink.GetWaveFormat();
        ASSERT_NE(announced, nullptr);
        EXPECT_FALSE(FormatsDiffer(announced, chain.file->GetWaveFormat()));
        EXPECT_FALSE(chain.converter->FormatsDiffer());
        // Opened by hand instead of through play(), since a conversion is freed when the chain
        // closes: a null pointer proves something only while the chain is open.
        chain.sink.open();
        EXPECT_EQ(chain.converter->Conversion(), nullptr);
        chain.sink.pullAll();
        chain.sink.close();
        EXPECT_EQ(chain.sink.data, data);
    }
}

TEST(ACMConverterTest, ARequestThatDiffersOnlyInBlockAlignmentConvertsNothing) {
    TempDir t;
    auto file = WaveFileOf(t.file("pcm.wav", PcmWave(22050_hz, 2_ch, 16_bit, Ramp(4000))));
    TMMACMConverter converter;
    PullSink sink;
    converter.SetInput(file.get());
    converter.SetOutput(&sink);
    TWaveFormatEx requested = *file->GetWaveFormat();
    // Two channels of 16 bits make a block of 4 bytes, so this 8 is the single difference from the
    // source. If the comparison took the alignment into account, a conversion would be made and
    // the null check below would fail.
    requested.nBlockAlign = 8;
    converter.ChangeWaveFormat(&requested);
    EXPECT_FALSE(converter.FormatsDiffer());
    sink.open();
    EXPECT_EQ(converter.Conversion(), nullptr);
    sink.pullAll();
    sink.close();
    EXPECT_EQ(sink.data, Ramp(4000));
}

TEST(PCMConverterTest, CompressedDataFillsEveryBufferUntilItEnds) {
    TempDir t;
    Chain chain(t.file("mulaw.wav", MulawWave(2, 8000, 20000)));
    const TWaveFormatEx* announced = chain.sink.GetWaveFormat();
    ASSERT_NE(announced, nullptr);
    EXPECT_EQ(announced->wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(announced->wBitsPerSample, 16);
    EXPECT_EQ(announced->nChannels, 2);
    EXPECT_EQ(announced->nSamplesPerSec, 8000u);
    EXPECT_TRUE(chain.converter->CanConvert());

    chain.sink.open();
    ASSERT_NE(chain.converter->Conversion(), nullptr);
    // The amount of source data converted at a time; the figures for leftover output and for fact
    // counts in the tests below rest on it.
    EXPECT_EQ(chain.converter->Conversion()->ChunkSize, 8192);
    const auto loads = chain.sink.pullAll();
    chain.sink.close();
    EXPECT_EQ(chain.converter->Conversion(), nullptr) << "freed when the chain closes";
    // 20000 frames of two 16-bit samples. In buffers of 2048 bytes that is 39 full loads and a
    // last one of 128 bytes.
    ASSERT_EQ(chain.sink.data.size(), 80000u);
    // Every load but the last must be full and announce more. The bound is written as i + 1
    // because size() - 1 would wrap round to a huge value for an empty list.
    for (size_t i = 0; i + 1 < loads.size(); ++i) {
        EXPECT_EQ(loads[i].bytes, 2048u) << "load " << i;
        EXPECT_TRUE(loads[i].more);
    }
    EXPECT_FALSE(loads.back().more);
}

TEST(PCMConverterTest, ABufferSmallerThanOneConvertedChunkGetsTheRestNextTime) {
    TempDir t;
    const std::string path = t.file("mulaw.wav", MulawWave(1, 8000, 30000));
    // A buffer of 1048576 bytes has room for all 60000 bytes of output, so this play is the
    // reference that no buffer boundary has cut.
    Chain big(path, 1 << 20);
    big.play();
    ASSERT_EQ(big.sink.data.size(), 60000u);

    Chain small(path, 256);
    small.sink.open();
    const PullSink::Load first = small.sink.pull();
    EXPECT_EQ(first.bytes, 256u);
    EXPECT_TRUE(first.more);
    ASSERT_NE(small.converter->Conversion(), nullptr);
    // One chunk of 8192 mu-law bytes becomes 16384 bytes of PCM. The first pull takes 256 of them,
    // and the other 16128 must wait in the conversion for later pulls instead of being dropped.
    EXPECT_EQ(small.converter->Conversion()->OutputLeft(), 2 * 8192 - 256);
    small.sink.pullAll();
    small.sink.close();
    EXPECT_EQ(small.sink.data, big.sink.data);
}

TEST(PCMConverterTest, TheLastChunkIsConvertedAndTheCodecsFlushed) {
    // Resampling holds frames back until the end flag brings them out.
    TempDir t;
    Chain chain(t.file("mulaw.wav", MulawWave(1, 8000, 10000)));
    chain.converter->SetAutoConvert(false);
    // The properties start at 8 bits and 11025 Hz, so both are set here; the frame count below
    // divides by 2 bytes a frame and relies on 16-bit mono.
    chain.converter->SetBitLength(b16Bit);
    chain.converter->SetSampleRate(22050);
    chain.converter->SetMode(mMono);
    // Without AutoConvert the settings count from the next source format on.
    chain.file->Wave()->SetFileName("");
    // Clearing the name and setting it again presents the source format anew, which makes the
    // converter take up the properties set above.
    chain.file->Wave()->SetFileName(t / "mulaw.wav");
    ASSERT_EQ(chain.sink.GetWaveFormat()->nSamplesPerSec, 22050u);
    const auto loads = chain.play();
    // The exact length would be 27562.5 frames, which no output can have, hence the margin of 2
    // frames. Losing the frames the resampler holds back would go beyond it if they are more than
    // that.
    EXPECT_NEAR(double(chain.sink.data.size()) / 2, 10000 * 22050 / 8000.0, 2.0);
    for (size_t i = 0; i + 1 < loads.size(); ++i)
        EXPECT_TRUE(loads[i].more) << "load " << i;
    EXPECT_FALSE(loads.back().more);
}

// Wave files of codecs that hold output back until the end of the data, as
// ffmpeg writes them: whatever the buffers' size, so also where the output
// of the last chunk fills the last buffer exactly, the play ends with what
// the end flag brings out, as ffmpeg decodes the file.
TEST(PCMConverterTest, CodecsGiveWhatTheyHoldBackWhereverTheBuffersEnd) {
    if (!HaveTools({"ffmpeg"}))
        GTEST_SKIP() << "no ffmpeg to make the files";
    TempDir t;
    for (const char* codec : {"wmav1", "wmav2"}) {
        SCOPED_TRACE(codec);
        const std::string path = t / (std::string(codec) + ".wav");
        ASSERT_TRUE(MakeTone(path, 44100, 2, codec, 3));
        const std::string reference = FfmpegPcm(path);
        // Without this, an empty reference and an empty play would compare equal and the test
        // would pass on nothing.
        ASSERT_FALSE(reference.empty());
        // 8192 bytes is one packet's output; 6144 and 2050 end elsewhere.
        for (const int32_t buffer : {8192, 16384, 4096, 6144, 2050}) {
            SCOPED_TRACE(buffer);
            // A new chain for each size, so no codec state carries over. 2050 bytes are 512 stereo
            // frames and half of another, so a full buffer of that size ends inside a frame.
            Chain chain(path, buffer);
            chain.play();
            // Frame counts are compared first to report a wrong length as two numbers. The
            // contents are then compared as a bool, which keeps a mismatch from printing both
            // recordings.
            EXPECT_EQ(chain.sink.data.size() / 4, reference.size() / 4);
            EXPECT_TRUE(chain.sink.data == reference);
        }
    }
}

// A looping play of a codec with state across its blocks: every pass
// decodes as the first did, none with what the end of the one before left
// in the codec.
TEST(PCMConverterTest, EveryPassOfALoopDecodesAsTheFirst) {
    if (!HaveTools({"ffmpeg"}))
        GTEST_SKIP() << "no ffmpeg to make the files";
    TempDir t;
    for (const char* codec : {"wmav2", "adpcm_yamaha"}) {
        SCOPED_TRACE(codec);
        const std::string path = t / (std::string(codec) + ".wav");
        ASSERT_TRUE(MakeTone(path, 22050, 2, codec, 1));
        const std::string reference = FfmpegPcm(path);
        ASSERT_FALSE(reference.empty());
        Chain chain(path, 4096);
        // Two repeats after the first pass, so three passes in all.
        chain.sink.loop(2);
        chain.play();
        EXPECT_TRUE(chain.sink.data == reference + reference + reference);
    }
}

// A source that hands out the chunks it is given, one a pull.
class ScriptedSource : public TMMDSPComponent {
public:
    bool PublishesProperty(std::string_view p) const override { return p == "Output"; }
    // Once the chunks are used up, the header and the flag are left as the caller set them. The
    // end is reported together with the last chunk, not by an empty load after it: with two chunks
    // the first pull sets more to true and the second to false.
    void BufferLoad(PWaveHdr h, bool& more) override {
        if (next >= chunks.size())
            return;
        const std::string& c = chunks[next++];
        // A fatal assertion returns from the function, so a chunk too large for the buffer is
        // reported and never copied.
        ASSERT_LE(c.size(), h->dwBufferLength);
        std::memcpy(h->lpData, c.data(), c.size());
        h->dwBytesRecorded = uint32_t(c.size());
        more = next < chunks.size();
    }
    std::vector<std::string> chunks;
    size_t next = 0;
};

TEST(ACMConverterTest, ALastChunkThatConvertsToNothingIsNotConvertedTwice) {
    // Downmixing takes whole frames of 4 bytes: the last chunk's half frame
    // stays in the step, and the end flag must not get it a second time.
    ScriptedSource source;
    TMMACMConverter converter;
    PullSink sink;
    TWaveFormatEx stereo = Pcm(44100_hz, 2_ch, 16_bit);
    TWaveFormatEx mono = Pcm(44100_hz, 1_ch, 16_bit);
    source.ChangeWaveFormat(&stereo);
    converter.SetInput(&source);
    converter.SetOutput(&sink);
    converter.ChangeWaveFormat(&mono);
    ASSERT_TRUE(converter.CanConvert());
    // 4000 bytes are 1000 whole stereo frames. The 2 bytes that follow are just a left sample, too
    // little to convert, yet they arrive with the end of the data.
    source.chunks = {std::string(4000, '\x01'), std::string(2, '\x7f')};
    sink.open();
    sink.pullAll();
    sink.close();
    // Both chunks were taken. The count cannot pass 2, because a pull beyond the last chunk does
    // not advance it.
    EXPECT_EQ(source.next, 2u);
    EXPECT_EQ(sink.data.size(), 2000u) << "1000 frames, no frame made of the half frame";
}

TEST(PCMConverterTest, ALoopingSourceThatWrapsStopsThePullAtTheWrap) {
    TempDir t;
    const std::string path = t.file("mulaw.wav", MulawWave(1, 8000, 3000));
    Chain once(path);
    once.play();
    ASSERT_EQ(once.sink.data.size(), 6000u);

    Chain looped(path);
    looped.sink.loop(1);
    // One pass is 6000 bytes: two full buffers of 2048 and one of 1904. The wrap has to end that
    // third buffer, leaving 144 bytes unused, rather than let the second pass fill it.
    const auto loads = looped.play();
    const std::string twice = once.sink.data + once.sink.data;
    EXPECT_EQ(looped.sink.data, twice);
    size_t wraps = 0, at = 0;
    for (const auto& load : loads) {
        // Added before the wrap is looked at, so the position includes the load that wraps.
        at += load.bytes;
        if (!load.wrapped)
            continue;
        ++wraps;
        EXPECT_EQ(at, 6000u) << "the buffer that wraps ends the first pass";
        EXPECT_LT(load.bytes, 2048u);
        EXPECT_TRUE(load.more);
    }
    EXPECT_EQ(wraps, 1u);
    EXPECT_FALSE(loads.back().more);
}

TEST(PCMConverterTest, PropertyWritesAndTheirClamps) {
    TMMPCMConverter c;
    // The cases run in order on one converter and each sees what the earlier ones left. The
    // ignored mode expects mono only because it comes before the stereo case, and the format
    // checked at the end is the sum of the writes: 22050 Hz, stereo, 8 bits.
    struct Case {
        const char* name;
        std::function<void()> write;
        std::function<bool()> holds;
    } cases[] = {
        {"rate 4000 stores 8000", [&] { c.SetSampleRate(4000); },
         [&] { return c.SampleRate() == 8000; }},
        {"rate 96000 stores 88200", [&] { c.SetSampleRate(96000); },
         [&] { return c.SampleRate() == 88200; }},
        {"rate 22050 stays", [&] { c.SetSampleRate(22050); },
         [&] { return c.SampleRate() == 22050; }},
        {"a mode beyond stereo is ignored", [&] { c.SetMode(TMMMode(2)); },
         [&] { return c.Mode() == mMono; }},
        {"stereo", [&] { c.SetMode(mStereo); }, [&] { return c.Mode() == mStereo; }},
        {"a bit length beyond 16 is ignored", [&] { c.SetBitLength(TMMBits(2)); },
         [&] { return c.BitLength() == b8Bit; }},
    };
    EXPECT_TRUE(c.AutoConvert());
    EXPECT_EQ(c.Required(), rpBits | rpChannels | rpSampleRate);
    EXPECT_EQ(c.Quality(), cqLow);
    for (const Case& k : cases) {
        k.write();
        EXPECT_TRUE(k.holds()) << k.name;
    }
    // Without a source the properties make the destination.
    const TWaveFormatEx* f = c.DestFormat();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->nSamplesPerSec, 22050u);
    EXPECT_EQ(f->nChannels, 2);
    EXPECT_EQ(f->wBitsPerSample, 8);
    EXPECT_EQ(c.GetWaveFormat(), nullptr) << "nothing to announce";
}

TEST(PCMConverterTest, WithoutAutoConvertTheRequiredMembersComeFromTheProperties) {
    TempDir t;
    const std::string path = t.file("mulaw.wav", MulawWave(2, 8000, 100));
    // A flag set in required takes that member from the properties, here still at their defaults
    // of 8 bits, mono and 11025 Hz. The other members follow the source, with 16 bits for mu-law.
    // So rpSampleRate alone gives 16 bits, 2 channels and 11025 Hz.
    struct Case {
        TMMRequiredParams required;
        int bits, channels, rate;
    } cases[] = {
        {0, 16, 2, 8000},
        {rpSampleRate, 16, 2, 11025},
        {rpBits | rpChannels, 8, 1, 8000},
        {rpBits | rpChannels | rpSampleRate, 8, 1, 11025},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.required);
        auto file = WaveFileOf(path);
        TMMPCMConverter c;
        // Set before the input is connected, because without AutoConvert the settings take effect
        // with the next source format.
        c.SetAutoConvert(false);
        c.SetRequired(k.required);
        c.SetInput(file.get());
        const TWaveFormatEx* f = c.GetWaveFormat();
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(f->wBitsPerSample, k.bits);
        EXPECT_EQ(f->nChannels, k.channels);
        EXPECT_EQ(f->nSamplesPerSec, uint32_t(k.rate));
    }
}

TEST(PCMConverterTest, OnlyPCMDestinationsAreAccepted) {
    TMMPCMConverter c;
    TWaveFormatEx mulaw{7, 1, 8000, 8000, 1, 8, 0};
    // EXPECT_THROW checks the type alone, so the inner handler checks the text and throws the
    // error on for the outer check to see.
    EXPECT_THROW(
        {
            try {
                c.ChangeWaveFormat(&mulaw);
            } catch (const EMMConverterError& e) {
                EXPECT_STREQ(e.what(), "Invalid WaveFormat");
                throw;
            }
        },
        EMMConverterError);
    c.ChangeWaveFormat(nullptr); // ignored
    TWaveFormatEx pcm = Pcm(44100_hz, 2_ch, 16_bit);
    c.ChangeWaveFormat(&pcm);
    ASSERT_NE(c.RequestedFormat(), nullptr);
    EXPECT_EQ(c.RequestedFormat()->nSamplesPerSec, 44100u);
}

TEST(PCMConverterTest, AFormatNoDriverKnowsFailsWhenTheChainOpens) {
    TempDir t;
    const std::string path =
        t.file("odd.wav", Riff(Chunk("fmt ", FmtEx(0x1234, 2, 44100, 176400, 4, 16, 0, "")) +
                               Chunk("data", Ramp(4000))));
    Chain chain(path);
    ASSERT_NE(chain.sink.GetWaveFormat(), nullptr);
    EXPECT_EQ(chain.sink.GetWaveFormat()->wFormatTag, 0x1234) << "the source format is announced";
    // The mismatch and the missing codec can both be asked about beforehand without an exception;
    // the error comes when the chain opens.
    EXPECT_TRUE(chain.converter->FormatsDiffer());
    EXPECT_FALSE(chain.converter->CanConvert());
    try {
        chain.sink.open();
        ADD_FAILURE() << "the chain opened";
    } catch (const EMMConverterError& e) {
        EXPECT_STREQ(e.what(), "Unable to convert to destination format");
    }
    EXPECT_FALSE(chain.converter->IsOpen());
    // Closing must also work after a failed open, with the converter itself never opened.
    chain.sink.close();
    EXPECT_TRUE(chain.sink.data.empty());
}

// A sink that records what is pushed to it.
class PushSink : public PullSink {
public:
    // Appends to the data PullSink collects, so a pushed play can be compared directly with a
    // pulled one. Only dwBytesRecorded bytes are taken, as a buffer need not be full.
    void BufferReady(PWaveHdr h) override {
        sizes.push_back(h->dwBytesRecorded);
        data.insert(data.end(), h->lpData, h->lpData + h->dwBytesRecorded);
    }
    std::vector<uint32_t> sizes;
};

TEST(ACMConverterTest, PushedBuffersAreConvertedAndPassedOnInWorkingSizes) {
    TempDir t;
    const std::string path = t.file("mulaw.wav", MulawWave(1, 8000, 20000));
    Chain pulled(path);
    pulled.play();

    // The same data pushed through a converter that has no Input.
    auto file = WaveFileOf(path);
    TMMPCMConverter c;
    PushSink sink;
    c.SetOutput(&sink);
    // With no Input there is nothing to take the source format from, so it is set by hand. The
    // wave file serves for its format alone.
    c.SetWaveFormat(file->GetWaveFormat());
    sink.SetBufferSize(1000);
    sink.open();
    TMMBufferPtr h = AllocBufferHeader(20000);
    // The same bytes MulawWave put into the data chunk of the pulled file, so both ways must give
    // the same PCM.
    const std::string bytes = Ramp(20000);
    std::memcpy(h->lpData, bytes.data(), bytes.size());
    h->dwBytesRecorded = 20000;
    // A single push of 20000 bytes becomes 40000 bytes of PCM, which the sink must get in pieces
    // of at most 1000.
    c.BufferReady(h.get());
    sink.close();
    EXPECT_EQ(sink.data, pulled.sink.data);
    for (uint32_t size : sink.sizes)
        EXPECT_LE(size, 1000u);
}

// The fact chunk of compressed data counts its frames; frames that a padded
// last block decodes to beyond it are not audio.
TEST(PCMConverterTest, CompressedDataEndsAtTheFactCount) {
    TempDir t;
    // The count cuts the data only where it falls in the last chunk of 8192 bytes: 900 of 1000
    // frames does. 100 of 30000 lies in the first of four chunks, with data still to come, and is
    // disregarded, as is a count of 0 or one beyond the data.
    struct Case {
        const char* name;
        std::string wave;
        int32_t loops; // -1: no looping
        size_t frames;
    } cases[] = {
        {"fact inside the last chunk", MulawWave(1, 8000, 1000, 900), -1, 900},
        {"each pass of a loop", MulawWave(1, 8000, 1000, 900), 1, 1800},
        {"fact beyond the data", MulawWave(1, 8000, 1000, 5000), -1, 1000},
        {"fact 0", MulawWave(1, 8000, 1000, 0), -1, 1000},
        {"fact ends chunks before the data does", MulawWave(1, 8000, 30000, 100), -1, 30000},
        {"PCM, whose fact chunk is not used",
         Riff(PcmFmt(8000_hz, 1_ch, 16_bit) + Chunk("fact", U32(10)) + Chunk("data", Ramp(2000))),
         -1, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Chain chain(t.file("fact.wav", c.wave));
        if (c.loops >= 0)
            chain.sink.loop(c.loops);
        chain.play();
        // All cases deliver 16-bit mono, so 900 frames are 1800 bytes.
        EXPECT_EQ(chain.sink.data.size(), 2 * c.frames);
    }
}

TEST(PCMConverterTest, TheWaveKeepsTheFactCountOfCompressedDataOnly) {
    TempDir t;
    // One object reads all the files in turn, so the count of 900 from the first must be gone when
    // the second, which has none, is set.
    TMMWave wave;
    EXPECT_EQ(wave.FactSamples(), -1) << "no file";
    wave.SetFileName(t.file("a.wav", MulawWave(1, 8000, 1000, 900)));
    EXPECT_EQ(wave.FactSamples(), 900);
    wave.SetFileName(t.file("b.wav", MulawWave(1, 8000, 1000)));
    EXPECT_EQ(wave.FactSamples(), -1) << "no fact chunk";
    wave.SetFileName(t.file("c.wav", Riff(PcmFmt(8000_hz, 1_ch, 16_bit) + Chunk("fact", U32(10)) +
                                          Chunk("data", "ab"))));
    EXPECT_EQ(wave.FactSamples(), -1) << "PCM";
}

} // namespace
