// The audio file source played as the window plays it: in front of a wave
// output with 20 buffers refilled by its own thread, onto the capture
// device. What the device got is the source's PCM (PCM as stored, MPEG audio
// as libmpg123 decodes it, other wave data as the converter gives it) but
// for the envelope's rise, the silent last millisecond and the tail.

#include "MpegTestSupport.h"
#include "audio/chain/MMWavOut.h"
#include "audio/mpeg/MMAudio.h"
#include "support/MpegCorpus.h"
#include "support/Played.h"
#include "support/Reference.h"
#include "support/Samples.h"
#include "support/TempDir.h"
#include "support/Tools.h"
#include "support/Watchdog.h"
#include "support/WaveOutDevice.h"
#include "support/WaveOutFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Result {
    std::string error; // empty when it played to its end
    TWaveFormatEx format{};
    int64_t duration = 0;
    std::string data; // what the device got
};

// One play of `file` on the capture device. `setup` runs before the start,
// `during` (if any) in the main thread while it plays, until it returns
// true.
class Rig {
public:
    Rig() : audio_("SONIVUE_AUDIO", ("capture:" + (dir_ / "captured.wav")).c_str()) {}

    Result Play(const std::string& file,
                const std::function<void(TMMAudioFile&, TMMWaveOut&)>& setup = {},
                const std::function<bool(TMMAudioFile&, TMMWaveOut&)>& during = {}) {
        Result r;
        RecordedBoxes boxes;
        TMMAudioFile player;
        TMMWaveOut out;
        out.SetNumBuffers(20);
        out.SetCallBackMode(cmThread);
        out.SetTimeFormat(tfMillisecond);
        out.SetShowHourGlass(false);
        player.SetMpegTrailingHeader(0);
        player.SetOutput(&out);
        std::atomic<bool> stopped{false};
        out.OnStop = [&](TMMPersistent*) { stopped = true; };
        out.OnClose = [&](TMMPersistent*) { stopped = true; };
        try {
            player.SetFileName(file);
            r.duration = player.Duration();
            if (r.duration < 1)
                throw EMMAudioError("no length");
            if (setup)
                setup(player, out);
            out.Start();
            if (out.GetWaveFormat())
                r.format = *out.GetWaveFormat();
            bool more = bool(during);
            if (!wavetest::PumpUntil(out, [&] {
                    if (more)
                        more = !during(player, out);
                    return stopped.load() || !boxes.shown().empty();
                }))
                r.error = "no end";
        } catch (const std::exception& e) {
            r.error = e.what();
        }
        out.Close();
        if (r.error.empty() && !boxes.shown().empty())
            r.error = boxes.shown().front().text;
        r.data = wavetest::WavData(dir_ / "captured.wav");
        return r;
    }

private:
    TempDir dir_;
    ScopedEnv audio_;
};

// The wave file's data as the playing chain gives it without the envelope:
// wave file source -> converter, pulled by a chain end.
bool WaveReference(const std::string& path, std::string& data, TWaveFormatEx& format) {
    try {
        TMMWaveFile file;
        file.Wave()->SetFileName(path);
        PullSink end;
        const auto converter = BuildWaveChain(file, end);
        if (!end.GetWaveFormat())
            return false;
        format = *end.GetWaveFormat();
        const PullSink::Play play = end.play(2048);
        data = play.data;
        return play.ended && !data.empty();
    } catch (const std::exception&) {
        return false;
    }
}

bool SameFormat(const TWaveFormatEx& a, const TWaveFormatEx& b) {
    return a.wFormatTag == b.wFormatTag && a.nChannels == b.nChannels &&
           a.nSamplesPerSec == b.nSamplesPerSec && a.wBitsPerSample == b.wBitsPerSample;
}

class AudioFilePlay : public ::testing::Test {
protected:
    TempDir t_;
    Rig rig_;
};

// Fixtures of the formats that pass as they are stored, and of one that the
// converter turns into 16-bit PCM.
TEST_F(AudioFilePlay, WaveFilesReachTheDeviceAsStoredOrAsConverted) {
    std::string deep(3 * 22050, '\0'); // 24-bit mono
    for (size_t i = 0; i < deep.size(); ++i)
        deep[i] = char((i * 37 + 11) & 0xFF);
    const struct {
        const char* what;
        uint16_t channels, bits;
        uint32_t rate;
        std::string data;
        bool asStored;
    } cases[] = {
        {"8-bit mono", 1, 8, 11025, riff::Ramp(11024), true},
        {"16-bit stereo", 2, 16, 44100, riff::Ramp(4 * 44100 + 400), true},
        {"16-bit mono", 1, 16, 22050, riff::Ramp(2 * 11025), true},
        {"24-bit mono", 1, 24, 22050, deep, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path =
            t_.file("f.wav", riff::PcmWave(pcm::Rate(c.rate), pcm::Channels(c.channels),
                                           pcm::Bits(c.bits), c.data));
        std::string source = c.data;
        TWaveFormatEx format{};
        ASSERT_TRUE(WaveReference(path, source, format));
        if (c.asStored)
            EXPECT_TRUE(source == c.data) << "the chain changed the data";
        else
            EXPECT_EQ(format.wBitsPerSample, 16);
        const Result r = rig_.Play(path);
        ASSERT_EQ(r.error, "");
        EXPECT_TRUE(SameFormat(r.format, format));
        EXPECT_TRUE(played::Played(r.data, source, 0, 1, r.format, r.duration));
    }
}

TEST_F(AudioFilePlay, LoopsStartsAndVolumesAsAsked) {
    const std::string data = riff::Ramp(4 * 8000 * 2); // 2 s of 16-bit stereo
    const std::string path = t_.file("a.wav", riff::PcmWave(8000_hz, 2_ch, 16_bit, data));
    const TWaveFormatEx f = Pcm(8000_hz, 2_ch, 16_bit);
    {
        SCOPED_TRACE("two loops: three copies");
        const Result r = rig_.Play(path, [](TMMAudioFile&, TMMWaveOut& out) {
            out.SetLooping(true);
            out.SetLoopCount(2);
        });
        ASSERT_EQ(r.error, "");
        EXPECT_TRUE(played::Played(r.data, data, 0, 3, f, 2000));
    }
    for (const int32_t start : {1, 999, 1500}) {
        SCOPED_TRACE(testing::Message() << "start at " << start);
        const Result r =
            rig_.Play(path, [&](TMMAudioFile& p, TMMWaveOut&) { p.SetPosition(start); });
        ASSERT_EQ(r.error, "");
        const int64_t from = played::StartOf(r.data, data);
        EXPECT_NEAR(double(from), played::Bytes(f, start), f.nAvgBytesPerSec / 1000.0);
        EXPECT_TRUE(played::Played(r.data, data, from, 1, f, 2000));
    }
    {
        SCOPED_TRACE("half the volume");
        const Result r = rig_.Play(path, [](TMMAudioFile& p, TMMWaveOut&) { p.SetVolume(8192); });
        ASSERT_EQ(r.error, "");
        EXPECT_TRUE(played::Played(r.data, data, 0, 1, f, 2000, 8192));
    }
}

// A seek while playing, as the window's slider makes it: pause, position,
// restart. The buffers already queued play out; then the data goes on from
// the new place with a new rise.
TEST_F(AudioFilePlay, ASeekWhilePlayingGoesOnFromTheNewPlace) {
    const std::string data = riff::Ramp(4 * 8000 * 5); // 5 s of 16-bit stereo
    const std::string path = t_.file("a.wav", riff::PcmWave(8000_hz, 2_ch, 16_bit, data));
    const TWaveFormatEx f = Pcm(8000_hz, 2_ch, 16_bit);
    constexpr int kHold = 25; // the 25th buffer filled, by the output's thread
    platform::Event held{platform::Event::Mode::ManualReset};
    platform::Event go{platform::Event::Mode::ManualReset};
    std::atomic<int> filled{0};
    std::atomic<int32_t> bufferSize{0};
    const Result r = rig_.Play(
        path,
        [&](TMMAudioFile&, TMMWaveOut& out) {
            out.OnBufferFilled = [&](TMMDSPComponent*, PWaveHdr h) {
                if (++filled == kHold) {
                    bufferSize = int32_t(h->dwBufferLength);
                    held.Set();
                    go.Wait();
                }
            };
        },
        [&](TMMAudioFile& player, TMMWaveOut& out) {
            if (!held.IsSet())
                return false;
            out.Pause();
            player.SetPosition(3000);
            out.Restart();
            go.Set();
            return true;
        });
    go.Set();
    ASSERT_EQ(r.error, "");
    const int64_t before = int64_t(kHold) * bufferSize;
    ASSERT_GT(before, 0);
    ASSERT_GT(int64_t(r.data.size()), before);
    EXPECT_TRUE(played::PassMatches(r.data.substr(0, size_t(before)), data, 0, f, 5000));
    const std::string after = r.data.substr(size_t(before));
    const int64_t from = played::StartOf(after, data);
    EXPECT_NEAR(double(from), played::Bytes(f, 3000), f.nAvgBytesPerSec / 1000.0);
    EXPECT_TRUE(played::Played(after, data, from, 1, f, 5000));
}

TEST_F(AudioFilePlay, EveryPlayableWaveFileOfTheCorpus) {
    int compared = 0;
    for (const auto& entry : std::filesystem::directory_iterator(CorpusDir() + "/wav")) {
        const std::string path = entry.path().string();
        SCOPED_TRACE(path);
        uint16_t tag = 0;
        if (ReadWaveFormatTag(path, tag) == 0 && (tag == 0x50 || tag == 0x55))
            continue; // MPEG audio: below
        std::string source;
        TWaveFormatEx format{};
        const bool playable = WaveReference(path, source, format);
        const Result r = rig_.Play(path);
        if (playable && r.duration == 0) {
            // Less than a millisecond: a length of 0, which is not played.
            EXPECT_LT(int64_t(source.size()), played::Bytes(format, 1) + format.nBlockAlign);
            continue;
        }
        if (!playable) {
            EXPECT_NE(r.error, "") << "played what the chain cannot deliver";
            continue;
        }
        ASSERT_EQ(r.error, "");
        EXPECT_TRUE(SameFormat(r.format, format));
        EXPECT_TRUE(played::Played(r.data, source, 0, 1, r.format, r.duration));
        ++compared;
    }
    EXPECT_GE(compared, 20);
}

TEST_F(AudioFilePlay, EveryMpegFileOfTheCorpusAsLibmpg123DecodesIt) {
    for (const CorpusFile& file : CorpusFiles()) {
        const std::string path = CorpusDir() + "/" + file.name;
        SCOPED_TRACE(path);
        const ReferenceDecode ref = Reference(file, ReadFileBytes(path));
        const Result r = rig_.Play(path);
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(r.format.nChannels, ref.channels);
        EXPECT_EQ(long(r.format.nSamplesPerSec), ref.rate);
        EXPECT_TRUE(played::Played(r.data, Bytes16(ref.pcm), 0, 1, r.format, r.duration));
    }
}

TEST_F(AudioFilePlay, AnMpegStartIsExactToTheMillisecond) {
    for (const CorpusFile& file : CorpusFiles()) {
        if (file.name != "mp3/mm_he_44khz.mp3" && file.name != "mp3/mm_fl10.mp2")
            continue;
        const std::string path = CorpusDir() + "/" + file.name;
        const std::string source = Bytes16(Reference(file, ReadFileBytes(path)).pcm);
        for (const int32_t start : {10, 777, 1501}) {
            SCOPED_TRACE(testing::Message() << path << " from " << start);
            const Result r =
                rig_.Play(path, [&](TMMAudioFile& p, TMMWaveOut&) { p.SetPosition(start); });
            ASSERT_EQ(r.error, "");
            const int64_t from = played::StartOf(r.data, source);
            EXPECT_NEAR(double(from), played::Bytes(r.format, start),
                        r.format.nAvgBytesPerSec / 1000.0);
            EXPECT_TRUE(played::Played(r.data, source, from, 1, r.format, r.duration));
        }
    }
}

// A recording cut short, removed or overwritten while it plays: the play
// ends (early where the data is gone) without a crash or a hang. The output's
// thread is held at a buffer while the file changes under it.
TEST_F(AudioFilePlay, ARecordingChangedWhilePlayingEnds) {
    const std::string wave =
        riff::PcmWave(8000_hz, 2_ch, 16_bit, riff::Ramp(4 * 8000 * 10)); // 10 s
    std::string mpeg; // 10 s of silent MPEG-1 Layer III frames
    for (int i = 0; i < 400; ++i)
        mpeg += std::string("\xFF\xFB\x90\x44", 4) + std::string(413, '\0');
    const struct {
        const char* what;
        const std::string* bytes;
        const char* name;
        std::function<void(const std::string&)> change;
        bool early; // less than the whole data reaches the device (the MPEG
                    // source holds the stream it read at the open)
    } cases[] = {
        {"wave cut in half", &wave, "w.wav",
         [&](const std::string& p) { ::truncate(p.c_str(), off_t(wave.size() / 2)); }, true},
        {"wave cut to its header", &wave, "w.wav",
         [](const std::string& p) { ::truncate(p.c_str(), 20); }, true},
        {"wave emptied", &wave, "w.wav", [](const std::string& p) { ::truncate(p.c_str(), 0); },
         true},
        {"wave removed", &wave, "w.wav", [](const std::string& p) { ::unlink(p.c_str()); }, false},
        {"MPEG cut in half", &mpeg, "m.mp3",
         [&](const std::string& p) { ::truncate(p.c_str(), off_t(mpeg.size() / 2)); }, false},
        {"MPEG emptied", &mpeg, "m.mp3", [](const std::string& p) { ::truncate(p.c_str(), 0); },
         false},
        {"MPEG removed", &mpeg, "m.mp3", [](const std::string& p) { ::unlink(p.c_str()); }, false},
        {"MPEG overwritten with noise", &mpeg, "m.mp3",
         [&](const std::string& p) {
             std::string noise = riff::Ramp(mpeg.size());
             for (size_t i = 0; i < noise.size(); ++i)
                 noise[i] = char(noise[i] * 73 + (i >> 8));
             t_.file(p.substr(t_.path().size() + 1), noise);
         },
         false},
    };
    size_t whole[2] = {0, 0}; // bytes played of the unchanged wave and MPEG files
    for (int k = 0; k < 2; ++k) {
        const std::string path = t_.file(k == 0 ? "w.wav" : "m.mp3", k == 0 ? wave : mpeg);
        const Result r = rig_.Play(path);
        ASSERT_EQ(r.error, "");
        whole[k] = r.data.size();
    }
    constexpr int kHold = 25; // past the buffers the start fills in the main thread
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = t_.file(c.name, *c.bytes);
        platform::Event held{platform::Event::Mode::ManualReset};
        platform::Event go{platform::Event::Mode::ManualReset};
        std::atomic<int> filled{0};
        const Result r = rig_.Play(
            path,
            [&](TMMAudioFile&, TMMWaveOut& out) {
                out.OnBufferFilled = [&](TMMDSPComponent*, PWaveHdr) {
                    if (++filled == kHold) {
                        held.Set();
                        go.Wait();
                    }
                };
            },
            [&](TMMAudioFile&, TMMWaveOut&) {
                if (!held.IsSet())
                    return false;
                c.change(path);
                go.Set();
                return true;
            });
        go.Set();
        EXPECT_NE(r.error, "no end");
        const size_t full = whole[c.bytes == &wave ? 0 : 1];
        EXPECT_GT(r.data.size(), 0u);
        if (c.early)
            EXPECT_LT(r.data.size(), full);
        else
            EXPECT_LE(r.data.size(), full + 4);
    }
}

// The threads of this process once no more than `target` are left, or after
// 2 s: a joined thread may still be listed for a moment while it exits.
int ThreadsSettledTo(int target) {
    for (int i = 0; i < 200 && ThreadsOfThisProcess() > target; ++i)
        std::this_thread::sleep_for(10ms);
    return ThreadsOfThisProcess();
}

// Each fault of the device, on the paced null device and on capture, as the
// program plays: the play ends with the device's report, and once the
// output is closed none of its threads (the output's, the device's) is left.
TEST_F(AudioFilePlay, DeviceFaultsEndThePlayAndLeaveNoThread) {
    // 10 s of 16-bit stereo at 48000: longer than any fault lets it play.
    const std::string path =
        t_.file("long.wav", riff::PcmWave(48000_hz, 2_ch, 16_bit, riff::Ramp(192000 * 10)));
    const int initial = ThreadsOfThisProcess();
    ASSERT_EQ(
        rig_.Play(t_.file("short.wav", riff::PcmWave(8000_hz, 2_ch, 16_bit, riff::Ramp(4000))))
            .error,
        "");
    const int before = ThreadsSettledTo(initial);
    for (const char* device : {"null", "capture"}) {
        for (const char* fault : {"open", "write:3", "write:30", "done:25", "lost:25"}) {
            SCOPED_TRACE(testing::Message() << device << " " << fault);
            std::optional<ScopedEnv> null;
            if (std::string(device) == "null")
                null.emplace("SONIVUE_AUDIO", "null");
            ScopedEnv faults("SONIVUE_AUDIO_FAULT", fault);
            const Result r = rig_.Play(path);
            EXPECT_NE(r.error, "");
            EXPECT_NE(r.error, "no end");
            EXPECT_EQ(ThreadsSettledTo(before), before);
        }
    }
}

// ---- recordings as devices and tools leave them ---------------------------
//
// Made at test time by ffmpeg, sox and lame, some then cut or patched as a
// crash, a pipe or a lying writer leaves them; each plays whole, as ffmpeg
// (wave files) or mpg123 without gapless trimming (MPEG audio) decodes the
// same file.

class Recordings : public AudioFilePlay {
protected:
    void SetUp() override {
        if (!HaveTools({"ffmpeg", "sox", "lame", "mpg123"}))
            GTEST_SKIP() << "the recording tools are missing";
    }

    // Runs `command` with OUT standing for a new file's path; the path.
    std::string Make(const std::string& name, const std::string& command) {
        const std::string path = t_ / name;
        std::string line = command;
        for (size_t at; (at = line.find("OUT")) != std::string::npos;)
            line.replace(at, 3, ShellQuoted(path));
        EXPECT_TRUE(RunTool(line)) << line;
        return path;
    }

    // A sine made by ffmpeg, written with the encoder and options given.
    std::string Tone(const std::string& name, int rate, int channels, const std::string& codec,
                     double seconds = 2, const std::string& options = {}) {
        const std::string path = t_ / name;
        EXPECT_TRUE(MakeTone(path, rate, channels, codec, seconds, options)) << name;
        return path;
    }
};

// Bytes `at` of the file at `path` replaced by `bytes`.
void Patch(const std::string& path, uint64_t at, const std::string& bytes) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(at));
    f.write(bytes.data(), std::streamsize(bytes.size()));
    ASSERT_TRUE(f.good()) << path;
}

uint64_t ChunkAt(const std::string& path, const char* id) {
    return ReadFileBytes(path).find(id);
}

TEST_F(Recordings, EachPlaysWholeAsFfmpegOrMpg123DecodesIt) {
    // PCM whose every fourth byte starts a layer I header that chains up.
    std::string frames;
    for (int i = 0; i < 44100; ++i)
        frames += std::string("\xFF\xFE\x10\x10", 4);
    const std::string pattern = t_.file("pattern.raw", frames);
    const struct {
        const char* what;
        std::function<std::string()> make;
        bool mpeg = false;
        // Duration is what plays, to the millisecond; a WMA decoder keeps
        // its first frame (2048 samples) as its delay, which the fact count
        // of the encoder's samples includes.
        double durationSlackMs = 1;
    } cases[] = {
        {"ffmpeg writing to a pipe (sizes 0xFFFFFFFF)",
         [&] {
             return Make("pipe.wav", "ffmpeg -v error -f lavfi -i sine=d=2:sample_rate=44100 "
                                     "-ac 2 -f wav - | cat > OUT");
         }},
        {"sox writing to a pipe (sizes it could not fix)",
         [&] {
             return Make("soxpipe.wav", "sox -R -n -r 22050 -c 1 -b 16 -t wav - synth 2 sine 300 "
                                        "2>/dev/null | cat > OUT");
         }},
        {"a recording cut short inside a frame",
         [&] {
             const std::string p = Tone("cut.wav", 48000, 2, "pcm_s16le");
             std::filesystem::resize_file(p, std::filesystem::file_size(p) - 777);
             return p;
         }},
        {"never finished: RIFF and data sizes 0",
         [&] {
             const std::string p = Tone("zero.wav", 22050, 1, "pcm_s16le", 2, "-bitexact");
             Patch(p, 4, std::string(4, '\0'));
             Patch(p, ChunkAt(p, "data") + 4, std::string(4, '\0'));
             return p;
         }},
        {"RF64 written by ffmpeg",
         [&] { return Tone("rf64.wav", 44100, 2, "pcm_s16le", 2, "-rf64 always"); }},
        {"BW64",
         [&] {
             const std::string p = Tone("bw64.wav", 44100, 2, "pcm_s24le", 2, "-rf64 always");
             Patch(p, 0, "BW64");
             return p;
         }},
        {"RF64 of PCM that looks like layer I frames",
         [&] {
             return Make("frames.wav", "ffmpeg -v error -f s16le -ar 44100 -ac 2 -i " +
                                           ShellQuoted(pattern) + " -rf64 always OUT");
         }},
        // Codecs that hold output back until the end of the data.
        {"WMA v1", [&] { return Tone("wma1.wav", 44100, 2, "wmav1", 3); }, false, 47},
        {"WMA v2", [&] { return Tone("wma2.wav", 44100, 2, "wmav2", 3); }, false, 47},
        {"AC-3", [&] { return Tone("ac3.wav", 48000, 2, "ac3", 3); }},
        // Codecs whose header states 16000 bytes a second whatever their rate.
        {"G.722 at 16 kHz", [&] { return Tone("g722.wav", 16000, 1, "g722", 3); }},
        {"Yamaha ADPCM at 8 kHz", [&] { return Tone("yamaha.wav", 8000, 1, "adpcm_yamaha", 3); }},
        {"IMA ADPCM", [&] { return Tone("ima.wav", 44100, 2, "adpcm_ima_wav", 0.1); }},
        {"MS ADPCM", [&] { return Tone("ms.wav", 22050, 1, "adpcm_ms", 1); }},
        // MPEG audio whose headers say what is not so.
        {"a Xing header counting half the frames",
         [&] {
             const std::string p = Tone("half.mp3", 44100, 2, "libmp3lame", 5, "-q:a 4");
             const uint64_t xing = ChunkAt(p, "Xing");
             const std::string bytes = ReadFileBytes(p);
             uint32_t n = 0;
             for (int i = 0; i < 4; ++i)
                 n = n << 8 | uint8_t(bytes[xing + 8 + size_t(i)]);
             n /= 2;
             Patch(p, xing + 8,
                   {char(n >> 24), char((n >> 16) & 0xFF), char((n >> 8) & 0xFF), char(n & 0xFF)});
             return p;
         },
         true},
        {"frames marked with the reserved emphasis",
         [&] {
             const std::string p = Make("emphasis.mp3", "sox -R -n -r 44100 -c 2 -b 16 -t wav - "
                                                        "synth 1 sine 500 | lame --quiet -b 128 "
                                                        "-t - OUT");
             // 128 kbit/s at 44.1 kHz: 417 bytes, or 418 when padded.
             std::string bytes = ReadFileBytes(p);
             for (size_t at = 0, frame = 0; at + 4 <= bytes.size(); ++frame) {
                 if (frame % 10 == 3)
                     bytes[at + 3] = char((uint8_t(bytes[at + 3]) & 0xFC) | 2);
                 at += 417 + ((uint8_t(bytes[at + 2]) >> 1) & 1);
             }
             return t_.file("emphasis.mp3", bytes);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = c.make();
        const std::string reference = c.mpeg ? Mpg123Pcm(path) : FfmpegPcm(path);
        ASSERT_FALSE(reference.empty());
        const Result r = rig_.Play(path);
        ASSERT_EQ(r.error, "");
        const int64_t frames = int64_t(reference.size()) / r.format.nBlockAlign;
        EXPECT_NEAR(double(r.duration), frames * 1000.0 / r.format.nSamplesPerSec,
                    c.durationSlackMs)
            << "Duration is what plays";
        EXPECT_TRUE(played::Played(r.data, reference, 0, 1, r.format, r.duration));
    }
}

TEST_F(Recordings, EveryPassOfALoopOfACodecWithStateIsTheFirst) {
    for (const auto& [name, codec, rate] :
         {std::tuple{"wma.wav", "wmav2", 22050}, std::tuple{"ac3.wav", "ac3", 48000},
          std::tuple{"yamaha.wav", "adpcm_yamaha", 8000}}) {
        SCOPED_TRACE(codec);
        const std::string path = Tone(name, rate, 1, codec, 1);
        const std::string reference = FfmpegPcm(path);
        const Result r = rig_.Play(path, [](TMMAudioFile&, TMMWaveOut& out) {
            out.SetLooping(true);
            out.SetLoopCount(2);
        });
        ASSERT_EQ(r.error, "");
        EXPECT_TRUE(played::Played(r.data, reference, 0, 3, r.format, r.duration));
    }
}

TEST_F(Recordings, ASeekInAdpcmStartsWherePositionSays) {
    for (const auto& [name, codec, rate] :
         {std::tuple{"ima.wav", "adpcm_ima_wav", 44100}, std::tuple{"ms.wav", "adpcm_ms", 22050}}) {
        const std::string path = Tone(name, rate, 2, codec, 3);
        const std::string reference = FfmpegPcm(path);
        for (const int64_t start : {10, 1234, 2001}) {
            SCOPED_TRACE(testing::Message() << codec << " from " << start << " ms");
            const Result r =
                rig_.Play(path, [&](TMMAudioFile& p, TMMWaveOut&) { p.SetPosition(start); });
            ASSERT_EQ(r.error, "");
            const int64_t from = played::StartOf(r.data, reference);
            EXPECT_EQ(from, (start * rate + 500) / 1000 * r.format.nBlockAlign); // rounded
            EXPECT_TRUE(played::Played(r.data, reference, from, 1, r.format, r.duration));
        }
    }
}

TEST_F(Recordings, ABigEndianWaveFileIsRefusedAndNeverDecoded) {
    const std::string path =
        Make("rifx.wav", "sox -R -n -r 44100 -c 2 -b 16 -B OUT synth 1 sine 440");
    ASSERT_EQ(ReadFileBytes(path).substr(0, 4), "RIFX");
    TMMAudioFile player;
    try {
        player.SetFileName(path);
        ADD_FAILURE() << "a big-endian file was taken";
    } catch (const EMMAudioError& e) {
        EXPECT_STREQ(e.what(), kBigEndianWaveFile);
    }
    EXPECT_TRUE(player.MpegFile()->IsEmpty());
    EXPECT_EQ(player.Duration(), 0);
}

// Takes longer than 4 GiB leave an RF64 file; a RIFF file holds up to 4 GiB.
// As sparse files: a real start, silence, and a real end, which play from
// the start and from a seek near the end.
TEST_F(Recordings, BigFilesPlayFromTheirStartAndFromNearTheirEnd) {
    const struct {
        const char* what;
        bool rf64;
        uint64_t dataBytes; // 48 kHz 16-bit stereo: 192 bytes a millisecond
    } cases[] = {
        {"a 3 GB RIFF file", false, 3000000000},
        {"a RIFF file just under 4 GiB", false, 0xFFFFFFFFull - 44 - 191},
        {"a 5 GB RF64 file", true, 5000000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t data = c.dataBytes / 192 * 192; // whole milliseconds
        const std::string path = Tone(c.rf64 ? "big64.wav" : "big.wav", 48000, 2, "pcm_s16le", 2,
                                      std::string("-bitexact") + (c.rf64 ? " -rf64 always" : ""));
        const std::string small = ReadFileBytes(path);
        const uint64_t header = small.find("data") + 8;
        const std::string tone = small.substr(header);
        // The sizes of the whole take; silence up to the real end.
        const auto le = [](uint64_t v, int n) {
            std::string b;
            for (int i = 0; i < n; ++i)
                b += char((v >> (8 * i)) & 0xFF);
            return b;
        };
        if (c.rf64) {
            Patch(path, 20, le(header - 8 + data, 8) + le(data, 8) + le(data / 4, 8));
        } else {
            Patch(path, 4, le(header - 8 + data, 4));
            Patch(path, header - 4, le(data, 4));
        }
        std::filesystem::resize_file(path, header + data);
        Patch(path, header + data - tone.size(), tone);

        const int64_t duration = int64_t(data / 192);
        {
            SCOPED_TRACE("from the start");
            const Result r = rig_.Play(path, {}, [](TMMAudioFile& p, TMMWaveOut& out) {
                if (p.Position() < 1500)
                    return false;
                out.Stop();
                return true;
            });
            ASSERT_EQ(r.error, "");
            EXPECT_EQ(r.duration, duration);
            ASSERT_GE(r.data.size(), 192u * 1000);
            EXPECT_TRUE(played::PassMatches(std::string_view(r.data).substr(0, 192 * 1000), tone, 0,
                                            r.format, duration));
        }
        {
            SCOPED_TRACE("from near the end");
            const int64_t start = duration - 1500;
            const Result r =
                rig_.Play(path, [&](TMMAudioFile& p, TMMWaveOut&) { p.SetPosition(start); });
            ASSERT_EQ(r.error, "");
            // ffmpeg's decode of the last two seconds of the same file.
            const std::string last =
                ToolOutput("ffmpeg -v error -ss " + std::to_string(double(duration - 2000) / 1000) +
                           " -i " + ShellQuoted(path) + " -f s16le -");
            ASSERT_EQ(last, tone);
            const int64_t from = played::StartOf(r.data, last);
            EXPECT_EQ(from, 500 * 192);
            EXPECT_TRUE(played::Played(r.data, last, from, 1, r.format, 2000));
        }
    }
}

} // namespace
