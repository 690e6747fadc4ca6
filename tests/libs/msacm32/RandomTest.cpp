// Random format records and random data through the format and stream
// calls: nothing may crash, over-read a record or break a promise. The
// inputs the fuzz target found troublesome are replayed too.

#include "AcmSupport.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace {

using RandomTest = AcmTest;

TEST_F(RandomTest, RandomRecordsAndDataNeverCrash) {
    const AcmCalls calls = acm.calls();
    std::mt19937 random(20240613);
    for (int i = 0; i < 3000; ++i) {
        std::vector<uint8_t> input(random() % 700);
        for (auto& b : input)
            b = static_cast<uint8_t>(random());
        if (input.size() > 24) {
            // Plausible shapes often: a known tag, few channels, a usual rate.
            input[0] |= 0x40;
            if (i % 2) {
                input[4] = static_cast<uint8_t>(1 + random() % 2);
                input[5] = 0;
                input[6] = 0x40;
                input[7] = 0x1F;
                input[8] = input[9] = 0;
                input[14] = static_cast<uint8_t>(1 + random() % 64);
                input[15] = 0;
                input[18] = static_cast<uint8_t>(random() % 40);
                input[19] = 0;
            }
        }
        RunStreamCase(calls, input.data(), input.size());
    }
}

TEST_F(RandomTest, FuzzFindingsStayFixed) {
    const std::filesystem::path dir =
        std::filesystem::path(SONIVUE_SOURCE_DIR) / "tests/libs/msacm32/fuzz-findings";
    if (!std::filesystem::is_directory(dir))
        GTEST_SKIP() << "no findings kept";
    const AcmCalls calls = acm.calls();
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> input{std::istreambuf_iterator<char>(in), {}};
        RunStreamCase(calls, input.data(), input.size());
    }
}

} // namespace
