#include "StreamLayout.h"

#include "abi/WaveTypes.h"
#include "abi/zorive32.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <mutex>

namespace zorive {

namespace {

constexpr uint64_t kMaxJunk = 1u << 20; // junk before the first frame that is looked through
constexpr int kMaxTags = 16;            // tags in a row at either end
// Frames whose headers must chain up, each where the one before ends, before
// bytes are believed to be a stream: a lone header is easily found in PCM
// data or text, four in a row of one stream hardly ever.
constexpr int kChainedFrames = 4;
constexpr int kMaxChunks = 4096;        // chunks of a RIFF file looked at
constexpr size_t kWalkBlock = 1u << 20; // reads of the frame walk
constexpr size_t kCheckBlock = 128u << 10;
constexpr size_t kCheckMargin = 32u << 10;
constexpr size_t kSpotBlock = 64u << 10;     // reads at each spot where frames are sampled
constexpr uint64_t kCountedBytes = 1u << 20; // a stream this small is counted to check a header

bool Tag(const uint8_t* p, const char* tag) {
    return std::memcmp(p, tag, std::strlen(tag)) == 0;
}

// An ID3v2 header at p: the whole tag's size, else 0.
uint64_t Id3v2Size(const uint8_t* p, bool footer) {
    if (!Tag(p, footer ? "3DI" : "ID3") || p[3] == 0xFF || p[4] == 0xFF ||
        ((p[6] | p[7] | p[8] | p[9]) & 0x80) != 0)
        return 0;
    const uint64_t body = uint64_t(p[6]) << 21 | uint64_t(p[7]) << 14 | uint64_t(p[8]) << 7 | p[9];
    return 10 + body + ((footer || (p[5] & 0x10)) ? 10 : 0);
}

// An APE tag's header or footer at p: the whole tag's size, else 0.
uint64_t ApeSize(const uint8_t* p) {
    if (!Tag(p, "APETAGEX"))
        return 0;
    const uint64_t size = ReadLE32(p + 12); // items and footer
    if (size < 32)
        return 0;
    return size + ((ReadLE32(p + 20) & 0x80000000u) ? 32 : 0);
}

uint64_t SkipLeadingTags(FileWindow& w, uint64_t lo, uint64_t hi) {
    for (int i = 0; i < kMaxTags; ++i) {
        const uint8_t* p = nullptr;
        uint64_t size = 0;
        if (hi - lo >= 10 && Has(w, lo, 10, &p))
            size = Id3v2Size(p, false);
        if (!size && hi - lo >= 32 && Has(w, lo, 32, &p))
            size = ApeSize(p);
        // A tag that claims more than there is may be damaged: junk skipping
        // then finds the frames inside it, if any.
        if (!size || size > hi - lo)
            break;
        lo += size;
    }
    return lo;
}

uint64_t CutTrailingTags(FileWindow& w, uint64_t lo, uint64_t hi) {
    for (int i = 0; i < kMaxTags; ++i) {
        const uint64_t len = hi - lo;
        const uint8_t* p = nullptr;
        uint64_t size = 0;
        if (len >= 128 && Has(w, hi - 128, 3, &p) && Tag(p, "TAG")) {
            size = 128;
            if (len >= 128 + 227 && Has(w, hi - 128 - 227, 4, &p) && Tag(p, "TAG+"))
                size += 227;
        } else if (len >= 32 && Has(w, hi - 32, 32, &p) && ApeSize(p)) {
            size = ApeSize(p);
        } else if (len >= 15 && Has(w, hi - 15, 15, &p) && Tag(p + 6, "LYRICS200") &&
                   std::all_of(p, p + 6, [](uint8_t c) { return c >= '0' && c <= '9'; })) {
            size = 15;
            for (int d = 0; d < 6; ++d)
                size += uint64_t(p[d] - '0') * (d == 0   ? 100000
                                                : d == 1 ? 10000
                                                : d == 2 ? 1000
                                                : d == 3 ? 100
                                                : d == 4 ? 10
                                                         : 1);
        } else if (len >= 20 && Has(w, hi - 9, 9, &p) && Tag(p, "LYRICSEND")) {
            // Lyrics3 version 1: at most 5100 bytes after its begin mark.
            const uint64_t span = std::min<uint64_t>(len, 5100 + 11 + 9);
            if (Has(w, hi - span, span, &p)) {
                for (uint64_t at = 0; at + 11 <= span - 9; ++at) {
                    if (Tag(p + at, "LYRICSBEGIN")) {
                        size = span - at;
                        break;
                    }
                }
            }
        } else if (len >= 10 && Has(w, hi - 10, 10, &p)) {
            size = Id3v2Size(p, true);
        }
        if (!size || size > len)
            break;
        hi -= size;
    }
    return hi;
}

// The wave files a decoder may be handed: RIFF, and its 64-bit forms RF64
// and BW64, of form WAVE; RIFX is the big-endian RIFF, never MPEG audio here.
enum class Container { None, Riff, BigEndian };

Container WaveContainer(FileWindow& w, uint64_t lo, uint64_t hi) {
    const uint8_t* b = nullptr;
    if (hi - lo < 12 || !Has(w, lo, 12, &b) || !Tag(b + 8, "WAVE"))
        return Container::None;
    if (Tag(b, "RIFF") || Tag(b, "RF64") || Tag(b, "BW64"))
        return Container::Riff;
    return Tag(b, "RIFX") ? Container::BigEndian : Container::None;
}

// The data chunk of the wave file at lo when its format tag is MPEG audio.
// A data chunk that claims more than the file holds, or a size a writer
// never filled in (0 or 0xFFFFFFFF), reaches to the end of the file; the
// ds64 chunk of RF64 and BW64 gives the 64-bit size.
int32_t WaveData(FileWindow& w, uint64_t lo, uint64_t hi, uint64_t* begin, uint64_t* end) {
    int tag = -1;
    bool data = false;
    uint64_t ds64Data = 0;
    const uint8_t* b = nullptr;
    uint64_t pos = lo + 12;
    for (int n = 0; n < kMaxChunks && pos + 8 <= hi && Has(w, pos, 8, &b); ++n) {
        const uint64_t size = ReadLE32(b + 4);
        const uint64_t body = pos + 8;
        if (Tag(b, "ds64") && n == 0 && size >= 16 && body + 16 <= hi) {
            if (!Has(w, body, 16, &b))
                break;
            ds64Data = ReadLE64(b + 8);
        } else if (Tag(b, "fmt ") && size >= 2 && body + 2 <= hi && tag < 0) {
            if (!Has(w, body, 2, &b))
                break;
            tag = ReadLE16(b);
        } else if (Tag(b, "data") && !data) {
            data = true;
            uint64_t length = size;
            if (size == 0xFFFFFFFFu && ds64Data)
                length = ds64Data;
            else if (size == 0 || size == 0xFFFFFFFFu)
                length = hi - body;
            *begin = body;
            *end = body + std::min(length, hi - body);
        }
        if (data && tag >= 0)
            break;
        pos = body + size + (size & 1);
    }
    if (tag != WAVE_FORMAT_MPEG && tag != WAVE_FORMAT_MPEGLAYER3)
        return ZORIVE_ERR_WAVE_NOT_MPEG;
    return data ? ZORIVE_OK : ZORIVE_ERR_NO_MPEG_AUDIO;
}

struct InfoFrame {
    bool vbr = false;
    int64_t frames = -1; // absent
    int64_t bytes = -1;  // absent
};

// A Xing, Info or VBRI header in the frame at p.
bool ReadInfoFrame(FileWindow& w, uint64_t p, const Run& run, InfoFrame* out) {
    const uint8_t* b = nullptr;
    const size_t len = size_t(run.length);
    if (!Has(w, p, len, &b))
        return false;
    const size_t side = 4 + size_t(run.header.sideInfoBytes());
    for (const size_t at : {side + (run.header.crc ? 2 : 0), side}) {
        if (at + 8 > len || !(Tag(b + at, "Xing") || Tag(b + at, "Info")))
            continue;
        out->vbr = Tag(b + at, "Xing");
        const uint32_t flags = ReadBE32(b + at + 4);
        size_t field = at + 8;
        if (flags & 1) {
            if (field + 4 > len)
                return true;
            out->frames = ReadBE32(b + field);
            field += 4;
        }
        if ((flags & 2) && field + 4 <= len)
            out->bytes = ReadBE32(b + field);
        return true;
    }
    const size_t vbri = 4 + 32;
    if (vbri + 18 <= len && Tag(b + vbri, "VBRI")) {
        out->vbr = true;
        out->bytes = ReadBE32(b + vbri + 10);
        out->frames = ReadBE32(b + vbri + 14);
        return true;
    }
    return false;
}

// The frames the stream holds: counted in a small stream, else estimated
// from runs of frames at spots spread evenly over its bytes (the mean of
// their frames per byte, times the bytes). *exact tells which; *constant
// whether every frame met has one bit rate.
double EstimatedFrames(const SourceFile& file, const StreamLayout& s, bool* exact, bool* constant) {
    constexpr int kSpots = 32;
    constexpr int kFramesPerSpot = 16;
    const uint64_t audio = s.end - s.begin;
    *exact = audio <= kCountedBytes;
    FrameWalker walker(file, s.end, s.ref, s.freeLength, kSpotBlock);
    double density = 0;
    int spots = 0;
    int bitrateIndex = -1;
    *constant = true;
    for (int k = 0; k < (*exact ? 1 : kSpots); ++k) {
        walker.seek(s.begin + audio * uint64_t(k) / kSpots);
        uint64_t at = 0, from = 0, to = 0;
        int length = 0;
        int64_t n = 0;
        const uint8_t* b = nullptr;
        while ((*exact || n < kFramesPerSpot) && walker.next(&at, &length, &b)) {
            if (n++ == 0)
                from = at;
            to = at + uint64_t(length);
            const int index = b[2] >> 4;
            if (bitrateIndex >= 0 && index != bitrateIndex)
                *constant = false;
            bitrateIndex = index;
        }
        if (*exact)
            return double(n);
        if (n > 0) {
            density += double(n) / double(to - from);
            ++spots;
        }
    }
    return spots ? density / spots * double(audio) : 0.0;
}

// Whether the counts of an info frame at infoAt agree with the file: the
// stream's byte count, when given, is the stream's size, and the frame count
// is the frames of a small stream, or what the frames met at spots over a
// larger one make of its size (within 2 % at a constant bit rate, 5 % when
// it varies; a stream whose bit rate swings more is counted).
bool Believable(const SourceFile& file, const InfoFrame& info, uint64_t infoAt,
                const StreamLayout& s) {
    if (info.frames <= 0 || s.end <= s.begin)
        return false;
    const FrameHeader& h = s.first;
    if (info.bytes >= 0) {
        // The stream holds the bytes it claims, and no more than a frame over.
        const uint64_t stream = s.end - infoAt;
        if (uint64_t(info.bytes) > stream ||
            stream - uint64_t(info.bytes) > uint64_t(h.maxLength()))
            return false;
    }
    bool exact = false, constant = true;
    const double estimate = EstimatedFrames(file, s, &exact, &constant);
    if (exact)
        return double(info.frames) == estimate;
    if (estimate <= 0)
        return false;
    const double ratio = double(info.frames) / estimate;
    const double slack = constant ? 0.02 : 0.05;
    return ratio >= 1 - slack && ratio <= 1 + slack;
}

} // namespace

int64_t StreamLayout::meanBitrate() const {
    if (!vbr && first.bitrate)
        return first.bitrate;
    if (frames <= 0 || !first.sampleRate)
        return 0;
    const int64_t samples = frames * first.samplesPerFrame;
    return (int64_t(audioBytes) * 8 * first.sampleRate + samples / 2) / samples;
}

int64_t StreamLayout::timeMs() const {
    if (!first.sampleRate)
        return 0;
    return (frames * first.samplesPerFrame * 1000 + first.sampleRate / 2) / first.sampleRate;
}

double StreamLayout::frameTimeMs() const {
    return first.sampleRate ? first.samplesPerFrame * 1000.0 / first.sampleRate : 0.0;
}

int32_t FindStream(const SourceFile& file, const LayoutOptions& options, StreamLayout* out) {
    StreamLayout s;
    uint64_t lo = std::min(options.offset, file.size());
    uint64_t hi = file.size();
    FileWindow scan(file, kWalkBlock);
    FileWindow check(file, kCheckBlock, kCheckMargin);
    const uint8_t* b = nullptr;

    switch (WaveContainer(scan, lo, hi)) {
    case Container::None:
        break;
    case Container::BigEndian:
        return ZORIVE_ERR_WAVE_NOT_MPEG;
    case Container::Riff: {
        uint64_t dataBegin = 0, dataEnd = 0;
        const int32_t found = WaveData(check, lo, hi, &dataBegin, &dataEnd);
        if (scan.failed() || check.failed())
            return ZORIVE_ERR_READ;
        if (found != ZORIVE_OK)
            return found;
        lo = dataBegin;
        hi = dataEnd;
        s.riff = true;
        break;
    }
    }

    hi -= std::min(options.trailing, hi - lo);
    lo = SkipLeadingTags(scan, lo, hi);
    hi = CutTrailingTags(scan, lo, hi);

    uint64_t at = 0;
    Run run;
    if (!FindRun(scan, check, lo, std::min(hi, lo + kMaxJunk), hi, nullptr, 0, kChainedFrames, lo,
                 &at, &run))
        return scan.failed() || check.failed() ? ZORIVE_ERR_READ : ZORIVE_ERR_NO_MPEG_AUDIO;

    s.begin = at;
    s.end = hi;
    s.first = run.header;
    s.freeLength = run.freeLength;
    if (s.first.layer == 2 && !s.first.lsf() && s.freeLength) {
        s.feedIndex = Layer2FeedIndex(s.first, s.freeLength);
        if (!s.feedIndex)
            return ZORIVE_ERR_DECODER; // no header of a known rate holds its frames
    }
    if (!Has(check, at, 4, &b))
        return ZORIVE_ERR_READ;
    std::memcpy(s.ref, b, 4);
    InfoFrame info;
    if (ReadInfoFrame(check, at, run, &info)) {
        // The info frame is not audio: the stream starts after it.
        s.begin = at + uint64_t(run.length);
        FrameHeader h;
        const bool audioFollows = s.begin + 4 <= hi && Has(check, s.begin, 4, &b) &&
                                  ParseFrameHeader(b, &h) && SameStream(s.ref, b);
        if (audioFollows)
            s.first = h;
        if (audioFollows && !options.exact && Believable(file, info, at, s)) {
            s.frames = info.frames;
            s.fromHeader = true;
            s.vbr = info.vbr;
            s.audioBytes = s.end - s.begin;
            *out = std::move(s);
            return ZORIVE_OK;
        }
    }
    const int32_t counted = CountFrames(file, options.progress, &s);
    if (counted != ZORIVE_OK)
        return counted;
    if (s.frames <= 0)
        return ZORIVE_ERR_NO_MPEG_AUDIO;
    *out = std::move(s);
    return ZORIVE_OK;
}

int32_t FindStreamCached(const SourceFile& file, const LayoutOptions& options, StreamLayout* out) {
    constexpr size_t kEnds = 4096;
    // The same file, size and times, and the same bytes at either end: file
    // times move in steps of some milliseconds, so they alone do not tell a
    // file rewritten at once from the one before.
    uint64_t print = 0xcbf29ce484222325u;
    for (const uint64_t at : {uint64_t(0), file.size() > kEnds ? file.size() - kEnds : 0}) {
        uint8_t bytes[kEnds];
        const int64_t n = file.readAt(bytes, sizeof bytes, at);
        if (n < 0)
            return ZORIVE_ERR_READ;
        for (int64_t i = 0; i < n; ++i)
            print = (print ^ bytes[i]) * 0x100000001b3u;
    }
    struct Entry {
        FileIdentity file;
        uint64_t print;
        uint64_t offset, trailing;
        bool exact;
        StreamLayout layout;
    };
    constexpr size_t kEntries = 4;
    static std::mutex mutex;
    static std::list<Entry> cache; // freed with the library when it is unloaded
    std::list<Entry>* const entries = &cache;
    auto same = [&](const Entry& e) {
        return e.file == file.identity() && e.print == print && e.offset == options.offset &&
               e.trailing == options.trailing && e.exact == options.exact;
    };
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = entries->begin(); it != entries->end(); ++it) {
            if (same(*it)) {
                entries->splice(entries->begin(), *entries, it);
                *out = it->layout;
                return ZORIVE_OK;
            }
        }
    }
    const int32_t result = FindStream(file, options, out);
    if (result != ZORIVE_OK)
        return result;
    std::lock_guard<std::mutex> lock(mutex);
    entries->push_front(
        {file.identity(), print, options.offset, options.trailing, options.exact, *out});
    if (entries->size() > kEntries)
        entries->pop_back();
    return ZORIVE_OK;
}

int32_t CountFrames(const SourceFile& file, const std::function<void(int)>& progress,
                    StreamLayout* s) {
    FrameWalker walker(file, s->end, s->ref, s->freeLength, kWalkBlock);
    walker.seek(s->begin);
    FrameIndex index;
    FrameHeader first;
    uint64_t firstAt = s->begin, last = s->begin, bytes = 0;
    int64_t frames = 0;
    bool vbr = false;
    int lastPercent = -1;
    const uint64_t span = s->end > s->begin ? s->end - s->begin : 1;

    uint64_t at = 0;
    int length = 0;
    int firstLength = 0;
    while (walker.next(&at, &length, nullptr)) {
        if (frames == 0) {
            firstAt = at;
            firstLength = length;
        } else if (length > firstLength + 4 || length < firstLength - 4) {
            vbr = true; // more than padding apart: another bit rate
        }
        index.learn(frames, at);
        ++frames;
        bytes += uint64_t(length);
        last = at + uint64_t(length);
        if (progress) {
            const int percent = int((last - s->begin) * 100 / span);
            if (percent != lastPercent)
                progress(lastPercent = percent);
        }
    }
    if (walker.failed())
        return ZORIVE_ERR_READ;
    if (progress && lastPercent != 100)
        progress(100);
    if (frames > 0) {
        // Junk ahead of the first frame counted is not part of the stream.
        const uint8_t* b = nullptr;
        FileWindow head(file, 16u << 10);
        if (!Has(head, firstAt, 4, &b) || !ParseFrameHeader(b, &first))
            return ZORIVE_ERR_READ;
        s->begin = firstAt;
        s->first = first;
    }
    s->end = last;
    s->frames = frames;
    s->audioBytes = bytes;
    s->vbr = vbr;
    s->fromHeader = false;
    s->index = std::move(index);
    return ZORIVE_OK;
}

} // namespace zorive
