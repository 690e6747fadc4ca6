#pragma once
// Test support for the codec manager library: the library loaded from the
// build's bin/ as the program loads it, format records allocated exactly as
// long as the library may read them, a small bounded wave file reader and a
// conversion loop that drives a stream the way the conversion engine does.

#include "abi/msacm32.h"
#include "exercise/StreamCase.h"
#include "support/Corpus.h"
#include "support/Pcm.h"
#include "support/Samples.h"
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct AcmApi {
#define MSACM_MEMBER(name) T##name name = nullptr;
    MSACM32_FOR_EACH_ENTRY(MSACM_MEMBER)
#undef MSACM_MEMBER
    int bound = 0;     // entry points found
    std::string error; // why the library did not load

    AcmCalls calls() const;
};

// Loaded once for the whole test program.
const AcmApi& Acm();

// Every test of the library: fails at once when the library did not load.
class AcmTest : public ::testing::Test {
protected:
    void SetUp() override;
    const AcmApi& acm = Acm();
};

// A format record in a block of exactly its size: 18 bytes for PCM, else
// 18 + cbSize.
struct Record {
    std::vector<uint8_t> bytes;

    Record() = default;
    explicit Record(std::vector<uint8_t> b) : bytes(std::move(b)) {}
    // The 18 bytes of a record without extra bytes, such as Pcm(...) gives.
    Record(const TWaveFormatEx& f);
    static Record Of(uint16_t tag, int channels, uint32_t rate, int blockAlign, int bits,
                     const std::vector<uint8_t>& extra = {});
    TWaveFormatEx* get() { return reinterpret_cast<TWaveFormatEx*>(bytes.data()); }
    const TWaveFormatEx* get() const {
        return reinterpret_cast<const TWaveFormatEx*>(bytes.data());
    }
    TWaveFormatEx fields() const;
};

struct WavFile {
    std::vector<uint8_t> fmt;
    std::vector<uint8_t> data; // cut to what the file holds
    std::optional<uint32_t> fact;

    // The fmt chunk as a record; extra bytes beyond the chunk are cut off.
    std::optional<Record> record() const;
};

std::optional<WavFile> ReadWav(const std::string& path);

struct ConvertOptions {
    uint32_t chunk = 8192;                          // new source bytes per conversion
    uint32_t openFlags = 0;                         // ACM_STREAMOPENF_*
    uint32_t flags = ACM_STREAMCONVERTF_BLOCKALIGN; // for all but the end
    uint32_t room = 0;                              // destination bytes; 0: acmStreamSize
    bool checkRoom = false; // after every conversion, nothing may be kept back
};

struct Converted {
    MMRESULT result = MMSYSERR_ERROR; // of acmStreamOpen, or the first failing call
    std::vector<uint8_t> out;
    int conversions = 0;
};

// Opens a stream, converts `data` in chunks (bytes a conversion leaves
// unused lead the next one), then converts with the end flag until nothing
// more comes, and closes.
Converted ConvertAll(const Record& source, const Record& destination,
                     const std::vector<uint8_t>& data, const ConvertOptions& options = {});

// An open stream with one prepared header over buffers of the given sizes;
// unprepared and closed at the end.
struct PreparedStream {
    PreparedStream(const Record& from, const Record& to, size_t srcBytes, size_t dstBytes,
                   uint32_t openFlags = 0);
    ~PreparedStream();
    PreparedStream(const PreparedStream&) = delete;
    PreparedStream& operator=(const PreparedStream&) = delete;

    // Converts `bytes` put at the start of the source buffer.
    MMRESULT convert(const std::vector<uint8_t>& bytes, uint32_t flags);
    // What the last conversion gave.
    std::vector<uint8_t> output() const;

    const AcmApi& acm = Acm();
    HACMSTREAM stream = nullptr;
    std::vector<uint8_t> src, dst;
    ACMSTREAMHEADER h{};
};

// Power of `frequency` in one channel of 16-bit samples, against the power
// of all of it (1 for a pure tone).
double ToneShare(const std::vector<int16_t>& samples, int channels, int channel, double rate,
                 double frequency);
