#include "FrameHeader.h"

namespace zorive {

namespace {

// kbit/s by [MPEG 1 or not][layer - 1][index]
constexpr int kBitrates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};

constexpr int kSampleRates[3][3] = {
    {44100, 48000, 32000}, // MPEG 1
    {22050, 24000, 16000}, // MPEG 2
    {11025, 12000, 8000},  // MPEG 2.5
};

// Free-format frames may go up to this bit rate.
constexpr int kMaxFreeBitrate = 640000;

} // namespace

bool ParseFrameHeader(const uint8_t* p, FrameHeader* out) {
    const uint32_t h = ReadBE32(p);
    if ((h & 0xFFE00000u) != 0xFFE00000u)
        return false;
    const int versionBits = (h >> 19) & 3;
    const int layerBits = (h >> 17) & 3;
    const int bitrateIndex = (h >> 12) & 15;
    const int rateIndex = (h >> 10) & 3;
    // The emphasis is not looked at: a stream may mark frames with its
    // reserved value and still decode (a layer III compliance stream does).
    if (versionBits == 1 || layerBits == 0 || bitrateIndex == 15 || rateIndex == 3)
        return false;
    FrameHeader f;
    f.standard = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 3;
    f.layer = 4 - layerBits;
    f.bitrateIndex = bitrateIndex;
    f.bitrate = kBitrates[f.lsf() ? 1 : 0][f.layer - 1][bitrateIndex] * 1000;
    f.sampleRate = kSampleRates[f.standard - 1][rateIndex];
    f.padding = (h >> 9) & 1;
    f.mode = (h >> 6) & 3;
    f.crc = ((h >> 16) & 1) == 0;
    f.samplesPerFrame = f.layer == 1 ? 384 : (f.layer == 3 && f.lsf()) ? 576 : 1152;
    *out = f;
    return true;
}

int FrameHeader::sideInfoBytes() const {
    if (lsf())
        return mode == 3 ? 9 : 17;
    return mode == 3 ? 17 : 32;
}

int FrameHeader::lengthAt(int bitsPerSecond) const {
    if (layer == 1)
        return (12 * bitsPerSecond / sampleRate + padding) * 4;
    const int factor = (layer == 3 && lsf()) ? 72 : 144;
    return factor * bitsPerSecond / sampleRate + padding;
}

int FrameHeader::minLength() const {
    FrameHeader f = *this;
    f.padding = 0;
    return f.lengthAt(kBitrates[lsf() ? 1 : 0][layer - 1][1] * 1000);
}

int FrameHeader::maxLength() const {
    FrameHeader f = *this;
    f.padding = 1;
    return f.lengthAt(bitrate ? kBitrates[lsf() ? 1 : 0][layer - 1][14] * 1000 : kMaxFreeBitrate);
}

int FrameHeader::lengthIn(int freeLength) const {
    if (bitrate)
        return length();
    return freeLength ? freeLength + padding * (layer == 1 ? 4 : 1) : 0;
}

int FrameHeader::layer2Table(int bitsPerSecond) const {
    const int perChannel = bitsPerSecond / 1000 / channels();
    if ((sampleRate == 48000 && perChannel >= 56) || (perChannel >= 56 && perChannel <= 80))
        return 0; // 27 subbands
    if (sampleRate != 48000 && perChannel >= 96)
        return 1; // 30 subbands
    if (sampleRate != 32000 && perChannel <= 48)
        return 2; // 8 subbands
    return 3;     // 12 subbands
}

int FrameHeader::Layer2Bitrate(int index) {
    return index > 0 && index < 15 ? kBitrates[0][1][index] * 1000 : 0;
}

int Layer2FeedIndex(const FrameHeader& first, int freeLength) {
    if (first.layer != 2 || first.lsf() || first.bitrate || freeLength <= 0)
        return 0;
    FrameHeader h = first;
    h.padding = 0;
    // The rate the frames carry, from their unpadded length: a rate r makes
    // frames of 144 r / sample rate bytes, rounded down, so the rate lies
    // below (length + 1) sample rate / 144; within a thousandth of that, its
    // kbit/s per channel are what choose the table.
    const int free = int(int64_t(freeLength + 1) * first.sampleRate / 144);
    const int table = h.layer2Table(free);
    for (int index = 1; index < 15; ++index) {
        const int rate = FrameHeader::Layer2Bitrate(index);
        if (h.layer2Table(rate) == table && h.lengthAt(rate) >= freeLength)
            return index;
    }
    return 0;
}

} // namespace zorive
