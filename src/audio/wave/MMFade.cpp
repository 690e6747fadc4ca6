#include "audio/wave/MMFade.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

void TMMFadeList::Clear() {
    count_ = 0;
    points_.clear();
    points_.shrink_to_fit();
}

int TMMFadeList::Add(const TMMFadePoint& point) {
    const int capacity = Capacity();
    if (count_ == capacity) {
        // Grow by 4 while small, by 8 up to 8 points, by 16 beyond.
        const int delta = capacity > 8 ? 16 : (capacity > 4 ? 8 : 4);
        points_.resize(static_cast<size_t>(capacity + delta));
    }
    points_[static_cast<size_t>(count_)] = point;
    return count_++;
}

const TMMFadePoint& TMMFadeList::Points(int index) const {
    if (index < 0 || index >= count_)
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    return points_[static_cast<size_t>(index)];
}

void TMMFadeList::Sort() {
    // Shell sort with the gaps 1, 4, 13, 40, ...; each pass an insertion sort
    // that moves a point back only past greater positions, so equal
    // positions keep the order in which they were added.
    int gap = 1;
    while (gap <= count_ / 9)
        gap = 3 * gap + 1;
    for (; gap > 0; gap /= 3) {
        for (int i = gap; i < count_; ++i) {
            const TMMFadePoint p = points_[static_cast<size_t>(i)];
            int j = i;
            while (j >= gap && points_[static_cast<size_t>(j - gap)].Position > p.Position) {
                points_[static_cast<size_t>(j)] = points_[static_cast<size_t>(j - gap)];
                j -= gap;
            }
            points_[static_cast<size_t>(j)] = p;
        }
    }
}

int TMMFadeList::FindIndex(int64_t position) const {
    if (count_ == 0)
        return -1;
    if (position >= points_[static_cast<size_t>(count_ - 1)].Position)
        return count_;
    int lo = 0, hi = count_ - 1; // the answer lies in [lo, hi]
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (points_[static_cast<size_t>(mid)].Position > position)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

int32_t TMMFadeList::VolumeAt(int64_t position) const {
    int i = FindIndex(position);
    if (i <= 0)
        return 0;
    i = std::min(i, count_ - 1);
    if (i <= 0)
        return 0;
    const TMMFadePoint& a = points_[static_cast<size_t>(i - 1)];
    const TMMFadePoint& b = points_[static_cast<size_t>(i)];
    if (a.Position >= b.Position)
        return 0;
    // The product in 128 bits: positions are 64-bit.
    const __int128 rise = static_cast<__int128>(static_cast<int64_t>(b.Volume) - a.Volume) *
                          (static_cast<__int128>(position) - a.Position);
    const __int128 v = a.Volume + rise / (static_cast<__int128>(b.Position) - a.Position);
    // Beyond the last point the line may leave the range of a volume.
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

void TMMFadeList::Assign(TMMPersistent* Source) {
    const auto* from = dynamic_cast<const TMMFadeList*>(Source);
    if (!from) {
        TMMObject::Assign(Source);
        return;
    }
    if (from == this)
        return;
    const TMMFadeList& other = *from;
    Clear();
    for (int i = 0; i < other.count_; ++i) {
        TMMFadePoint p = other.points_[static_cast<size_t>(i)];
        p.Reserved = 0;
        Add(p);
    }
    CurIndex = other.CurIndex;
    CurPosition = other.CurPosition;
    CurLeftGain = other.CurLeftGain;
    CurRightGain = other.CurRightGain;
    Changed();
}

namespace {

constexpr int32_t kUnity = 16384;

// floor(v * g / 16384) for the products that occur (|v| < 2^15, |g| < 2^31).
inline int64_t Scale(int32_t v, int32_t g) {
    const int64_t p = static_cast<int64_t>(v) * g;
    return p >= 0 ? p / kUnity : -((-p + kUnity - 1) / kUnity);
}

// One channel of one piece: `frames` frames of stride `step` bytes starting
// at `p`, moving the gain from g0 towards g1 over `distance` frames. Returns
// the gain reached.
template <bool Eight>
int32_t RampChannel(uint8_t* p, int frames, int step, int32_t g0, int32_t g1, int64_t distance,
                    bool& clipped) {
    // A target closer than one frame: no frame lies before it, so the piece
    // holds no sample and the gain is the target's from here on.
    if (distance <= 0)
        return g1;
    if (g0 == kUnity && g1 == kUnity)
        return g0;
    if (g0 == 0 && g1 == 0) {
        for (int k = 0; k < frames; ++k, p += step) {
            if constexpr (Eight) {
                *p = 128;
            } else {
                p[0] = p[1] = 0;
            }
        }
        return 0;
    }
    int32_t g = g0;
    const int64_t delta = std::llabs(static_cast<int64_t>(g1) - g0);
    const int32_t s = g1 >= g0 ? 1 : -1;
    const int64_t span = distance;
    const int64_t q = delta / span;
    const int64_t r = delta % span;
    int64_t e = span / 2;
    for (int k = 0; k < frames; ++k, p += step) {
        if constexpr (Eight) {
            const int32_t v = static_cast<int32_t>(*p) - 128;
            const int64_t w = Scale(v, g);
            if (w < -128 || w > 127) {
                *p = v >= 0 ? 255 : 0;
                clipped = true;
            } else {
                *p = static_cast<uint8_t>(w + 128);
            }
        } else {
            const int16_t v = static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
            const int64_t w = Scale(v, g);
            int16_t out;
            if (w < -32768 || w > 32767) {
                out = v >= 0 ? 32767 : -32768;
                clipped = true;
            } else {
                out = static_cast<int16_t>(w);
            }
            const uint16_t u = static_cast<uint16_t>(out);
            p[0] = static_cast<uint8_t>(u & 0xFF);
            p[1] = static_cast<uint8_t>(u >> 8);
        }
        if (delta != 0) {
            g += static_cast<int32_t>(s * q);
            e -= r;
            if (e < 0) {
                e += span;
                g += s;
            }
        }
    }
    return g;
}

} // namespace

bool ApplyFades(const TWaveFormatEx* format, void* data, int32_t bytes, TMMFadeList& list) {
    if (!format || format->wFormatTag != WAVE_FORMAT_PCM || !data || bytes <= 0)
        return false;
    const bool eight = format->wBitsPerSample == 8;
    const int channels = format->nChannels >= 2 ? 2 : 1;
    const int sampleBytes = eight ? 1 : 2;
    const int frame = sampleBytes * (format->nChannels > 0 ? format->nChannels : 1);
    bool clipped = false;
    auto* p = static_cast<uint8_t*>(data);
    int32_t n = bytes;

    list.CurIndex = std::max(list.FindIndex(list.CurPosition) - 1, 0);
    while (n > 0 && list.CurIndex < list.Count()) {
        const TMMFadePoint& target = list.Points(list.CurIndex);
        const int64_t distance = static_cast<int64_t>(target.Position) - list.CurPosition;
        const int32_t m = static_cast<int32_t>(std::min<int64_t>(n, distance));
        if (m > 0) {
            const int frames = m / frame;
            const int64_t span = distance / frame;
            list.CurLeftGain = eight ? RampChannel<true>(p, frames, frame, list.CurLeftGain,
                                                         target.LeftGain, span, clipped)
                                     : RampChannel<false>(p, frames, frame, list.CurLeftGain,
                                                          target.LeftGain, span, clipped);
            if (channels == 2)
                list.CurRightGain =
                    eight ? RampChannel<true>(p + sampleBytes, frames, frame, list.CurRightGain,
                                              target.RightGain, span, clipped)
                          : RampChannel<false>(p + sampleBytes, frames, frame, list.CurRightGain,
                                               target.RightGain, span, clipped);
            p += m;
            n -= m;
            list.CurPosition += m;
        }
        if (list.CurPosition >= target.Position) {
            // At a point the gains are the point's: a ramp ends there anyway,
            // and two points at one position make a step (the silence after
            // the end of a file).
            if (list.CurPosition == target.Position) {
                list.CurLeftGain = target.LeftGain;
                if (channels == 2)
                    list.CurRightGain = target.RightGain;
            }
            ++list.CurIndex;
        }
    }
    return clipped;
}
