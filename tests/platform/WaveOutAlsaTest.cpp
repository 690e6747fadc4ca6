// The ALSA output, played through an ALSA configuration of the test's own: a
// `file` PCM over `null`, so the bytes ALSA was given land in a file and no
// sound card is needed.

#include "support/TempDir.h"
#include "support/WaveOutDevice.h"

#include <dirent.h>
#include <fstream>

using namespace platform;
using namespace wotest;

namespace {

// Fixture for tests that play into a private ALSA setup: Configure writes asound.conf into the
// temporary folder and points ALSA at it, then a test names the output through SONIVUE_AUDIO and
// makes its waveOut calls. What was played ends up in a .raw file in the same folder, which Played
// reads back. Members are destroyed in reverse order, so the folder outlives the variable that
// points into it.
class WaveOutAlsa : public ::testing::Test {
protected:
    // Writes the configuration: `pcms` are the definitions, "@DIR@" stands for
    // the fixture folder.
    void Configure(std::string pcms) {
        // The search restarts at the front after each replacement, so it ends only because the
        // folder's path does not itself contain the marker; 5 is the marker's length.
        for (size_t at; (at = pcms.find("@DIR@")) != std::string::npos;)
            pcms.replace(at, 5, dir_.path());
        dir_.file("asound.conf", pcms);
        config_.emplace("ALSA_CONFIG_PATH", (dir_ / "asound.conf").c_str());
    }

    // The name serves twice, as the PCM's name and as the stem of its file, and Played depends on
    // that pairing: "default" gives pcm.default and default.raw. The folder marker stays in the
    // text for Configure to replace.
    static std::string FilePcm(const std::string& name, const std::string& description) {
        return "pcm." + name +
               " {\n"
               "    type file\n"
               "    slave.pcm { type null }\n"
               "    file \"@DIR@/" +
               name +
               ".raw\"\n"
               "    format \"raw\"\n"
               "    hint { show on description \"" +
               description +
               "\" }\n"
               "}\n";
    }
    // The raw format has no header, so the result compares byte for byte with the written buffers.
    // Close the device first, so that no bytes are still on their way to the file.
    std::string Played(const std::string& name) const {
        return ReadFileBytes(dir_ / (name + ".raw"));
    }

    TempDir dir_;
    std::optional<ScopedEnv> config_;
    ScopedEnv faults_{"SONIVUE_AUDIO_FAULT", nullptr};
};

// A missing /dev/snd counts as no card. The folder alone proves nothing, since it can hold nodes
// such as the sequencer or timer; a card shows by its control node, controlC0 for the first.
bool MachineHasSoundCards() {
    DIR* d = ::opendir("/dev/snd");
    if (!d)
        return false;
    bool found = false;
    while (dirent* e = ::readdir(d))
        found = found || std::string(e->d_name).starts_with("controlC");
    ::closedir(d);
    return found;
}

TEST_F(WaveOutAlsa, NamedPcmIsTheOnlyDeviceWithItsAlsaDescription) {
    Configure(FilePcm("sonivue_test", "Sonivue test output"));
    ScopedEnv audio("SONIVUE_AUDIO", "alsa:sonivue_test");
    ASSERT_EQ(waveOutGetNumDevs(), 1u);
    WaveOutCaps caps;
    ASSERT_EQ(waveOutGetDevCaps(0, &caps), WAVE_OK);
    EXPECT_EQ(caps.productName, "Sonivue test output");
    // Twelve bits: three rate ranges, times mono or stereo, times 8 or 16 bits.
    EXPECT_EQ(caps.formats, 0xFFFu); // the null PCM takes every format
    EXPECT_GE(caps.channels, 2);
    // The last three formats lie outside what the caps mask can express, so only a query can tell
    // whether they are accepted.
    const TWaveFormatEx formats[] = {Pcm(8000_hz, 1_ch, 8_bit), Pcm(44100_hz, 2_ch, 16_bit),
                                     Pcm(96000_hz, 2_ch, 24_bit), Pcm(48000_hz, 6_ch, 32_bit),
                                     Pcm(48000_hz, 2_ch, 32_bit, WAVE_FORMAT_IEEE_FLOAT)};
    for (const TWaveFormatEx& f : formats)
        EXPECT_EQ(waveOutOpen(nullptr, 0, &f, nullptr, 0, WAVE_FORMAT_QUERY), WAVE_OK)
            << f.nSamplesPerSec << " " << f.wBitsPerSample;
}

TEST_F(WaveOutAlsa, DefaultListStartsWithTheDefaultPcm) {
    Configure(FilePcm("default", "Private default"));
    ScopedEnv audio("SONIVUE_AUDIO", nullptr);
    // Only a lower bound, because a machine with cards may list more devices after the default
    // one.
    ASSERT_GE(waveOutGetNumDevs(), 1u);
    WaveOutCaps caps;
    ASSERT_EQ(waveOutGetDevCaps(0, &caps), WAVE_OK);
    EXPECT_EQ(caps.productName, "Private default");
}

TEST_F(WaveOutAlsa, NoDefaultPcmAndNoCardIsNoDevice) {
    if (MachineHasSoundCards())
        GTEST_SKIP() << "this machine has sound cards";
    // Only pcm.other is defined, so the name "default" leads nowhere.
    Configure(FilePcm("other", "Other"));
    ScopedEnv audio("SONIVUE_AUDIO", "default");
    EXPECT_EQ(waveOutGetNumDevs(), 0u);
    const TWaveFormatEx f = Pcm(44100_hz, 2_ch, 16_bit);
    HWAVEOUT dev = nullptr;
    // The setting itself is valid and the list is merely empty, so index 0 is out of range; a
    // malformed setting gives WAVE_ERR_CONFIG instead.
    EXPECT_EQ(waveOutOpen(&dev, 0, &f, nullptr, 0, 0), WAVE_ERR_BADDEVICEID);
}

// Naming a PCM lists it without proof that it exists. What gives it away is the bare name in place
// of a description, an empty format mask, and the failure of both the query and the open.
TEST_F(WaveOutAlsa, UnknownPcmIsListedButDoesNotOpen) {
    Configure(FilePcm("sonivue_test", "Sonivue test output"));
    ScopedEnv audio("SONIVUE_AUDIO", "alsa:no_such_pcm");
    ASSERT_EQ(waveOutGetNumDevs(), 1u);
    WaveOutCaps caps;
    ASSERT_EQ(waveOutGetDevCaps(0, &caps), WAVE_OK);
    EXPECT_EQ(caps.productName, "no_such_pcm");
    EXPECT_EQ(caps.formats, 0u);
    const TWaveFormatEx f = Pcm(44100_hz, 2_ch, 16_bit);
    HWAVEOUT dev = nullptr;
    EXPECT_EQ(waveOutOpen(nullptr, 0, &f, nullptr, 0, WAVE_FORMAT_QUERY), WAVE_ERR_NODEVICE);
    EXPECT_EQ(waveOutOpen(&dev, 0, &f, nullptr, 0, 0), WAVE_ERR_NODEVICE);
}

// Each TEST_P body runs once per parameter, and SetUp puts the parameter into the fault variable
// before the body opens a device.
class WaveOutAlsaPlay : public WaveOutAlsa, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        Configure(FilePcm("sonivue_test", "Sonivue test output"));
        audio_.emplace("SONIVUE_AUDIO", "alsa:sonivue_test");
        pause_.emplace("SONIVUE_AUDIO_FAULT", GetParam());
    }
    std::optional<ScopedEnv> audio_, pause_;
};

TEST_P(WaveOutAlsaPlay, WrittenBytesReachThePcmInOrder) {
    const TWaveFormatEx f = Pcm(44100_hz, 2_ch, 16_bit);
    Device dev(f);
    ASSERT_EQ(dev.opened, WAVE_OK);
    Reports& reports = dev.reports;
    Buffers b;
    // Lengths that split frames between buffers: the halves join again.
    const size_t lengths[] = {4096, 4094, 2, 4095, 4097, 1, 1, 2, 8192, 0, 4096};
    // One round is 28676 bytes, or 7169 frames of 4 bytes, in 11 buffers. The seeds differ for
    // each buffer, so swapped buffers would show, and the empty buffer needs its done report too:
    // 110 in all.
    for (unsigned round = 0; round < 10; ++round)
        for (size_t i = 0; i < std::size(lengths); ++i)
            Queue(dev, b.add(Pattern(lengths[i], round * 100 + static_cast<unsigned>(i))));
    ASSERT_TRUE(reports.waitFor(MM_WOM_DONE, b.size()));
    const std::string expected = b.all();
    ASSERT_EQ(expected.size() % 4, 0u);
    EXPECT_EQ(Position(dev), expected.size() / 4);
    EXPECT_EQ(Position(dev, TIME_BYTES), expected.size());
    const auto done = reports.done();
    for (size_t i = 0; i < b.size(); ++i)
        ASSERT_EQ(done[i], b[i]) << i;
    WaveOutStats stats;
    ASSERT_EQ(waveOutGetStats(dev, &stats), WAVE_OK);
    EXPECT_EQ(stats.bytesTaken, expected.size());
    EXPECT_EQ(stats.failure, WAVE_OK);
    ASSERT_EQ(dev.close(), WAVE_OK);
    EXPECT_EQ(reports.list().back().message, MM_WOM_CLOSE);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 286760 raw
    // bytes.
    EXPECT_TRUE(Played("sonivue_test") == expected) << "the PCM got other bytes";
}

TEST_P(WaveOutAlsaPlay, PauseHoldsBuffersAndResetDropsThem) {
    const TWaveFormatEx f = Pcm(22050_hz, 1_ch, 16_bit);
    Device dev(f);
    ASSERT_EQ(dev.opened, WAVE_OK);
    Reports& reports = dev.reports;
    Buffers b;
    Queue(dev, b.add(Pattern(2000, 1)));
    ASSERT_TRUE(reports.waitFor(MM_WOM_DONE, 1));
    // 2000 bytes at 2 bytes a frame.
    EXPECT_EQ(Position(dev), 1000u);

    // Paused: written buffers wait and the position stays.
    ASSERT_EQ(waveOutPause(dev), WAVE_OK);
    for (unsigned i = 0; i < 5; ++i)
        Queue(dev, b.add(Pattern(2000, 10 + i)));
    EXPECT_EQ(Position(dev), 1000u);
    EXPECT_EQ(reports.count(MM_WOM_DONE), 1u);

    // Reset while paused: all come back done, none was played, still paused.
    ASSERT_EQ(waveOutReset(dev), WAVE_OK);
    // One played buffer and five dropped ones. There is no wait here: reset has to deliver the
    // reports before it returns.
    EXPECT_EQ(reports.count(MM_WOM_DONE), 6u);
    EXPECT_EQ(Position(dev), 0u);
    TWaveHdr* after = b.add(Pattern(3000, 20));
    Queue(dev, after);
    EXPECT_EQ(Position(dev), 0u);
    EXPECT_EQ(reports.count(MM_WOM_DONE), 6u);

    ASSERT_EQ(waveOutRestart(dev), WAVE_OK);
    ASSERT_TRUE(reports.waitFor(MM_WOM_DONE, 7));
    // 3000 bytes are 1500 frames, counted from the reset and not from the first buffer's 1000.
    EXPECT_EQ(Position(dev), 1500u);
    ASSERT_EQ(dev.close(), WAVE_OK);
    // Buffers 1 to 5 were dropped by the reset, so the file holds the first buffer followed
    // directly by the seventh.
    EXPECT_TRUE(Played("sonivue_test") == b.bytes(0) + b.bytes(6));
}

// With snd_pcm_pause, and by holding the writes.
INSTANTIATE_TEST_SUITE_P(PauseKinds, WaveOutAlsaPlay, ::testing::Values("", "nopause"),
                         [](const auto& info) {
                             // The first character decides: a parameter that begins with the
                             // terminating null gives "PcmPause". The parameter cannot serve as
                             // the name itself, because a test name's suffix must not be empty.
                             return std::string(*info.param ? "HoldingWrites" : "PcmPause");
                         });

} // namespace
