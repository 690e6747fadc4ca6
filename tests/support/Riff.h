#pragma once
// Builds RIFF files byte by byte for the wave tests: chunks with their real
// or a false declared size, and the usual format chunks.

#include "support/Pcm.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace riff {

inline std::string U16(uint16_t v) {
    return {char(v & 0xFF), char(v >> 8)};
}

inline std::string U32(uint32_t v) {
    return {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
}

// The little-endian 32-bit value at `at`.
inline uint32_t Le32(std::string_view b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | uint8_t(b[at + size_t(i)]);
    return v;
}

// The data of the first "data" chunk of a RIFF file, found by following the
// chunk sizes from the first chunk; nullopt when there is none. Data cut
// short by the end of the file is given as far as it goes.
inline std::optional<std::string> DataOf(std::string_view file) {
    for (size_t at = 12; at + 8 <= file.size();) {
        const uint32_t size = Le32(file, at + 4);
        if (file.compare(at, 4, "data") == 0)
            return std::string(file.substr(at + 8, size));
        at += 8 + size + (size & 1);
    }
    return std::nullopt;
}

// A chunk whose header declares `declared` bytes, followed by `data` as it
// stands (no pad).
inline std::string RawChunk(std::string_view id, uint32_t declared, std::string_view data) {
    return std::string(id) + U32(declared) + std::string(data);
}

inline std::string U64(uint64_t v) {
    return U32(uint32_t(v)) + U32(uint32_t(v >> 32));
}

// A well-formed chunk: its size, its data, a pad byte when the size is odd.
inline std::string Chunk(std::string_view id, std::string_view data) {
    std::string c = RawChunk(id, uint32_t(data.size()), data);
    if (data.size() % 2)
        c += '\0';
    return c;
}

// A RIFF file of form `form` holding `body`; its size is 4 + body unless
// `declared` says otherwise.
inline std::string Riff(std::string_view body, std::string_view form = "WAVE",
                        int64_t declared = -1) {
    const uint32_t size = declared >= 0 ? uint32_t(declared) : uint32_t(4 + body.size());
    return "RIFF" + U32(size) + std::string(form) + std::string(body);
}

// The 64-bit form of a RIFF file (`id` RF64 or BW64) holding `body`: the
// RIFF size field says 0xFFFFFFFF, a ds64 chunk first gives the RIFF size,
// `dataSize` (for a data chunk whose header says 0xFFFFFFFF) and `samples`.
inline std::string Riff64(std::string_view id, std::string_view body, uint64_t dataSize,
                          uint64_t samples = 0) {
    const std::string ds64 = U64(4 + 36 + body.size()) + U64(dataSize) + U64(samples) + U32(0);
    return std::string(id) + U32(0xFFFFFFFFu) + "WAVE" + RawChunk("ds64", 28, ds64) +
           std::string(body);
}

// The 16 bytes of a format chunk without extra size.
inline std::string Fmt16(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t avg,
                         uint16_t block, uint16_t bits) {
    return U16(tag) + U16(channels) + U32(rate) + U32(avg) + U16(block) + U16(bits);
}

// A format chunk's data with an extra size field and the extra bytes given.
inline std::string FmtEx(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t avg,
                         uint16_t block, uint16_t bits, uint16_t cbSize, std::string_view extra) {
    return Fmt16(tag, channels, rate, avg, block, bits) + U16(cbSize) + std::string(extra);
}

// The format chunk of linear PCM of that shape.
inline std::string PcmFmt(pcm::Rate rate, pcm::Channels channels, pcm::Bits bits) {
    const TWaveFormatEx f = Pcm(rate, channels, bits);
    return Chunk("fmt ", Fmt16(f.wFormatTag, f.nChannels, f.nSamplesPerSec, f.nAvgBytesPerSec,
                               f.nBlockAlign, f.wBitsPerSample));
}

// `n` data bytes counting up from 0 (mod 256), so a position shows in the
// bytes read there.
inline std::string Ramp(size_t n, size_t from = 0) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char((from + i) & 0xFF);
    return s;
}

// A complete PCM wave file holding `data`.
inline std::string PcmWave(pcm::Rate rate, pcm::Channels channels, pcm::Bits bits,
                           std::string_view data) {
    return Riff(PcmFmt(rate, channels, bits) + Chunk("data", data));
}

} // namespace riff
