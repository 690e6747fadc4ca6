#pragma once
// The four-byte header of an MPEG audio frame (MPEG 1, 2 and 2.5, layers I
// to III) and what follows from it.

#include <cstdint>

namespace zorive {

struct FrameHeader {
    int standard = 0;        // 1 MPEG 1, 2 MPEG 2, 3 MPEG 2.5
    int layer = 0;           // 1 to 3
    int bitrateIndex = 0;    // 0 free format
    int bitrate = 0;         // bit/s; 0 for free format
    int sampleRate = 0;      // Hz
    int padding = 0;         // 0 or 1 slot
    int mode = 0;            // 0 stereo, 1 joint, 2 dual, 3 single channel
    bool crc = false;        // a 16-bit check follows the header
    int samplesPerFrame = 0; // 384, 576 or 1152

    bool lsf() const { return standard != 1; }
    int channels() const { return mode == 3 ? 1 : 2; }
    // Bytes of side information after the header (and its check) in layer III.
    int sideInfoBytes() const;
    // Bytes of the frame for a given bit rate (bit/s) with this header's padding.
    int lengthAt(int bitsPerSecond) const;
    // Bytes of the frame; 0 for free format, whose length the stream tells.
    int length() const { return bitrate ? lengthAt(bitrate) : 0; }
    // Bytes of the frame in a stream whose free-format frames are freeLength
    // bytes long without padding.
    int lengthIn(int freeLength) const;
    // Bytes of the shortest and the longest frame of this kind of stream.
    int minLength() const;
    int maxLength() const;
    // The bit allocation table of an MPEG 1 layer II frame at a bit rate
    // (bit/s): 0 to 3; the table depends on the bit rate per channel.
    int layer2Table(int bitsPerSecond) const;
    // The bit rate (bit/s) of an MPEG 1 layer II bit rate index.
    static int Layer2Bitrate(int index);
};

// A free-format MPEG 1 layer II stream names no bit rate, and libmpg123
// picks the allocation table of a rate it does not know: it must be handed
// frames whose header names a rate of the right table. The bit rate index to
// write into each frame's header (padded when the frame needs the byte; the
// frame's bytes filled up to that length with zeros, which a layer II
// decoder reads as ancillary data), or 0 where none holds the frames: then
// the stream cannot be decoded.
int Layer2FeedIndex(const FrameHeader& first, int freeLength);

// Parses the header in the first four bytes of `p` (big-endian).
bool ParseFrameHeader(const uint8_t* p, FrameHeader* out);

inline uint32_t ReadBE32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint32_t ReadLE32(const uint8_t* p) {
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}
inline uint64_t ReadLE64(const uint8_t* p) {
    return uint64_t(ReadLE32(p + 4)) << 32 | ReadLE32(p);
}
inline uint16_t ReadLE16(const uint8_t* p) {
    return uint16_t(p[1] << 8 | p[0]);
}

// The bits that stay the same in every frame of one stream: sync, standard,
// layer and sample rate; and whether the bit rate is free.
constexpr uint32_t kStreamBits = 0xFFFE0C00u;
inline bool SameStream(const uint8_t* a, const uint8_t* b) {
    const uint32_t x = ReadBE32(a), y = ReadBE32(b);
    return (x & kStreamBits) == (y & kStreamBits) && ((x & 0xF000u) == 0) == ((y & 0xF000u) == 0);
}

} // namespace zorive
