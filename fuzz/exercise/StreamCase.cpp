/*
 * Takes one byte string through the whole life of a codec stream: suggest a format, open, ask for
 * sizes, prepare, convert, flush, unprepare, close. A small reader hands out the bytes in order,
 * first the choices and the formats, then what is left as data to convert. What the library
 * reports is checked along the way and a contradiction aborts, while formats it refuses to open
 * just end the case. Source bytes a conversion leaves unused move to the front of the buffer and
 * are offered again ahead of new ones.
 */
#include "exercise/StreamCase.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Tags worth most of the tries: those with a decoder, and the plain ones.
constexpr uint16_t kTags[] = {
    0x0001, 0x0002, 0x0003, 0x0006, 0x0007, 0x000A, 0x0010, 0x0011, 0x0014, 0x0017, 0x0020, 0x0022,
    0x0031, 0x0032, 0x0040, 0x0042, 0x0045, 0x0050, 0x0055, 0x0061, 0x0062, 0x0064, 0x0069, 0x0075,
    0x0083, 0x0111, 0x0135, 0x0160, 0x0161, 0x0162, 0x0163, 0x0200, 0x0270, 0x028F, 0x0401, 0x0402,
    0x1500, 0x1501, 0x1600, 0x2000, 0x2001, 0x2222, 0x6C75, 0x729A, 0xA100, 0xFFFE};

// Number reads past the end give zeros and leave the position alone, so even an empty input makes
// a complete case.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
    uint32_t u32() { return u16() | (static_cast<uint32_t>(u16()) << 16); }
    size_t left() const { return size_ - pos_; }
    // Moves on by at most what is left, but the caller must itself read no more than left()
    // allowed. take(0) looks without moving.
    const uint8_t* take(size_t n) {
        const uint8_t* p = data_ + pos_;
        pos_ += std::min(n, left());
        return p;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

[[noreturn]] void Broken(const char* what) {
    std::fprintf(stderr, "libmsacm32 broke a promise: %s\n", what);
    std::abort();
}

// The record must hold at least the fixed part; bytes after it are ignored.
TWaveFormatEx Fixed(const std::vector<uint8_t>& record) {
    TWaveFormatEx f;
    std::memcpy(&f, record.data(), sizeof f);
    return f;
}

// Destination PCM as the library wants it, or a deliberately odd one.
std::vector<uint8_t> Destination(Bytes& in) {
    static constexpr uint16_t kBits[] = {8, 16, 24, 32, 16, 16, 12, 0};
    // Bits 0-2 choose the sample size, 3-5 the channels and 4-6 the rate, so channels and rate are
    // not independent. 0x31 gives 16 bits, 7 channels and 44100 Hz, hence a block of 14 bytes.
    const uint8_t shape = in.u8();
    TWaveFormatEx d{};
    d.wFormatTag = (shape & 0x80) ? static_cast<uint16_t>(in.u16()) : WAVE_FORMAT_PCM;
    d.wBitsPerSample = kBits[shape & 7];
    d.nChannels = static_cast<uint16_t>(((shape >> 3) & 7) + 1);
    // The u32 is read whichever rate is chosen, so this line always uses up four bytes of input.
    const uint32_t rates[] = {8000, 11025, 22050, 44100, 48000, 96000, in.u32(), 1000};
    d.nSamplesPerSec = rates[(shape >> 4) & 7];
    d.nBlockAlign = static_cast<uint16_t>(d.nChannels * d.wBitsPerSample / 8);
    d.nAvgBytesPerSec = d.nBlockAlign * d.nSamplesPerSec;
    std::vector<uint8_t> r(sizeof d);
    std::memcpy(r.data(), &d, sizeof d);
    return r;
}

// Owns the buffers the prepared header points into, so they must not be resized until it is
// unprepared. The call table is only referenced.
struct Conversion {
    Conversion(const AcmCalls& calls, HACMSTREAM handle) : acm(calls), stream(handle) {}
    const AcmCalls& acm;
    HACMSTREAM stream;
    ACMSTREAMHEADER header{};
    std::vector<uint8_t> source;
    std::vector<uint8_t> destination;
    uint32_t carried = 0; // unused bytes at the start of the source buffer

    // Converts `n` new bytes after the carried ones; false when the call fails.
    bool step(const uint8_t* data, uint32_t n, uint32_t flags, uint32_t dstLength) {
        // New bytes are cut to the room behind the carried ones: with a buffer of 128 and 100
        // carried, 64 become 28. The caller repeats this sum to advance its input.
        n = std::min<uint32_t>(n, static_cast<uint32_t>(source.size()) - carried);
        if (n > 0)
            std::memcpy(source.data() + carried, data, n);
        header.cbSrcLength = carried + n;
        header.cbDstLength = dstLength;
        if (acm.streamConvert(stream, &header, flags) != MMSYSERR_NOERROR)
            return false;
        if (!(header.fdwStatus & ACMSTREAMHEADER_STATUSF_DONE))
            Broken("conversion not done");
        if (header.cbSrcLengthUsed > header.cbSrcLength)
            Broken("more source used than given");
        if (header.cbDstLengthUsed > header.cbDstLength)
            Broken("more output than room");
        // Relies on the check of the used source above: with more used than given, this would wrap
        // and the move would leave the buffer. The two ranges can overlap, hence memmove.
        carried = header.cbSrcLength - header.cbSrcLengthUsed;
        std::memmove(source.data(), source.data() + header.cbSrcLengthUsed, carried);
        last = header.cbDstLengthUsed;
        return true;
    }
    // Output bytes of the latest call, by which the flush loop sees whether anything still came.
    uint32_t last = 0;
};

} // namespace

// The order of reads is the input format; changing it gives saved inputs another meaning. In
// control, 0x01 opens non-realtime, 0x02 enlarges the suggestion buffer, 0x04 converts the data
// twice, 0x08 opens with the suggestion, 0x30 picks the conversion mode, 0x40 maps the tag into
// kTags and 0x80 shrinks the destination.
void RunStreamCase(const AcmCalls& acm, const uint8_t* data, size_t size) {
    Bytes in(data, size);
    const uint8_t control = in.u8();
    const uint8_t pieceSelector = in.u8();

    // The source record, exactly as long as its own fields say.
    TWaveFormatEx head{};
    const size_t have = std::min(sizeof head, in.left());
    const uint8_t* fields = in.take(have);
    if (have > 0)
        std::memcpy(&head, fields, have);
    // Must precede the PCM test, which goes by the mapped tag. With 46 entries, tag 47 becomes
    // entry 1, 0x0002.
    if (control & 0x40)
        head.wFormatTag = kTags[head.wFormatTag % (sizeof kTags / sizeof kTags[0])];
    size_t extra = 0;
    if (head.wFormatTag != WAVE_FORMAT_PCM) {
        // cbSize is cut to the bytes really there, so a non-PCM record claims no more than it
        // owns.
        extra = std::min<size_t>(head.cbSize, in.left());
        head.cbSize = static_cast<uint16_t>(extra);
    }
    std::vector<uint8_t> record(sizeof head + extra);
    std::memcpy(record.data(), &head, sizeof head);
    if (extra)
        std::memcpy(record.data() + sizeof head, in.take(extra), extra);
    const auto* src = reinterpret_cast<const TWaveFormatEx*>(record.data());

    // A suggestion, into a destination of 18 or 1025 bytes.
    std::vector<uint8_t> wanted = Destination(in);
    std::vector<uint8_t> suggested((control & 0x02) ? 1025 : 18);
    // The library answers over this copy; wanted stays intact for the comparison and as the
    // fallback destination.
    std::memcpy(suggested.data(), wanted.data(), sizeof(TWaveFormatEx));
    // Moves the low four bits up to the flag positions: 0x06 becomes 0x60000, which fixes channels
    // and rate.
    const uint32_t suggestFlags = (static_cast<uint32_t>(in.u8()) & 0x0F) << 16;
    const MMRESULT suggestion =
        acm.formatSuggest(nullptr, src, reinterpret_cast<TWaveFormatEx*>(suggested.data()),
                          static_cast<uint32_t>(suggested.size()), suggestFlags);
    if (suggestion == MMSYSERR_NOERROR) {
        const TWaveFormatEx s = Fixed(suggested);
        if (s.wFormatTag != WAVE_FORMAT_PCM || s.cbSize != 0 ||
            s.nBlockAlign != s.nChannels * s.wBitsPerSample / 8)
            Broken("suggestion is not PCM");
        const TWaveFormatEx w = Fixed(wanted);
        if (((suggestFlags & ACM_FORMATSUGGESTF_NCHANNELS) && s.nChannels != w.nChannels) ||
            ((suggestFlags & ACM_FORMATSUGGESTF_NSAMPLESPERSEC) &&
             s.nSamplesPerSec != w.nSamplesPerSec) ||
            ((suggestFlags & ACM_FORMATSUGGESTF_NBITSPERSAMPLE) &&
             s.wBitsPerSample != w.wBitsPerSample))
            Broken("suggestion does not keep the flagged fields");
    }
    const std::vector<uint8_t> dstRecord =
        (suggestion == MMSYSERR_NOERROR && (control & 0x08))
            ? std::vector<uint8_t>(suggested.begin(), suggested.begin() + sizeof(TWaveFormatEx))
            : wanted;
    const auto* dst = reinterpret_cast<const TWaveFormatEx*>(dstRecord.data());

    const uint32_t openFlags = (control & 0x01) ? ACM_STREAMOPENF_NONREALTIME : 0;
    const MMRESULT query = acm.streamOpen(nullptr, nullptr, src, dst, nullptr, 0, 0,
                                          openFlags | ACM_STREAMOPENF_QUERY);
    // Starts as null so that a handle written by a refused open shows.
    HACMSTREAM stream = nullptr;
    const MMRESULT opened = acm.streamOpen(&stream, nullptr, src, dst, nullptr, 0, 0, openFlags);
    if ((query == MMSYSERR_NOERROR) != (opened == MMSYSERR_NOERROR))
        Broken("QUERY and open disagree");
    if (suggestion == MMSYSERR_NOERROR && (control & 0x08) && opened != MMSYSERR_NOERROR)
        Broken("a suggestion does not open");
    if (opened != MMSYSERR_NOERROR) {
        if (stream)
            Broken("handle given for a refused stream");
        return;
    }

    static constexpr uint32_t kPieces[] = {1, 2, 3, 7, 64, 333, 1000, 4096, 8192, 16384};
    // Selector 0x57 is 87: entry 7 is 4096, plus 5 makes 4101.
    const uint32_t piece = kPieces[pieceSelector % 10] + (pieceSelector >> 4);
    uint32_t room = 0;
    if (acm.streamSize(stream, piece, &room, ACM_STREAMSIZEF_SOURCE) != MMSYSERR_NOERROR ||
        room == 0 || room > (8u << 20)) {
        // Too much for the room asked: converting into less must still work
        // and keep what it holds back bounded.
        room = 1 + pieceSelector * 257u;
    }
    Conversion c(acm, stream);
    c.source.resize(piece * 2);
    // With 0x80 set there are at most 64 bytes, so larger output has to come in parts. Room is at
    // least 1 here, which keeps the modulo by dstFull below valid.
    c.destination.resize((control & 0x80) ? std::min<uint32_t>(room, 1 + (pieceSelector & 0x3F))
                                          : room);
    c.header.cbStruct = sizeof c.header;
    c.header.pbSrc = c.source.data();
    c.header.cbSrcLength = static_cast<uint32_t>(c.source.size());
    c.header.pbDst = c.destination.data();
    c.header.cbDstLength = static_cast<uint32_t>(c.destination.size());
    if (acm.streamPrepareHeader(stream, &c.header, 0) != MMSYSERR_NOERROR)
        Broken("header not prepared");

    const uint32_t dstFull = static_cast<uint32_t>(c.destination.size());
    const int mode = (control >> 4) & 3;
    for (int round = 0; round < ((control & 0x04) ? 2 : 1); ++round) {
        // Reading does not move the outer reader, so a second round converts the same bytes on the
        // same stream.
        Bytes body(in.take(0), in.left());
        // When carried bytes fill the buffer nothing new goes in and body stands still; the step
        // limit ends that.
        for (int steps = 0; body.left() > 0 && steps < 4096; ++steps) {
            const uint32_t n = std::min<uint32_t>(piece, static_cast<uint32_t>(body.left()));
            // Mode 0 asks for whole blocks on every step, mode 2 on odd steps, modes 1 and 3 on
            // none.
            const uint32_t flags =
                mode == 0 || (mode == 2 && steps % 2) ? ACM_STREAMCONVERTF_BLOCKALIGN : 0;
            // Mode 3 varies the room between 1 and dstFull: with 1000 bytes, step 1 gets 920 and
            // step 2 gets 839.
            const uint32_t dstLength = mode == 3 ? 1 + (steps * 7919u) % dstFull : dstFull;
            // Kept because step overwrites carried, and body must advance by exactly what was
            // copied in.
            const uint32_t before = c.carried;
            if (!c.step(body.take(0), n, flags, dstLength))
                Broken("conversion failed");
            body.take(std::min(n, static_cast<uint32_t>(c.source.size()) - before));
        }
        // The end: flush until nothing more comes, a bounded number of times.
        for (int steps = 0; steps < 256; ++steps) {
            if (!c.step(nullptr, 0, ACM_STREAMCONVERTF_END, dstFull))
                Broken("end conversion failed");
            if (c.last == 0 && c.carried == 0)
                break;
        }
    }

    // The steps changed both lengths; the header goes back with those it was prepared with.
    c.header.cbSrcLength = static_cast<uint32_t>(c.source.size());
    c.header.cbDstLength = dstFull;
    if (acm.streamUnprepareHeader(stream, &c.header, 0) != MMSYSERR_NOERROR)
        Broken("header not unprepared");
    if (acm.streamClose(stream, 0) != MMSYSERR_NOERROR)
        Broken("stream not closed");
}
