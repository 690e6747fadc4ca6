#include "audio/chain/MMUtils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();
constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();

TEST(MulDivRound, RoundsHalfAwayFromZero) {
    struct Case {
        int32_t a, b, c, expected;
    };
    const Case cases[] = {
        {3, 1, 2, 2},
        {1, 1, 2, 1},
        {1, 1, 3, 0},
        {2, 1, 3, 1},
        {-3, 1, 2, -2},
        {7, 1, 2, 4},
        {5, 1, 4, 1},
        {-5, 1, 2, -3},
        {3, 1, -2, -2},
        {-3, -1, 2, 2},
        {0, 5, 7, 0},
        {100000, 100000, 1000, 10000000},
        {kMax32, kMax32, kMax32, kMax32},
        {kMin32, 1, 1, kMin32},
        {kMax32, 2, 4, 1073741824}, // 1073741823.5, the product beyond 32 bits
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MulDivRound(c.a, c.b, c.c), c.expected) << c.a << " * " << c.b << " / " << c.c;
        // The 64-bit form rounds the same way.
        EXPECT_EQ(MulDivRound64(c.a, c.b, c.c), c.expected) << c.a << " * " << c.b << " / " << c.c;
    }
    // Beyond 32 bits: a 5 GB byte count in milliseconds, and a product
    // beyond 64 bits.
    EXPECT_EQ(MulDivRound64(5000000000, 1000, 176400), 28344671); // .2 rounds down
    EXPECT_EQ(MulDivRound64(5000000001, 1, 2), 2500000001);       // .5 rounds up
    EXPECT_EQ(MulDivRound64(kMax64, 2, 4), kMax64 / 2 + 1); // ...3.5, the product beyond 64 bits
    EXPECT_EQ(MulDivRound64(-(int64_t(1) << 40) - 1, 1, 2), -(int64_t(1) << 39) - 1);
}

TEST(MulDiv64, RoundsToNearestTiesToEvenExactly) {
    struct Case {
        int64_t a, b, c, expected;
    };
    const Case cases[] = {
        {5, 1, 2, 2},
        {7, 1, 2, 4},
        {3, 1, 2, 2},
        {1, 1, 2, 0},
        {-5, 1, 2, -2},
        {-7, 1, 2, -4},
        {5, 1, -2, -2},
        {10, 1, 4, 2},
        {11, 1, 4, 3},
        {-11, 1, 4, -3},
        {1, 1, 3, 0},
        {2, 1, 3, 1},
        // Products far beyond 64 bits, and beyond the 64-bit mantissa of an
        // extended float: only exact arithmetic gets the last digit right.
        {kMax64, kMax64, kMax64, kMax64},
        {kMax64, 1000, 1000, kMax64},
        {kMax64 - 1, 3, 6, (kMax64 - 1) / 2},
        {kMax64, 3, 6, kMax64 / 2 + 1},       // .5 above an odd number: up to even
        {kMax64 - 2, 3, 6, (kMax64 - 2) / 2}, // .5 above an even number: down
        {kMin64, 1, 1, kMin64},
        {int64_t(1) << 62, 4, 8, int64_t(1) << 61},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MulDiv64(c.a, c.b, c.c), c.expected) << c.a << " * " << c.b << " / " << c.c;
}

TEST(MulDiv, ZeroDivisorAndOverflowAreErrors) {
    EXPECT_THROW(MulDivRound(1, 1, 0), EMMArithmeticError);
    EXPECT_THROW(MulDivRound(kMax32, 2, 1), EMMArithmeticError);
    EXPECT_THROW(MulDivRound(kMin32, -1, 1), EMMArithmeticError);
    EXPECT_THROW(MulDivRound64(1, 1, 0), EMMArithmeticError);
    EXPECT_THROW(MulDivRound64(kMax64, 2, 1), EMMArithmeticError);
    EXPECT_THROW(MulDiv64(1, 1, 0), EMMArithmeticError);
    EXPECT_THROW(MulDiv64(kMax64, 2, 1), EMMArithmeticError);
    EXPECT_THROW(MulDiv64(kMin64, -1, 1), EMMArithmeticError);
    EXPECT_THROW(MulDiv64(kMax64, kMax64, 1), EMMArithmeticError);
}

} // namespace
