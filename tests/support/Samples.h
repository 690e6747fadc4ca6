#pragma once
// 16-bit little-endian PCM as samples, and samples as its bytes.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

inline std::vector<int16_t> Samples16(const void* bytes, size_t size) {
    const auto* b = static_cast<const uint8_t*>(bytes);
    std::vector<int16_t> s(size / 2);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = int16_t(b[2 * i] | b[2 * i + 1] << 8);
    return s;
}

inline std::vector<int16_t> Samples16(std::string_view bytes) {
    return Samples16(bytes.data(), bytes.size());
}

inline std::vector<int16_t> Samples16(const std::vector<uint8_t>& bytes) {
    return Samples16(bytes.data(), bytes.size());
}

// The bytes of `samples`, as a std::string or a std::vector<uint8_t>.
template <class Bytes = std::string>
Bytes Bytes16(const std::vector<int16_t>& samples) {
    Bytes b(samples.size() * 2, 0);
    for (size_t i = 0; i < samples.size(); ++i) {
        b[2 * i] = typename Bytes::value_type(uint16_t(samples[i]) & 0xFF);
        b[2 * i + 1] = typename Bytes::value_type(uint16_t(samples[i]) >> 8);
    }
    return b;
}
