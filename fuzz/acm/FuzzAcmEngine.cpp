// Random source formats, destinations, requested chunk sizes and data through
// the conversion engine: the search for a path, the chain of steps, chunks
// of every size with their carried bytes, and the final flush. Every answer
// must stay inside the conversion's buffers.
//
// Input: byte 0 chooses the destination, byte 1 the quality, bytes 2-3 the
// requested chunk size, bytes 4-11 the sizes of the pieces fed; then a format
// record (18 bytes and at most 64 extra ones) and the data.
//
//   scripts/fuzz fuzz_acm_engine 15m

#include "audio/mpeg/MMACMSup.h"
#include "audio/wave/MMWaveIO.h"
#include "platform/ProgramDir.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const int kRates[] = {8000, 11025, 22050, 44100, 48000, 96000};

[[noreturn]] void Broken(const char* what) {
    std::fprintf(stderr, "fuzz_acm_engine: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::OverrideProgramDir(SONIVUE_BIN_DIR);
    if (!ACMAvailable())
        std::abort(); // nothing to fuzz
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kHeader = 12;
    if (size < kHeader + sizeof(TWaveFormatEx))
        return 0;
    TWaveFormatEx destination{};
    BuildPCMFormat(&destination, data[0] & 1 ? 16 : 8, 1 + ((data[0] >> 1) & 1),
                   kRates[(data[0] >> 2) % 6]);
    const TMMConvertQuality quality = data[1] & 1 ? cqHigh : cqLow;
    const int32_t requested = 1 + (int32_t(data[2]) | int32_t(data[3]) << 8);

    // The record in a block of exactly its size.
    TWaveFormatEx head;
    std::memcpy(&head, data + kHeader, sizeof(head));
    const size_t extra =
        head.wFormatTag == WAVE_FORMAT_PCM
            ? 0
            : std::min<size_t>({head.cbSize, 64, size - kHeader - sizeof(TWaveFormatEx)});
    head.cbSize = uint16_t(extra);
    std::vector<uint8_t> record(sizeof(TWaveFormatEx) + extra);
    std::memcpy(record.data(), &head, sizeof(head));
    std::memcpy(record.data() + sizeof(head), data + kHeader + sizeof(head), extra);
    const auto* source = reinterpret_cast<const TWaveFormatEx*>(record.data());
    const uint8_t* bytes = data + kHeader + record.size();
    const size_t length = size - kHeader - record.size();

    TWaveFormatEx suggested;
    SuggestPCMFormat(source, &suggested);
    if (suggested.wFormatTag != 0 &&
        (suggested.wFormatTag != WAVE_FORMAT_PCM || suggested.nChannels > 2 ||
         (suggested.wBitsPerSample != 8 && suggested.wBitsPerSample != 16)))
        Broken("a suggestion the chain cannot take");

    TACMConversionPtr c = CreateConversion(source, &destination, nullptr, quality, requested);
    if (!c)
        return 0;
    if (!CanConvert(source, &destination, quality))
        Broken("a conversion where no path was found");
    if (c->ChunkSize <= 0 || c->ChunkSize % std::max<int>(source->nBlockAlign, 1) != 0)
        Broken("a chunk of partial blocks");
    size_t at = 0;
    for (size_t i = 0; at < length && i < 256; ++i) {
        const int32_t piece = 1 + int32_t(data[4 + i % 8]) * c->ChunkSize / 255;
        const size_t n = std::min<size_t>(size_t(std::min(piece, c->ChunkSize)), length - at);
        std::memcpy(c->InputBuffer, bytes + at, n);
        at += n;
        const int32_t r = ConvertChunk(c.get(), int32_t(n));
        if (r > c->OutputBufferSize || c->OutputBytes > c->OutputBufferSize)
            Broken("output beyond the buffer");
        if (r >= 0 && r % destination.nBlockAlign != 0)
            Broken("partial frames");
    }
    for (int i = 0; i < 8; ++i) {
        const int32_t r = ConvertFinal(c.get(), 0);
        if (r > c->OutputBufferSize)
            Broken("output beyond the buffer");
        if (r <= 0)
            break;
    }
    if (c->InputPending)
        Broken("input held after the end");
    FreeConversion(c);
    return 0;
}
