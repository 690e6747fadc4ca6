/*
 * Finds a route between two wave formats through the codec manager and runs data along it.
 * FindPath searches recursively and serves both CanConvert, which only queries, and
 * CreateConversion, which has AddStep open a stream for each pair on the route. The steps share
 * memory, each reading the destination buffer of the one before it. ConvertChunk and ConvertFinal
 * both go through Convert, where one byte count enters each step as its input and leaves as its
 * output. Steps must be released from last to first because of the shared buffers.
 */
#include "audio/mpeg/MMACMSup.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Room for a suggested intermediate format and whatever extra bytes a codec
// may write behind it.
constexpr uint32_t kIntermediateSize = 1025;
// A path goes compressed -> PCM -> PCM of the destination's rate and
// channels -> destination; a deeper search means the suggestions go round.
constexpr int kMaxDepth = 6;
// Whole source areas stay well inside what a 32-bit length can say.
constexpr int64_t kMaxChunk = int64_t(1) << 24;

constexpr uint32_t kSuggestTag = ACM_FORMATSUGGESTF_WFORMATTAG;
constexpr uint32_t kSuggestChannels = ACM_FORMATSUGGESTF_NCHANNELS;
constexpr uint32_t kSuggestRate = ACM_FORMATSUGGESTF_NSAMPLESPERSEC;
constexpr uint32_t kSuggestBits = ACM_FORMATSUGGESTF_NBITSPERSAMPLE;

TACMBuffer ZeroBuffer(int64_t Size) {
    return TACMBuffer(new uint8_t[size_t(Size)]());
}

// Both the query and the real open take these flags, so the stream AddStep opens is asked for
// under the same terms the search tested.
uint32_t OpenFlags(TMMConvertQuality Quality) {
    return Quality == cqHigh ? ACM_STREAMOPENF_NONREALTIME : 0;
}

bool Query(const TWaveFormatEx* Source, const TWaveFormatEx* Destination,
           TMMConvertQuality Quality) {
    return ACM().acmStreamOpen(nullptr, nullptr, Source, Destination, nullptr, 0, 0,
                               ACM_STREAMOPENF_QUERY | OpenFlags(Quality)) == MMSYSERR_NOERROR;
}

// Destination is read and written: Flags name the fields the caller has fixed, and the codec
// manager fills in the others.
bool Suggest(const TWaveFormatEx* Source, TWaveFormatEx* Destination, uint32_t Size,
             uint32_t Flags) {
    return ACM().acmFormatSuggest(nullptr, Source, Destination, Size, Flags) == MMSYSERR_NOERROR;
}

// Opens a stream Source -> Destination and appends it to the conversion with
// its buffers and prepared header. Nothing of the step stays on failure.
bool AddStep(TACMConversion& Conversion, const TWaveFormatEx* Source,
             const TWaveFormatEx* Destination, TMMConvertQuality Quality) {
    const TACMBinding& acm = ACM();
    auto step = std::make_unique<TACMConversionStep>();
    if (acm.acmStreamOpen(&step->Stream, nullptr, Source, Destination, nullptr, 0, 0,
                          OpenFlags(Quality)) != MMSYSERR_NOERROR) {
        // The destructor acts on a non-null Stream and would then use Binding, which is not set
        // yet, so the handle must be null here.
        step->Stream = nullptr;
        return false;
    }
    step->Binding = &acm;
    bool ownInput = false;
    if (!Conversion.Steps.empty()) {
        const TACMConversionStep& previous = *Conversion.Steps.back();
        // No copy is made between steps. The area is the previous step's whole buffer, but only
        // DestinationSize of it can be new input; the two blocks beyond stay free for carried
        // bytes.
        step->SourceBuffer = previous.DestinationBuffer.get();
        step->SourceSize = previous.DestinationRoom;
        step->MaxInput = previous.DestinationSize;
    } else if (!Conversion.InputBuffer) {
        // Convert accepts leftovers of up to half the space beyond MaxInput. With a chunk of 1000
        // the area is 4000, so up to 1500 bytes can be carried.
        Conversion.OwnedInput = ZeroBuffer(int64_t(4) * Conversion.ChunkSize);
        ownInput = true;
        step->SourceBuffer = Conversion.OwnedInput.get();
        step->SourceSize = 4 * Conversion.ChunkSize;
        step->MaxInput = Conversion.ChunkSize;
    } else {
        // The area equals the largest input here, so the room for carried bytes is zero and
        // Convert fails as soon as a codec leaves anything unused.
        step->SourceBuffer = Conversion.InputBuffer;
        step->SourceSize = Conversion.ChunkSize;
        step->MaxInput = Conversion.ChunkSize;
    }
    auto fail = [&] {
        if (ownInput)
            Conversion.OwnedInput.reset();
        return false; // the step's destructor unprepares and closes
    };
    uint32_t size = 0;
    // The size is asked for the whole source area, not just MaxInput, because carried bytes
    // lengthen the input. The upper limit keeps the room computed below within 32 bits.
    if (acm.acmStreamSize(step->Stream, uint32_t(step->SourceSize), &size,
                          ACM_STREAMSIZEF_SOURCE) != MMSYSERR_NOERROR ||
        size == 0 || size > uint32_t(std::numeric_limits<int32_t>::max() / 2))
        return fail();
    // The next step keeps its carried bytes behind this step's output.
    const int64_t room = int64_t(size) + 2 * int64_t(Destination->nBlockAlign);
    step->DestinationSize = int32_t(size);
    step->DestinationRoom = int32_t(room);
    step->DestinationBuffer = ZeroBuffer(room);

    // Convert overwrites both length fields on each call, so the prepared lengths are also kept in
    // the user fields, from which the destructor restores them before unpreparing.
    ACMSTREAMHEADER& h = step->Header;
    h.cbStruct = sizeof(ACMSTREAMHEADER);
    h.pbSrc = step->SourceBuffer;
    h.cbSrcLength = uint32_t(step->SourceSize);
    h.dwSrcUser = uintptr_t(step->SourceSize);
    h.pbDst = step->DestinationBuffer.get();
    h.cbDstLength = size;
    h.dwDstUser = size;
    if (acm.acmStreamPrepareHeader(step->Stream, &h, 0) != MMSYSERR_NOERROR)
        return fail();
    // Each added step overwrites these, so once the path is complete they describe the last step.
    Conversion.OutputBuffer = step->DestinationBuffer.get();
    Conversion.OutputBufferSize = step->DestinationSize;
    Conversion.Steps.push_back(std::move(step));
    return true;
}

// The path of CanConvert. With Build, each pair that the search admits
// becomes a step of it; without, only queries are made.
bool FindPath(const TWaveFormatEx* Source, const TWaveFormatEx* Destination,
              TMMConvertQuality Quality, TACMConversion* Build, int Depth) {
    if (Depth > kMaxDepth)
        return false;
    // A direct stream is tried first at every level, so an intermediate format is used only where
    // none exists.
    if (Query(Source, Destination, Quality))
        return Build ? AddStep(*Build, Source, Destination, Quality) : true;

    alignas(TWaveFormatEx) uint8_t area[kIntermediateSize];
    std::memset(area, 0, sizeof(TWaveFormatEx));
    auto* intermediate = reinterpret_cast<TWaveFormatEx*>(area);
    // A compressed source must first become PCM. The destination's channels and rate are requested
    // along with it; if that is refused, any PCM will do, and the next level of the search changes
    // channels and rate.
    if (Source->wFormatTag != WAVE_FORMAT_PCM) {
        intermediate->wFormatTag = WAVE_FORMAT_PCM;
        intermediate->nChannels = Destination->nChannels;
        intermediate->nSamplesPerSec = Destination->nSamplesPerSec;
        if (!Suggest(Source, intermediate, kIntermediateSize,
                     kSuggestTag | kSuggestChannels | kSuggestRate) &&
            !Suggest(Source, intermediate, kIntermediateSize, kSuggestTag))
            return false;
    } else {
        // With channels and rate already equal, an intermediate PCM format would bring the source
        // no closer, so the search ends.
        if (Destination->nChannels == Source->nChannels &&
            Destination->nSamplesPerSec == Source->nSamplesPerSec)
            return false;
        intermediate->nChannels = Destination->nChannels;
        intermediate->nSamplesPerSec = Destination->nSamplesPerSec;
        if (!Suggest(Source, intermediate, kIntermediateSize, kSuggestChannels | kSuggestRate))
            return false;
        // The suggested sample size may be one the destination's codec refuses, so the other is
        // tried: 16 bits becomes 8, anything else becomes 16.
        if (!Query(intermediate, Destination, Quality)) {
            intermediate->wBitsPerSample = intermediate->wBitsPerSample == 16 ? 8 : 16;
            if (!Suggest(Source, intermediate, kIntermediateSize,
                         kSuggestChannels | kSuggestRate | kSuggestBits))
                return false;
        }
    }
    // When building, this step is opened before the rest of the path is known. If the remainder
    // fails, the steps stay in Build and the caller must free the conversion.
    if (!(Build ? AddStep(*Build, Source, intermediate, Quality)
                : Query(Source, intermediate, Quality)))
        return false;
    if (FormatsDiffer(intermediate, Destination))
        return FindPath(intermediate, Destination, Quality, Build, Depth + 1);
    return true;
}

int32_t Convert(TACMConversion* Conversion, int32_t Count, bool Final) {
    if (!Conversion)
        return -1;
    int64_t n = std::clamp<int64_t>(Count, 0, Conversion->ChunkSize);
    Conversion->InputPending = false;
    if (!Final)
        Conversion->InputSwallowed = false;
    Conversion->OutputBytes = 0;
    Conversion->OutputTaken = 0;
    // Steps run even when n is 0, since a later one may still have carried bytes or, with the end
    // flag, output held back in its codec.
    for (const auto& step : Conversion->Steps) {
        uint8_t* src = step->SourceBuffer;
        const int64_t size = step->SourceSize;
        const int64_t carried = step->CarriedBytes;
        step->CarriedBytes = 0;
        // The new bytes and the carried ones must not overlap while they
        // change places.
        if (n > step->MaxInput || n + 2 * carried > size)
            return -1;
        // New bytes sit at the front and carried ones at the end, so they swap order. With size
        // 4000, 100 carried and 1000 new, the new bytes move to 100..1099, then 3900..3999 is
        // copied to 0..99.
        if (carried > 0) {
            std::memmove(src + carried, src, size_t(n));
            std::memcpy(src, src + size - carried, size_t(carried));
        }
        ACMSTREAMHEADER& h = step->Header;
        const int64_t length = n + carried;
        h.cbSrcLength = uint32_t(length);
        h.cbSrcLengthUsed = 0;
        // The stream is offered DestinationSize, not DestinationRoom: the space behind it may hold
        // bytes the next step carried over from the last call.
        h.cbDstLength = uint32_t(step->DestinationSize);
        h.cbDstLengthUsed = 0;
        if (step->Binding->acmStreamConvert(
                step->Stream, &h, Final ? ACM_STREAMCONVERTF_END : ACM_STREAMCONVERTF_BLOCKALIGN) !=
            MMSYSERR_NOERROR)
            return -1;
        // The streams are synchronous: a conversion that returns without
        // being done never will be.
        if (!(h.fdwStatus & ACMSTREAMHEADER_STATUSF_DONE) || h.cbSrcLengthUsed > length ||
            h.cbDstLengthUsed > uint32_t(step->DestinationSize))
            return -1;
        n = h.cbDstLengthUsed;
        const int64_t left = length - h.cbSrcLengthUsed;
        if (left > 0) {
            // Passing this test guarantees that MaxInput plus twice the leftover fits, which is
            // what the check at the top of the loop needs next time.
            if (2 * left > size - step->MaxInput)
                return -1; // the next input would not fit beside it
            std::memmove(src + size - left, src + h.cbSrcLengthUsed, size_t(left));
            step->CarriedBytes = int32_t(left);
            Conversion->InputPending = true;
        } else if (n == 0 && h.cbSrcLengthUsed > 0 && !Final) {
            Conversion->InputSwallowed = true;
        }
    }
    Conversion->OutputBytes = int32_t(n);
    return int32_t(n);
}

} // namespace

TACMConversionStep::~TACMConversionStep() {
    if (!Stream)
        return;
    if (Header.fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED) {
        Header.cbSrcLength = uint32_t(Header.dwSrcUser);
        Header.cbDstLength = uint32_t(Header.dwDstUser);
        Binding->acmStreamUnprepareHeader(Stream, &Header, 0);
    }
    Binding->acmStreamClose(Stream, 0);
}

// A step's header points into the previous step's buffer, so that buffer must outlive it. A vector
// does not promise an order of destruction, hence the explicit loop.
TACMConversion::~TACMConversion() {
    while (!Steps.empty())
        Steps.pop_back();
}

bool FormatsDiffer(const TWaveFormatEx* A, const TWaveFormatEx* B) {
    if (!A || !B)
        return false;
    return A->wFormatTag != B->wFormatTag || A->wBitsPerSample != B->wBitsPerSample ||
           A->nChannels != B->nChannels || A->nSamplesPerSec != B->nSamplesPerSec;
}

void SuggestPCMFormat(const TWaveFormatEx* Source, TWaveFormatEx* Destination) {
    if (!Destination)
        return;
    // Cleared first, so every early return below leaves the zero record.
    std::memset(Destination, 0, sizeof(TWaveFormatEx));
    if (!Source)
        return;
    if (Source->wFormatTag == WAVE_FORMAT_PCM &&
        (Source->wBitsPerSample == 8 || Source->wBitsPerSample == 16) &&
        (Source->nChannels == 1 || Source->nChannels == 2)) {
        std::memcpy(Destination, Source, sizeof(TWaveFormatEx));
        return;
    }
    if (!ACMAvailable())
        return;
    // What the rest of the chain takes: 16 bits, mono or stereo.
    TWaveFormatEx candidate{};
    candidate.wFormatTag = WAVE_FORMAT_PCM;
    candidate.nChannels = Source->nChannels > 2 ? 2 : Source->nChannels;
    candidate.wBitsPerSample = 16;
    // The rate is not among the flags, so the codec manager chooses it. A source stating zero
    // channels leaves the channel count open too.
    uint32_t flags = kSuggestTag | kSuggestBits;
    if (candidate.nChannels > 0)
        flags |= kSuggestChannels;
    if (!Suggest(Source, &candidate, sizeof(candidate), flags))
        return;
    // The suggestion is accepted only if a single real-time stream can produce it.
    if (Query(Source, &candidate, cqLow))
        std::memcpy(Destination, &candidate, sizeof(TWaveFormatEx));
}

bool CanConvert(const TWaveFormatEx* Source, const TWaveFormatEx* Destination,
                TMMConvertQuality Quality) {
    if (!ACMAvailable() || !Source)
        return false;
    if (!FormatsDiffer(Source, Destination))
        return true;
    return FindPath(Source, Destination, Quality, nullptr, 0);
}

TACMConversionPtr CreateConversion(const TWaveFormatEx* Source, const TWaveFormatEx* Destination,
                                   uint8_t* InputBuffer, TMMConvertQuality Quality, int32_t Size) {
    if (!ACMAvailable() || !Source || !Destination || !FormatsDiffer(Source, Destination))
        return nullptr;
    const int64_t block = Source->nBlockAlign > 0 ? Source->nBlockAlign : 1;
    // With blocks of 1152, a Size of 4096 gives a chunk of 3456. A Size of 1000 gives 0, raised to
    // 1152 only for an owned area, as a caller's buffer cannot grow.
    int64_t chunk = (int64_t(Size) / block) * block;
    if (chunk == 0 && !InputBuffer && Size > 0)
        chunk = block; // a block larger than the size asked for still converts
    if (chunk <= 0 || chunk > kMaxChunk)
        return nullptr;
    auto conversion = std::make_unique<TACMConversion>();
    conversion->InputBuffer = InputBuffer;
    conversion->ChunkSize = int32_t(chunk);
    if (!FindPath(Source, Destination, Quality, conversion.get(), 0)) {
        FreeConversion(conversion);
        return nullptr;
    }
    if (!conversion->Steps.empty())
        conversion->InputBuffer = conversion->Steps.front()->SourceBuffer;
    return conversion;
}

int32_t ConvertChunk(TACMConversion* Conversion, int32_t Count) {
    return Convert(Conversion, Count, false);
}

int32_t ConvertFinal(TACMConversion* Conversion, int32_t Count) {
    return Convert(Conversion, Count, true);
}

bool DiscardOutput(TACMConversion* Conversion) {
    if (!Conversion)
        return false;
    // The bytes stay in the buffer; marking them taken makes OutputLeft zero.
    Conversion->OutputTaken = Conversion->OutputBytes;
    return true;
}

bool ResetConversion(TACMConversion* Conversion) {
    if (!Conversion)
        return false;
    for (const auto& step : Conversion->Steps)
        step->CarriedBytes = 0;
    // The end flag empties every stream, a destination buffer at a time.
    constexpr int kMostRounds = 64;
    int32_t r = 0;
    // Rounds go on until the last step yields nothing. Output of 4096, 1200 and then 0 bytes takes
    // three. A stream still producing after the last permitted round leaves r positive, and the
    // reset reports failure.
    for (int round = 0; round < kMostRounds && (r = ConvertFinal(Conversion, 0)) > 0; ++round) {
        for (const auto& step : Conversion->Steps)
            step->CarriedBytes = 0;
    }
    Conversion->OutputBytes = 0;
    Conversion->OutputTaken = 0;
    Conversion->InputPending = false;
    Conversion->InputSwallowed = false;
    return r == 0;
}

void FreeConversion(TACMConversionPtr& Conversion) {
    Conversion.reset();
}
