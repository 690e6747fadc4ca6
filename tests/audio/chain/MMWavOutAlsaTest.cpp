// The wave output on the ALSA backend, through an ALSA configuration of the
// test's own: a `file` PCM over `null`, so what ALSA was given lands in a
// file and no sound card is needed.

#include "support/WaveOutFixture.h"

#include "audio/wave/MMWave.h"
#include "support/Riff.h"

#include <gtest/gtest.h>

using namespace wavetest;

namespace {

TEST(WaveOutAlsa, PlaysAWaveFileThroughAFilePcm) {
    TempDir dir;
    dir.file("asound.conf", "pcm.sonivue_test {\n"
                            "    type file\n"
                            "    slave.pcm { type null }\n"
                            "    file \"" +
                                (dir / "played.raw") +
                                "\"\n"
                                "    format \"raw\"\n"
                                "}\n");
    ScopedEnv config("ALSA_CONFIG_PATH", (dir / "asound.conf").c_str());
    ScopedEnv audio("SONIVUE_AUDIO", "alsa:sonivue_test");
    ScopedEnv fault("SONIVUE_AUDIO_FAULT", nullptr);
    RecordedBoxes boxes;

    const std::string data = wotest::Pattern(48000 * 4 / 2 + 8, 7); // half a second and 2 frames
    TMMWaveFile file;
    file.Wave()->SetFileName(dir.file("a.wav", riff::PcmWave(48000_hz, 2_ch, 16_bit, data)));
    TMMWaveOut out;
    EXPECT_EQ(out.ProductName(), "sonivue_test");
    out.SetNumBuffers(20);
    out.SetCallBackMode(cmThread);
    Events events(out);
    file.SetOutput(&out);
    out.Start();
    ASSERT_TRUE(PumpUntil(out, [&] { return events.stop > 0 || events.close > 0; }));
    EXPECT_EQ(events.log(), (std::vector<std::string>{"open", "start", "stop"}));
    out.Close();
    EXPECT_TRUE(boxes.shown().empty());
    EXPECT_TRUE(ReadFileBytes(dir / "played.raw") == data) << "ALSA got other bytes";
}

} // namespace
