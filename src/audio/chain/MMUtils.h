#pragma once
// Shared arithmetic of the audio components: multiply-divide with a fixed
// rounding. Both compute the product exactly before dividing, so no
// intermediate overflow can change the result.
//
// A zero divisor, or a quotient that does not fit the result type, is an
// error, never a value: the helpers throw EMMArithmeticError and the
// operation that called them fails.
//
// Thread: pure functions, callable from any thread.

#include <cstdint>
#include <stdexcept>
#include <string>

class EMMArithmeticError : public std::runtime_error {
public:
    explicit EMMArithmeticError(const std::string& Msg) : std::runtime_error(Msg) {}
};

// a * b / c, the product exact in 64 bits, rounded half away from zero:
// q + (2 * r) / c with q, r the truncated quotient and remainder.
// MulDivRound(7, 1, 2) = 4, MulDivRound(-5, 1, 2) = -3.
int32_t MulDivRound(int32_t a, int32_t b, int32_t c);

// MulDivRound in 64 bits: the product exact in 128 bits, the same rounding
// (half away from zero); the quotient must fit a signed 64-bit integer.
int64_t MulDivRound64(int64_t a, int64_t b, int64_t c);

// a * b / c, the product exact in 128 bits, rounded to the nearest integer
// with ties to even: MulDiv64(5, 1, 2) = 2, MulDiv64(7, 1, 2) = 4.
int64_t MulDiv64(int64_t a, int64_t b, int64_t c);
