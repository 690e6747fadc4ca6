#pragma once
// The conversion engine on the codec manager (MMACM.h): whether a source
// format converts to a destination format, directly or through intermediate
// PCM formats; the chain of streams that does it, with its buffers; chunks
// of input converted through the whole chain, input bytes a codec did not
// consume carried over to the next chunk; the codecs flushed at the end of
// the input.
//
// A conversion is a chain of steps, one stream each. The caller puts up to
// ChunkSize new source bytes at InputBuffer and calls ConvertChunk; the last
// step's output is then at OutputBuffer (OutputBytes of them). A step keeps
// the source bytes its stream left unused (a partial block) at the end of
// its source area and puts them in front of the next input. Every step's
// source area holds its carried bytes and a full new input at once: the
// first step's is four times the chunk, and each later step reads the
// previous step's destination buffer, which has room for the stream's
// largest output and, behind it, for two blocks of carried bytes.
//
// Every operation that talks to the codec manager gives its negative answer
// when the manager is not available (ACMAvailable). Buffers are allocated
// once per conversion; converting allocates nothing. Out of memory throws
// std::bad_alloc.
//
// Threads. No locks. A conversion is created and freed in one thread (the
// main thread, when the chain opens and closes) and converted in another
// (the one that fills output buffers); its user keeps the two apart.

#include "abi/WaveTypes.h"
#include "audio/mpeg/MMACM.h"

#include <cstdint>
#include <memory>
#include <vector>

// Conversion quality: cqHigh lets the codec manager use slower, non-real-time
// conversion (better resampling); cqLow asks for real-time conversion only.
enum TMMConvertQuality : int32_t { cqHigh = 0, cqLow = 1 };

using TACMBuffer = std::unique_ptr<uint8_t[]>;

// One stream of a conversion with its prepared header. The destructor
// unprepares the header (with the lengths it was prepared with) and closes
// the stream.
class TACMConversionStep {
public:
    TACMConversionStep() = default;
    ~TACMConversionStep();
    TACMConversionStep(const TACMConversionStep&) = delete;
    TACMConversionStep& operator=(const TACMConversionStep&) = delete;

    const TACMBinding* Binding = nullptr; // the codec manager the stream was opened with
    uint8_t* SourceBuffer = nullptr;      // input; after the first step the previous destination
    TACMBuffer DestinationBuffer;         // output, owned
    int32_t SourceSize = 0;               // bytes of the source area
    int32_t MaxInput = 0;                 // most new bytes one conversion brings
    int32_t DestinationSize = 0;          // the stream's room for SourceSize bytes
    int32_t DestinationRoom = 0;          // bytes of DestinationBuffer: the size and carry room
    int32_t CarriedBytes = 0;             // unused source bytes, kept at the end of the source area
    HACMSTREAM Stream = nullptr;
    ACMSTREAMHEADER Header{};
};

// One open conversion, from CreateConversion to FreeConversion. The
// destructor frees the steps from the last to the first, then the input
// buffer when it owns it.
class TACMConversion {
public:
    TACMConversion() = default;
    ~TACMConversion();
    TACMConversion(const TACMConversion&) = delete;
    TACMConversion& operator=(const TACMConversion&) = delete;

    uint8_t* InputBuffer = nullptr;  // the first step's source: where new bytes go
    uint8_t* OutputBuffer = nullptr; // the last step's destination
    int32_t ChunkSize = 0;           // most new source bytes per conversion, whole blocks
    int32_t OutputBufferSize = 0;
    int32_t OutputBytes = 0;     // bytes the last conversion left in the output buffer
    int32_t OutputTaken = 0;     // of those, consumed by the caller
    bool InputPending = false;   // a step still holds unconsumed input
    bool InputSwallowed = false; // a step consumed input and produced nothing
    std::vector<std::unique_ptr<TACMConversionStep>> Steps; // in conversion order
    TACMBuffer OwnedInput; // the first step's source area when the engine made it

    bool OwnsInputBuffer() const { return bool(OwnedInput); }
    int32_t OutputLeft() const { return OutputBytes - OutputTaken; }
};

using TACMConversionPtr = std::unique_ptr<TACMConversion>;

// False when either is absent; else whether the format tag, bits per sample,
// channels or samples per second differ (block alignment, data rate and the
// extra bytes are not compared).
bool FormatsDiffer(const TWaveFormatEx* A, const TWaveFormatEx* B);

// Fills Destination (18 bytes) with the PCM format the source is played as:
// PCM of 8 or 16 bits with one or two channels is its own suggestion; for
// anything else (compressed, float, deeper PCM, more channels) the codec
// manager is asked for 16-bit PCM at the source's rate with the source's
// channels, at most two (more are mixed down to stereo). The zero record
// (format tag 0) when there is no suggestion.
void SuggestPCMFormat(const TWaveFormatEx* Source, TWaveFormatEx* Destination);

// Whether a chain of streams converts Source to Destination, directly or
// through intermediate PCM formats that take the destination's channels and
// rate (and, for PCM, the other sample size). True for formats that do not
// differ; false without a source or a codec manager. Opens nothing.
bool CanConvert(const TWaveFormatEx* Source, const TWaveFormatEx* Destination,
                TMMConvertQuality Quality);

// Opens the chain that CanConvert finds, or gives none (also for formats that
// do not differ). InputBuffer: the caller's area of Size bytes for new input
// (a codec that leaves bytes unused then fails: there is no room to carry
// them), or none for an area the conversion owns. The chunk is Size cut down
// to whole source blocks, at least one block.
TACMConversionPtr CreateConversion(const TWaveFormatEx* Source, const TWaveFormatEx* Destination,
                                   uint8_t* InputBuffer, TMMConvertQuality Quality, int32_t Size);

// Converts Count new bytes at InputBuffer (at most the chunk) through every
// step, whole source blocks only. Returns the bytes at OutputBuffer, or -1
// without a conversion or when a stream fails.
int32_t ConvertChunk(TACMConversion* Conversion, int32_t Count);

// As ConvertChunk, but every stream also gives out what it holds back and
// then starts afresh; InputSwallowed is left as it was. With Count 0 only the
// carried bytes are converted.
int32_t ConvertFinal(TACMConversion* Conversion, int32_t Count);

// Drops the output not yet taken. False without a conversion.
bool DiscardOutput(TACMConversion* Conversion);

// Drops the output, the bytes carried over and what the codecs hold, and
// starts every stream afresh, as for new data. False without a conversion
// or when a stream fails.
bool ResetConversion(TACMConversion* Conversion);

// Frees the conversion; the variable becomes none.
void FreeConversion(TACMConversionPtr& Conversion);
