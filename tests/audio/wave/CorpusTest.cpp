// Every wave file of the shared corpus of real recordings: it opens with the
// right format, data size and sample count, or is refused with the right
// result code; reading all of its data stays inside the data.

#include "support/Corpus.h"
#include "audio/wave/MMWave.h"
#include "audio/wave/MMWaveIO.h"
#include "exercise/WaveExercise.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

namespace {

struct Expected {
    int code;
    uint16_t tag = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;
    int64_t dataSize = 0;
    int64_t samples = 0;
};

// What the reader makes of each file. Data reaches from the data chunk to
// the next chunk header or the end of the RIFF chunk (to the end of the file
// when the data chunk runs past them), in whole blocks of the stated
// alignment for samples; the sample count comes from the data size and the
// rates, for compressed data from the samples of its blocks and the fact
// chunk that ends them.
const std::map<std::string, Expected>& Table() {
    static const std::map<std::string, Expected> table = {
        {"WAV_48000_stereo_alaw.wav", {0, 6, 2, 48000, 200, 100}},
        {"WAV_48000_stereo_float32.wav", {0, 3, 2, 48000, 800, 100}},
        {"WAV_48000_stereo_float64.wav", {0, 3, 2, 48000, 1600, 100}},
        {"WAV_48000_stereo_pcm16.wav", {0, 1, 2, 48000, 400, 100}},
        // The data chunk claims far more than the file holds: cut short,
        // the data reaches to the end of the file.
        {"WAV_48000_stereo_pcm16_long_datalength.wav", {0, 1, 2, 48000, 400, 100}},
        // The RIFF size beyond the file is clamped.
        {"WAV_48000_stereo_pcm16_long_filelength.wav", {0, 1, 2, 48000, 400, 100}},
        {"WAV_48000_stereo_pcm20.wav", {0, 0xFFFE, 2, 48000, 600, 100}},
        {"WAV_48000_stereo_pcm24.wav", {0, 0xFFFE, 2, 48000, 600, 100}},
        {"WAV_48000_stereo_pcm32.wav", {0, 1, 2, 48000, 800, 100}},
        {"WAV_48000_stereo_pcm8.wav", {0, 1, 2, 48000, 200, 100}},
        {"WAV_48000_stereo_ulaw.wav", {0, 7, 2, 48000, 200, 100}},
        // 9 data bytes and the pad byte that ends the RIFF chunk.
        {"WAV_Pmiscck.wav", {0, 7, 1, 8000, 10, 10}},
        // The same, the junk after the RIFF chunk left out.
        {"WAV_Ptjunk.wav", {0, 7, 1, 8000, 10, 10}},
        {"WAV_Utopia Critical Stop.WAV", {0, 1, 1, 22050, 3724, 1862}},
        {"hound_crash-e879de4eb4d206c59e21f0e01def16457af80fdc.wav", {101}},
        {"hound_nonstandard-01.wav", {0, 1, 2, 48000, 6, 1}},
        // 24 bits in 4-byte frames: the data in the 8-byte blocks stated, the
        // samples from the recomputed 6-byte frames.
        {"hound_pcmwaveformat-24bit-4byte-48kHz-stereo.wav", {0, 1, 2, 48000, 16, 3}},
        {"hound_waveformatex-8bit-11025Hz-mono.wav", {0, 1, 1, 11025, 4, 4}},
        // IMA ADPCM stating 16000 bytes a second: the rate follows from its
        // 1024-byte blocks of 1017 samples; 5 blocks are 5085 samples, of
        // which the fact chunk counts 4410 (the rest is padding).
        {"mm_dvi_adpcm.wav", {0, 0x11, 2, 44100, 5120, 4410}},
        // RIFF and data sizes 0xFFFFFFFF, as ffmpeg writes to a pipe: to the
        // end of the file.
        {"mm_ffmpeg-missing-chunksize.wav", {0, 1, 2, 44100, 110592, 27648}},
        // Odd data: its pad byte stays, part of a block for the codec.
        {"mm_gsm610.wav", {0, 0x31, 1, 8000, 196, 960}},
        // MS ADPCM, 4605 blocks of 512 bytes and 1012 samples.
        {"mm_issue-92.wav", {0, 2, 1, 22050, 2357760, 4660260}},
        // No data rate: nothing can be converted.
        {"mm_mpeglayer3.wav", {106}},
        // Cut short: 20 bytes of 24-bit stereo are 3 frames.
        {"mm_odd-list-type.wav", {0, 1, 2, 44100, 18, 3}},
        {"mm_riff_adobe_audition.wav", {0, 1, 2, 48000, 79026, 13171}},
        {"scipy_test-44100Hz-le-1ch-4bytes-early-eof.wav", {0, 0xFFFE, 1, 44100, 944, 236}},
        {"scipy_test-44100Hz-le-1ch-4bytes-incomplete-chunk.wav", {101}},
        {"scipy_test-8000Hz-le-3ch-5S-24bit.wav", {0, 1, 3, 8000, 45, 5}},
        // A 2-byte format chunk: no block alignment.
        {"taglib_segfault.wav", {106}},
        // RIFF size 8: no room for any chunk.
        {"taglib_zero-size-chunk.wav", {101}},
        {"wav_bwf.wav", {0, 1, 1, 44100, 21861, 7287}},
        {"wav_misaligned-chunk.wav", {0, 1, 2, 44100, 3386880, 564480}},
    };
    return table;
}

TEST(WaveCorpus, EveryFileOpensRightOrIsRefusedRight) {
    const std::string dir = CorpusPath("wav");
    for (const auto& [name, e] : Table())
        EXPECT_TRUE(std::filesystem::exists(dir + "/" + name)) << name << " is missing";

    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string path = entry.path().string();
        const std::string name = entry.path().filename().string();
        auto found = Table().find(name);
        ASSERT_NE(found, Table().end()) << name << " has no expectation";
        const Expected& e = found->second;

        TMMWaveIOPtr record;
        EXPECT_EQ(OpenWaveInfo(path, FOURCC_WAVE, WIO_MODE_FILE, record), e.code) << name;
        EXPECT_EQ(IsValidWaveFile(path, WIO_MODE_FILE), e.code == 0) << name;
        if (e.code != 0) {
            TMMWave wave;
            EXPECT_THROW(wave.SetFileName(path), EMMWaveError) << name;
            continue;
        }
        ASSERT_TRUE(record) << name;
        EXPECT_EQ(record->Format()->wFormatTag, e.tag) << name;
        EXPECT_EQ(record->Format()->nChannels, e.channels) << name;
        EXPECT_EQ(record->Format()->nSamplesPerSec, e.rate) << name;
        EXPECT_EQ(record->DataSize, e.dataSize) << name;
        EXPECT_EQ(record->SampleCount, e.samples) << name;
        EXPECT_LE(int64_t(record->DataOffset) + record->DataSize, record->FileSize) << name;

        // Reading through the wave data object gives the data bytes of the
        // file and never moves past them.
        TMMWave wave;
        wave.SetFileName(path);
        wave.OpenFile();
        const std::string file = ReadFileBytes(path);
        const int64_t dataEnd = int64_t(record->DataOffset) + record->DataSize;
        std::string all, buffer(4096, '\0');
        for (int i = 0; i < 100000; ++i) {
            const int32_t n = wave.ReadData(buffer.data(), 4096);
            if (n < 0)
                break;
            all.append(buffer, 0, size_t(n));
            ASSERT_LE(wave.IORecord()->File->position(), dataEnd) << name;
        }
        EXPECT_GE(all.size(), size_t(record->DataSize)) << name;
        EXPECT_LE(all.size(), size_t(record->DataSize) + 1) << name;
        EXPECT_EQ(all.substr(0, size_t(record->DataSize)),
                  file.substr(size_t(record->DataOffset), size_t(record->DataSize)))
            << name;

        ExerciseWaveFile(path, 1, [&](const char* what) { ADD_FAILURE() << name << ": " << what; });
    }
}

TEST(WaveCorpus, KeepsTheInfoAndDisplayChunks) {
    const std::string dir = CorpusPath("wav");
    TMMWaveIOPtr record;
    ASSERT_EQ(
        OpenWaveInfo(dir + "/WAV_Utopia Critical Stop.WAV", FOURCC_WAVE, WIO_MODE_FILE, record), 0);
    for (const char* id : {"ICMT", "ICOP", "ISBJ"})
        EXPECT_FALSE(record->InfoList.Text(platform::StringToFOURCC(id)).empty()) << id;
    EXPECT_TRUE(record->InfoList.Text(platform::StringToFOURCC("IART")).empty());
    ASSERT_EQ(record->DispList.size(), 2u);

    ASSERT_EQ(OpenWaveInfo(dir + "/mm_riff_adobe_audition.wav", FOURCC_WAVE, WIO_MODE_FILE, record),
              0);
    int withText = 0;
    for (const TMMInfoEntry& e : record->InfoList.Entries)
        withText += e.TextOffset > 0;
    EXPECT_GE(withText, 10);
    EXPECT_EQ(record->DispList.size(), 1u);
}

} // namespace
