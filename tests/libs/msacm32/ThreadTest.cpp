// Streams used by different threads at once share nothing that is not
// guarded: the handle registry, the test switch and the codecs' setup.

#include "AcmSupport.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>

namespace {

using ThreadTest = AcmTest;

TEST_F(ThreadTest, StreamsOpenConvertAndCloseOnTheirOwnThreadsAtOnce) {
    std::vector<int16_t> tone(2 * 22050);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int16_t>(
            8000 * std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i / 2) / 22050));
    std::vector<uint8_t> pcm(tone.size() * 2);
    std::memcpy(pcm.data(), tone.data(), pcm.size());
    const Record from = Pcm(22050_hz, 2_ch, 16_bit);
    const Record to = Pcm(44100_hz, 1_ch, 16_bit);
    const Converted expected = ConvertAll(from, to, pcm);
    ASSERT_EQ(expected.result, MMSYSERR_NOERROR);

    std::vector<std::thread> threads;
    std::vector<int> same(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round)
                same[static_cast<size_t>(t)] += ConvertAll(from, to, pcm).out == expected.out;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(same, std::vector<int>(4, 5));
}

} // namespace
