/*
 * Loads the codec manager library once, and gives the tests format records, a wave file reader and
 * ways to run a conversion. The entry points found at loading sit in one shared table, which the
 * stream helpers call through. A conversion follows a fixed order: open the stream, prepare a
 * header over the buffers, convert, unprepare and close. One helper carries a whole input through
 * that order, while the other keeps a stream open so that a test can make single calls. A last
 * function measures how much of a signal is one tone.
 */
#include "AcmSupport.h"

#include "platform/DynLib.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <numbers>

namespace {

// Puts the value together byte by byte, lowest first, so neither alignment nor the host's byte
// order matters. Four bytes must be readable at p.
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

AcmApi Load() {
    AcmApi api;
    // Static, so the library object outlives this call; the function pointers copied into the
    // table point into that library.
    static std::unique_ptr<platform::DynLib> lib;
    lib = platform::DynLib::Load(MSACM32_LIBRARY_NAME, &api.error, SONIVUE_BIN_DIR);
    if (!lib)
        return api;
// An entry that is not found stays null and is not counted, so the total shows whether the table
// is complete.
#define MSACM_BIND(name)                                                                           \
    api.name = reinterpret_cast<T##name>(lib->symbol(#name));                                      \
    api.bound += api.name != nullptr;
    MSACM32_FOR_EACH_ENTRY(MSACM_BIND)
#undef MSACM_BIND
    return api;
}

} // namespace

AcmCalls AcmApi::calls() const {
    return AcmCalls{acmFormatSuggest,        acmStreamOpen,    acmStreamClose,
                    acmStreamSize,           acmStreamConvert, acmStreamPrepareHeader,
                    acmStreamUnprepareHeader};
}

const AcmApi& Acm() {
    static const AcmApi api = Load();
    return api;
}

void AcmTest::SetUp() {
    // A fatal failure in SetUp keeps the test body from running, so no test gets to call through a
    // null pointer.
    ASSERT_EQ(acm.bound, 29) << "libmsacm32.so from " SONIVUE_BIN_DIR ": " << acm.error;
}

Record::Record(const TWaveFormatEx& f) : bytes(sizeof f) {
    std::memcpy(bytes.data(), &f, sizeof f);
}

Record Record::Of(uint16_t tag, int channels, uint32_t rate, int blockAlign, int bits,
                  const std::vector<uint8_t>& extra) {
    TWaveFormatEx f{};
    f.wFormatTag = tag;
    f.nChannels = static_cast<uint16_t>(channels);
    f.nSamplesPerSec = rate;
    f.nBlockAlign = static_cast<uint16_t>(blockAlign);
    // For example, 44100 samples per second in blocks of 4 bytes give 176400.
    f.nAvgBytesPerSec = rate * static_cast<uint32_t>(blockAlign);
    f.wBitsPerSample = static_cast<uint16_t>(bits);
    f.cbSize = static_cast<uint16_t>(extra.size());
    Record r;
    // PCM stays at 18 bytes even when extra bytes are passed, though cbSize still tells their
    // number. Another tag with 32 extra bytes gives a block of 50.
    r.bytes.resize(sizeof f + (tag == WAVE_FORMAT_PCM ? 0 : extra.size()));
    std::memcpy(r.bytes.data(), &f, sizeof f);
    if (tag != WAVE_FORMAT_PCM && !extra.empty())
        std::memcpy(r.bytes.data() + sizeof f, extra.data(), extra.size());
    return r;
}

TWaveFormatEx Record::fields() const {
    TWaveFormatEx f;
    // Copied out, so the result does not depend on the alignment of the byte vector; the record
    // must hold at least 18 bytes.
    std::memcpy(&f, bytes.data(), sizeof f);
    return f;
}

std::optional<Record> WavFile::record() const {
    if (fmt.size() < 16)
        return std::nullopt;
    // A fmt chunk of 16 bytes has no cbSize, so the record is filled up to 18 with zeros and
    // cbSize reads as 0.
    std::vector<uint8_t> b(fmt.begin(), fmt.begin() + std::min<size_t>(fmt.size(), 18));
    b.resize(18, 0);
    TWaveFormatEx f;
    std::memcpy(&f, b.data(), sizeof f);
    if (f.wFormatTag != WAVE_FORMAT_PCM) {
        // The smaller of what cbSize claims and what the chunk holds: a 30-byte chunk claiming 32
        // extra bytes keeps 12, and cbSize is rewritten to 12 to match.
        const size_t extra = std::min<size_t>(f.cbSize, fmt.size() > 18 ? fmt.size() - 18 : 0);
        f.cbSize = static_cast<uint16_t>(extra);
        std::memcpy(b.data(), &f, sizeof f);
        b.insert(b.end(), fmt.begin() + 18, fmt.begin() + 18 + static_cast<std::ptrdiff_t>(extra));
    }
    return Record{b};
}

std::optional<WavFile> ReadWav(const std::string& path) {
    // 64 MiB; anything in the file past that is not read.
    constexpr std::streamsize kLimit = 64 << 20;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::vector<uint8_t> blob(static_cast<size_t>(kLimit));
    in.read(reinterpret_cast<char*>(blob.data()), kLimit);
    // A shorter file ends the read early, and gcount tells how many bytes really came.
    blob.resize(static_cast<size_t>(in.gcount()));
    if (blob.size() < 12 || std::memcmp(blob.data(), "RIFF", 4) != 0 ||
        std::memcmp(blob.data() + 8, "WAVE", 4) != 0)
        return std::nullopt;
    WavFile w;
    bool haveFmt = false, haveData = false;
    for (size_t pos = 12; pos + 8 <= blob.size();) {
        const uint8_t* id = blob.data() + pos;
        // A size larger than the rest of the file is cut to that rest. The loop condition keeps
        // the subtraction from going below zero.
        const size_t size = std::min<size_t>(Le32(id + 4), blob.size() - pos - 8);
        const uint8_t* body = id + 8;
        // The first fmt and the first data chunk count; repeats are skipped over like unknown
        // chunks.
        if (std::memcmp(id, "fmt ", 4) == 0 && !haveFmt) {
            w.fmt.assign(body, body + size);
            haveFmt = true;
        } else if (std::memcmp(id, "data", 4) == 0 && !haveData) {
            w.data.assign(body, body + size);
            haveData = true;
        } else if (std::memcmp(id, "fact", 4) == 0 && size >= 4 && !w.fact) {
            w.fact = Le32(body);
        }
        // Chunks start at even offsets, so a body of 5 bytes moves on by 8 + 5 + 1 = 14.
        pos += 8 + size + (size & 1);
    }
    if (!haveFmt || !haveData)
        return std::nullopt;
    return w;
}

Converted ConvertAll(const Record& source, const Record& destination,
                     const std::vector<uint8_t>& data, const ConvertOptions& o) {
    const AcmApi& acm = Acm();
    Converted c;
    HACMSTREAM s = nullptr;
    c.result =
        acm.acmStreamOpen(&s, nullptr, source.get(), destination.get(), nullptr, 0, 0, o.openFlags);
    if (c.result != MMSYSERR_NOERROR)
        return c;
    // Room for carried bytes (less than a block unless the stream holds
    // back) and a full chunk at once.
    const size_t block = source.fields().nBlockAlign;
    // With a chunk of 8192 and a block of 4 this is 2 * 8192 + 4 = 16388 bytes.
    std::vector<uint8_t> in(2 * std::max<size_t>(o.chunk, block) + block);
    uint32_t room = o.room;
    // Without a given room, the library is asked how much output the full source buffer may need,
    // so one destination buffer serves every call.
    if (room == 0 && (c.result = acm.acmStreamSize(s, static_cast<uint32_t>(in.size()), &room,
                                                   ACM_STREAMSIZEF_SOURCE)) != MMSYSERR_NOERROR) {
        acm.acmStreamClose(s, 0);
        return c;
    }
    std::vector<uint8_t> out(room);
    ACMSTREAMHEADER h{};
    h.cbStruct = sizeof h;
    h.pbSrc = in.data();
    h.cbSrcLength = static_cast<uint32_t>(in.size());
    h.pbDst = out.data();
    h.cbDstLength = room;
    if ((c.result = acm.acmStreamPrepareHeader(s, &h, 0)) != MMSYSERR_NOERROR) {
        acm.acmStreamClose(s, 0);
        return c;
    }
    uint32_t carried = 0;
    size_t pos = 0;
    // One conversion. New bytes go behind those left over from the last call, and whatever the
    // stream did not use moves to the front for the next. With 3 bytes carried and 8192 fresh,
    // 8195 are offered; if 8192 are used, 3 are carried again. Returns false on a failing call,
    // whose code stays in c.result.
    auto convert = [&](uint32_t fresh, uint32_t flags) {
        if (fresh > 0)
            std::memcpy(in.data() + carried, data.data() + pos, fresh);
        pos += fresh;
        h.cbSrcLength = carried + fresh;
        h.cbDstLength = room;
        c.result = acm.acmStreamConvert(s, &h, flags);
        ++c.conversions;
        if (c.result != MMSYSERR_NOERROR)
            return false;
        EXPECT_TRUE(h.fdwStatus & ACMSTREAMHEADER_STATUSF_DONE);
        EXPECT_LE(h.cbSrcLengthUsed, h.cbSrcLength);
        EXPECT_LE(h.cbDstLengthUsed, h.cbDstLength);
        c.out.insert(c.out.end(), out.begin(), out.begin() + h.cbDstLengthUsed);
        carried = h.cbSrcLength - h.cbSrcLengthUsed;
        // The two ranges may overlap, hence memmove.
        std::memmove(in.data(), in.data() + h.cbSrcLengthUsed, carried);
        // The extra call offers no source bytes, so any output from it was held back earlier. It
        // is not counted as a conversion, and the end flag is left out because output may still be
        // coming then.
        if (o.checkRoom && flags != ACM_STREAMCONVERTF_END) {
            // All the output of that input fitted: nothing comes without input.
            h.cbSrcLength = 0;
            EXPECT_EQ(acm.acmStreamConvert(s, &h, ACM_STREAMCONVERTF_BLOCKALIGN), MMSYSERR_NOERROR);
            EXPECT_EQ(h.cbDstLengthUsed, 0u) << "output kept back after " << pos << " bytes";
        }
        return true;
    };
    bool ok = true;
    // Fresh bytes are limited by the chunk size, by the data left and by the space behind the
    // carried bytes.
    while (ok && pos < data.size())
        ok = convert(static_cast<uint32_t>(
                         std::min<size_t>({o.chunk, data.size() - pos, in.size() - carried})),
                     o.flags);
    // Output that did not fit comes on, so the end may take many calls.
    for (int i = 0; ok && i < (1 << 20); ++i) {
        ok = convert(0, ACM_STREAMCONVERTF_END);
        if (h.cbDstLengthUsed == 0 && carried == 0)
            break;
    }
    // Conversions changed these lengths; unpreparing expects the ones the header was prepared
    // with. This is reached after a failed conversion too, and c.result keeps that failure.
    h.cbSrcLength = static_cast<uint32_t>(in.size());
    h.cbDstLength = room;
    EXPECT_EQ(acm.acmStreamUnprepareHeader(s, &h, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(acm.acmStreamClose(s, 0), MMSYSERR_NOERROR);
    return c;
}

PreparedStream::PreparedStream(const Record& from, const Record& to, size_t srcBytes,
                               size_t dstBytes, uint32_t openFlags)
    : src(srcBytes), dst(dstBytes) {
    // An ASSERT cannot be used in a constructor, so a failed open is only recorded. The stream is
    // then expected to stay null, which skips the preparing here and the cleanup in the
    // destructor.
    EXPECT_EQ(acm.acmStreamOpen(&stream, nullptr, from.get(), to.get(), nullptr, 0, 0, openFlags),
              MMSYSERR_NOERROR);
    h.cbStruct = sizeof h;
    h.pbSrc = src.data();
    h.cbSrcLength = static_cast<uint32_t>(src.size());
    h.pbDst = dst.data();
    h.cbDstLength = static_cast<uint32_t>(dst.size());
    if (stream) {
        EXPECT_EQ(acm.acmStreamPrepareHeader(stream, &h, 0), MMSYSERR_NOERROR);
    }
}

PreparedStream::~PreparedStream() {
    if (!stream)
        return;
    // Back to the prepared lengths, since convert() sets the source length to that of its own
    // input.
    h.cbSrcLength = static_cast<uint32_t>(src.size());
    h.cbDstLength = static_cast<uint32_t>(dst.size());
    acm.acmStreamUnprepareHeader(stream, &h, 0);
    acm.acmStreamClose(stream, 0);
}

// The input must fit the source buffer's size given at construction. Bytes the stream leaves
// unused are not carried over: the next call writes from the start again, unlike ConvertAll.
MMRESULT PreparedStream::convert(const std::vector<uint8_t>& bytes, uint32_t flags) {
    if (!bytes.empty())
        std::memcpy(src.data(), bytes.data(), bytes.size());
    h.cbSrcLength = static_cast<uint32_t>(bytes.size());
    h.cbDstLength = static_cast<uint32_t>(dst.size());
    return acm.acmStreamConvert(stream, &h, flags);
}

std::vector<uint8_t> PreparedStream::output() const {
    return {dst.begin(), dst.begin() + h.cbDstLengthUsed};
}

// Correlates one channel with a rotating complex wave of the given frequency, stepping over the
// other channels of the interleaved samples.
double ToneShare(const std::vector<int16_t>& samples, int channels, int channel, double rate,
                 double frequency) {
    std::complex<double> sum;
    double power = 0;
    size_t n = 0;
    for (size_t i = static_cast<size_t>(channel); i < samples.size();
         i += static_cast<size_t>(channels), ++n) {
        const double x = samples[i];
        sum +=
            x * std::polar(1.0, -2 * std::numbers::pi * frequency * static_cast<double>(n) / rate);
        power += x * x;
    }
    // No samples or pure silence would divide by zero below, so both count as no tone.
    if (n == 0 || power == 0)
        return 0;
    // A sine of amplitude A over n samples, in whole periods, sums to a magnitude of A * n / 2 and
    // has a power of A * A * n / 2. Twice the squared magnitude, divided by n and by the power, is
    // then 1.
    return 2 * std::norm(sum) / static_cast<double>(n) / power;
}
