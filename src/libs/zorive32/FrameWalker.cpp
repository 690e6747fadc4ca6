/*
 * Finds MPEG audio frames by their headers and steps through them. A candidate header counts only
 * when further headers of the same stream follow at the distances the frame lengths predict, which
 * keeps stray sync bytes in junk from being taken for frames. The walker steps by a table of
 * lengths made once from the reference header, and falls back to that search when the expected
 * header is not there. The index is separate: its user feeds it offsets in frame order and later
 * asks where to resume a walk.
 */
#include "FrameWalker.h"

#include <algorithm>
#include <cstring>

namespace zorive {

namespace {

constexpr size_t kIndexEntries = 4096; // entries kept, about
constexpr size_t kCheckBlock = 128u << 10;
constexpr size_t kCheckMargin = 32u << 10;

// The unpadded length of the free-format frame at p: the distance to the next
// header of the same stream.
int FreeLength(FileWindow& w, uint64_t p, const FrameHeader& h, uint64_t hi) {
    // Enough for the longest frame and the header after it, cut at hi; under 8 bytes there is no
    // room for two headers.
    const size_t want = std::min<uint64_t>(h.maxLength() + 4, hi - p);
    const uint8_t* b = nullptr;
    if (want < 8 || !Has(w, p, want, &b))
        return 0;
    uint8_t head[4];
    std::memcpy(head, b, 4);
    for (size_t d = 4 + h.sideInfoBytes(); d + 4 <= want; ++d) {
        FrameHeader next;
        // The distance includes this frame's padding, so that is taken off: 4 bytes in layer I, 1
        // in the others.
        if (b[d] == 0xFF && SameStream(head, b + d) && ParseFrameHeader(b + d, &next) &&
            next.bitrateIndex == 0)
            return int(d) - h.padding * (h.layer == 1 ? 4 : 1);
    }
    return 0;
}

bool RunAt(FileWindow& w, uint64_t p, uint64_t hi, const uint8_t* ref, int freeLength, int need,
           int enoughAtEnd, Run* run) {
    const uint8_t* b = nullptr;
    if (p + 4 > hi || !Has(w, p, 4, &b))
        return false;
    FrameHeader h;
    if (!ParseFrameHeader(b, &h) || (ref && !SameStream(ref, b)))
        return false;
    uint8_t head[4];
    std::memcpy(head, b, 4);
    // A failed search leaves 0, which makes the length 0 and rejects the candidate below.
    if (h.bitrateIndex == 0 && !freeLength)
        freeLength = FreeLength(w, p, h, hi);
    const int len = h.lengthIn(freeLength);
    if (len <= 4 || p + uint64_t(len) > hi)
        return false;
    run->header = h;
    run->length = len;
    run->freeLength = freeLength;
    int count = 1;
    uint64_t q = p + uint64_t(len);
    while (count < need) {
        // The data ends before the run is long enough, here or inside the next frame. That passes
        // only when the caller accepts fewer frames at the end.
        if (q + 4 > hi)
            return count >= enoughAtEnd;
        FrameHeader next;
        if (!Has(w, q, 4, &b) || !ParseFrameHeader(b, &next) || !SameStream(head, b))
            return false;
        const int nextLen = next.lengthIn(freeLength);
        if (nextLen <= 4)
            return false;
        if (q + uint64_t(nextLen) > hi)
            return count >= enoughAtEnd;
        q += uint64_t(nextLen);
        ++count;
    }
    return true;
}

} // namespace

bool Has(FileWindow& w, uint64_t offset, size_t n, const uint8_t** p) {
    size_t got = 0;
    *p = w.at(offset, n, &got);
    return got >= n;
}

bool FindRun(FileWindow& scan, FileWindow& check, uint64_t from, uint64_t limit, uint64_t hi,
             const uint8_t* ref, int freeLength, int need, uint64_t start, uint64_t* at, Run* run) {
    uint64_t p = from;
    while (p < limit && p + 4 <= hi) {
        size_t got = 0;
        const uint8_t* b = scan.at(p, 4, &got);
        if (got < 4)
            return false;
        // Only positions with a whole header in the window are searched: with 10 bytes at hand,
        // the first 7. This also keeps ff[1] inside the window.
        const size_t span = std::min<uint64_t>(got - 3, limit - p);
        const auto* ff = static_cast<const uint8_t*>(std::memchr(b, 0xFF, span));
        if (!ff) {
            p += span;
            continue;
        }
        p += uint64_t(ff - b);
        if ((ff[1] & 0xE0) == 0xE0 &&
            RunAt(check, p, hi, ref, freeLength, need, p == start ? 1 : need, run)) {
            *at = p;
            return true;
        }
        ++p;
    }
    return false;
}

void FrameIndex::learn(int64_t frame, uint64_t offset) {
    if (frame != known_)
        return;
    // Counted even when no entry is stored, so frames walked again after a seek are ignored above.
    ++known_;
    if (frame != nextEntry_)
        return;
    entries_.push_back(offset);
    // At 8192 entries of step 1, frames 0, 2, 4 and so on remain as 4096 entries of step 2, and
    // the next one stored is frame 8192.
    if (entries_.size() >= 2 * kIndexEntries) {
        // Keep every second entry: twice the step, half the entries.
        for (size_t i = 0; i < entries_.size() / 2; ++i)
            entries_[i] = entries_[2 * i];
        entries_.resize(entries_.size() / 2);
        step_ *= 2;
    }
    nextEntry_ = int64_t(entries_.size()) * step_;
}

bool FrameIndex::before(int64_t frame, int64_t* at, uint64_t* offset) const {
    if (entries_.empty())
        return false;
    // A frame past the last entry gets the last entry, and the caller walks on from there.
    const size_t i = std::min(size_t(std::max<int64_t>(frame, 0) / step_), entries_.size() - 1);
    *at = int64_t(i) * step_;
    *offset = entries_[i];
    return true;
}

FrameWalker::FrameWalker(const SourceFile& file, uint64_t end, const uint8_t (&ref)[4],
                         int freeLength, size_t block)
    : walk_(file, block), check_(file, kCheckBlock, kCheckMargin), end_(end),
      fixed_(ReadBE32(ref) & kStreamBits), freeLength_(freeLength) {
    std::memcpy(ref_, ref, sizeof ref_);
    // The header of every frame the stream can have, parsed once.
    for (int i = 0; i < 32; ++i) {
        // Bit rate index and padding are replaced, the rest stays as in ref. For i = 19 that is
        // index 9 with padding: in MPEG 1 layer III at 44100 Hz, 128 kbit/s and 418 bytes.
        const uint32_t word =
            (ReadBE32(ref) & ~0xF200u) | uint32_t(i >> 1) << 12 | uint32_t(i & 1) << 9;
        const uint8_t bytes[4] = {uint8_t(word >> 24), uint8_t(word >> 16), uint8_t(word >> 8),
                                  uint8_t(word)};
        FrameHeader h;
        lengths_[i] =
            ParseFrameHeader(bytes, &h) && SameStream(ref, bytes) ? h.lengthIn(freeLength) : 0;
    }
}

bool FrameWalker::next(uint64_t* offset, int* length, const uint8_t** bytes) {
    while (pos_ + 4 <= end_) {
        const uint8_t* b = nullptr;
        if (!Has(walk_, pos_, 4, &b))
            return false;
        const uint32_t word = ReadBE32(b);
        if ((word & kStreamBits) == fixed_) {
            const int len = lengths_[(word >> 12 & 15) << 1 | (word >> 9 & 1)];
            if (len > 4) {
                // The position stays put, so further calls end here too.
                if (pos_ + uint64_t(len) > end_)
                    return false; // the last frame is cut short
                if (bytes) {
                    if (!Has(walk_, pos_, size_t(len), &b))
                        return false;
                    *bytes = b;
                }
                *offset = pos_;
                *length = len;
                pos_ += uint64_t(len);
                return true;
            }
        }
        // Lost: the stream goes on at the next run of its frames, if any.
        uint64_t at = 0;
        Run run;
        // Two frames in a row are asked for. The search starts past offset 0, so the start of 0
        // never lets a single frame pass.
        if (!FindRun(walk_, check_, pos_ + 1, end_, end_, ref_, freeLength_, 2, 0, &at, &run)) {
            pos_ = end_;
            return false;
        }
        // The loop reads the header found here again and returns it by the usual path.
        pos_ = at;
    }
    return false;
}

} // namespace zorive
