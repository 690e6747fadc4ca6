/*
 * Multiplies in a type twice as wide as the arguments, divides with truncation, then corrects the
 * quotient from the remainder. The functions differ in width and in ties: the MulDivRound pair
 * moves a tie away from zero, MulDiv64 to the even neighbour. The divisor is tested before the
 * division and the range before the narrowing cast, and either failure throws.
 */
#include "audio/chain/MMUtils.h"

#include <limits>

namespace {

[[noreturn]] void DivisionByZero() {
    throw EMMArithmeticError("Division by zero");
}
[[noreturn]] void Overflow() {
    throw EMMArithmeticError("Arithmetic overflow");
}

} // namespace

int32_t MulDivRound(int32_t a, int32_t b, int32_t c) {
    if (c == 0)
        DivisionByZero();
    const int64_t p = int64_t(a) * int64_t(b); // exact: |a * b| <= 2^62
    const int64_t q = p / c;
    const int64_t r = p - q * c;
    // For -5 * 1 / 2, q is -2 and r is -1, so the second term adds -1 and gives -3.
    const int64_t result = q + (2 * r) / c; // |2r| < 2|c| <= 2^32
    if (result < std::numeric_limits<int32_t>::min() ||
        result > std::numeric_limits<int32_t>::max())
        Overflow();
    return int32_t(result);
}

int64_t MulDivRound64(int64_t a, int64_t b, int64_t c) {
    if (c == 0)
        DivisionByZero();
    using i128 = __int128;
    const i128 p = i128(a) * i128(b); // exact: |a * b| <= 2^126
    const i128 q = p / c;
    const i128 r = p - q * i128(c);
    const i128 result = q + (2 * r) / c; // |2r| < 2|c|
    if (result < std::numeric_limits<int64_t>::min() ||
        result > std::numeric_limits<int64_t>::max())
        Overflow();
    return int64_t(result);
}

int64_t MulDiv64(int64_t a, int64_t b, int64_t c) {
    if (c == 0)
        DivisionByZero();
    using i128 = __int128;
    const i128 p = i128(a) * i128(b); // exact: |a * b| <= 2^126
    i128 q = p / c;                   // truncated toward zero
    const i128 r = p - q * i128(c);
    if (r != 0) {
        const i128 twiceRemainder = r < 0 ? -2 * r : 2 * r;
        const i128 divisor = c < 0 ? -i128(c) : i128(c);
        // The exact quotient lies beyond q, away from zero, in the direction
        // of the quotient's sign.
        const int direction = ((p < 0) != (c < 0)) ? -1 : 1;
        // For -7 * 1 / 2, q is -3 and the doubled remainder 2 equals the divisor; q is odd, so it
        // moves to -4.
        if (twiceRemainder > divisor || (twiceRemainder == divisor && (q & 1) != 0))
            q += direction;
    }
    if (q < i128(std::numeric_limits<int64_t>::min()) ||
        q > i128(std::numeric_limits<int64_t>::max()))
        Overflow();
    return int64_t(q);
}
