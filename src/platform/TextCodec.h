#pragma once
// Text helpers shared by the file formats of the platform layer: UTF-8
// validation, the Greek code page 1253, and comparing names without letter case.
//
// Thread: any; no state.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The length of the well-formed UTF-8 sequence at `i`, or 0 when the byte
// there begins none (a stray continuation byte, an overlong form, a
// surrogate, a code point past U+10FFFF, a cut sequence); its code point in
// `code`.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i, char32_t* code = nullptr);

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

// Code page 1253 to UTF-8; the bytes that the code page leaves undefined become U+FFFD.
std::string Cp1253ToUtf8(std::string_view bytes);

// `text` (UTF-8) with the capitals of ASCII, Latin-1 and Greek made small (and
// final sigma made plain), for comparing names without letter case. Other
// characters, and bytes that are not UTF-8, stay as they are.
std::string FoldCase(std::string_view text);

// `s` without the blanks (spaces, tabs, carriage returns) around it.
std::string_view TrimBlanks(std::string_view s);

// The value of a hexadecimal digit, or -1.
int HexDigit(char c);

// The first `count` code points of a UTF-8 text (a byte that is not UTF-8
// counts as one).
std::string_view FirstCodePoints(std::string_view text, std::size_t count);

} // namespace platform
