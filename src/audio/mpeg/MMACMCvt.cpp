/*
 * Puts a codec conversion between a source and its consumer and moves wave data through it. A new
 * source or requested format runs UpdateConversion, which chooses between converting and passing
 * through and announces the result. Opening the chain builds the conversion from that choice, and
 * starting it lets buffers flow. Loads and pushes both work through the input and output buffers
 * of that one conversion, and FPassEnd carries the state of a pass from one load to the next. The
 * PCM variant changes how the destination is chosen and which requests are accepted.
 */
#include "audio/mpeg/MMACMCvt.h"

#include <algorithm>
#include <cstring>

namespace {

const char* const kUnableToConvert = "Unable to convert to destination format";
const char* const kInvalidWaveFormat = "Invalid WaveFormat";

// Used in both directions by PullChunk: the caller's loop state goes down to the source with the
// private header, and what the source made of it comes back.
void CopyLoopFields(const TMMBufferHeader& From, TMMBufferHeader& To) {
    To.LoopEnabled = From.LoopEnabled;
    To.LoopCount = From.LoopCount;
    To.LoopsLeft = From.LoopsLeft;
    To.LoopWrapped = From.LoopWrapped;
}

} // namespace

// ---- TMMACMConverter -------------------------------------------------------

TMMACMConverter::TMMACMConverter() = default;

TMMACMConverter::~TMMACMConverter() {
    FComponentState |= csDestroying;
    CloseConversion();
    FSourceFormat.reset();
    FRequestedFormat.reset();
    FDestFormat.reset();
}

void TMMACMConverter::Loaded() {
    // The base would take its own format for a requested one: the formats
    // are settled here instead, which also hands the result on.
    TMMComponent::Loaded();
    UpdateConversion();
}

void TMMACMConverter::SetWaveFormat(const TWaveFormatEx* Format) {
    // Only the very record already held is skipped; an equal record at another address is copied
    // and decided on again.
    if (Format && Format == FSourceFormat.get())
        return;
    FSourceFormat = CopyWaveFormat(Format);
    UpdateConversion();
}

void TMMACMConverter::ChangeWaveFormat(const TWaveFormatEx* Format) {
    if (!Format || IsLoadingOrDestroying())
        return;
    // Format may be FDestFormat itself, as RecomputeDestFormat passes it. The copy must therefore
    // be made before UpdateConversion, which replaces that record.
    FRequestedFormat = CopyWaveFormat(Format);
    UpdateConversion();
}

void TMMACMConverter::UpdateDestFormat() {
    // Without a request the copy is none, and so is the destination.
    FDestFormat = CopyWaveFormat(FRequestedFormat.get());
}

void TMMACMConverter::UpdateConversion() {
    // Both flags drop first, so a missing source or equal formats end as plain pass-through.
    // Formats that differ without a path leave FFormatsDiffer set alone, and OpenConversion turns
    // that state into an error.
    FFormatsDiffer = false;
    FCanConvert = false;
    if (FSourceFormat) {
        UpdateDestFormat();
        if (::FormatsDiffer(FSourceFormat.get(), FDestFormat.get())) {
            FFormatsDiffer = true;
            if (::CanConvert(FSourceFormat.get(), FDestFormat.get(), FQuality)) {
                FCanConvert = true;
                // The base is named explicitly: the virtual call would store the destination as a
                // new request and come back here.
                TMMDSPComponent::ChangeWaveFormat(FDestFormat.get());
                return;
            }
        }
    }
    // Buffers pass through.
    TMMDSPComponent::ChangeWaveFormat(FSourceFormat.get());
}

void TMMACMConverter::SetQuality(TMMConvertQuality Value) {
    // Nothing is decided anew here: the value counts from the next format change or opening on,
    // and an open conversion keeps the quality it was created with.
    if (Value == cqHigh || Value == cqLow)
        FQuality = Value;
}

bool TMMACMConverter::Converting() const {
    return FConvOpened && FConversion && FCanConvert;
}

void TMMACMConverter::Opened() {
    // Comes first, so that a conversion that cannot be made throws before the base handles the
    // opening.
    OpenConversion();
    TMMDSPComponent::Opened();
}

void TMMACMConverter::Closed() {
    CloseConversion();
    TMMDSPComponent::Closed();
}

void TMMACMConverter::Started() {
    TMMDSPComponent::Started();
    StartConversion();
}

void TMMACMConverter::Stopped() {
    // Loads and pushes are turned away before the base handles the stop; Started uses the reverse
    // order.
    StopConversion();
    TMMDSPComponent::Stopped();
}

void TMMACMConverter::Reset() {
    TMMDSPComponent::Reset();
    if (FConversion) {
        // The source's data starts anew: nothing of the codecs' state, nor
        // of the bytes they held, belongs to it.
        ResetConversion(FConversion.get());
        FInputExhausted = false;
        // A pass left at peDone would make the following loads report the end of the data although
        // the source has a new position.
        FPassEnd = peNone;
        BeginPass();
    }
}

void TMMACMConverter::OpenConversion() {
    if (FConvOpened)
        return;
    if (FFormatsDiffer) {
        if (FCanConvert) {
            // The target is the announced format, so the converted bytes match what the consumer
            // was told.
            FConversion = CreateConversion(FSourceFormat.get(), GetWaveFormat(), nullptr, FQuality,
                                           kChunkSize);
            if (!FConversion)
                FCanConvert = false;
        }
        if (!FCanConvert)
            throw EMMConverterError(kUnableToConvert);
        // Pulls ask for whole source blocks, exactly what one conversion takes.
        FChunkSize = FConversion->ChunkSize;
        // Kept apart from the format records, which may be replaced while the conversion is open.
        // The alignment is at least 1 because LimitOutput divides by it.
        FSourceRate = FSourceFormat->nSamplesPerSec;
        FDestRate = GetWaveFormat()->nSamplesPerSec;
        FDestAlign = std::max<int32_t>(GetWaveFormat()->nBlockAlign, 1);
    }
    // Set last: after a throw above it stays false, and CloseConversion then has nothing to undo.
    FConvOpened = true;
}

void TMMACMConverter::CloseConversion() {
    if (!FConvOpened)
        return;
    StopConversion();
    // Cleared before the conversion is freed, since BufferLoad and BufferReady test this flag
    // before they touch it.
    FConvOpened = false;
    FreeConversion(FConversion);
}

void TMMACMConverter::StartConversion() {
    if (!FConvOpened || FConvStarted)
        return;
    FInputMore = false;
    FInputExhausted = false;
    FPassEnd = peNone;
    ResetConversion(FConversion.get());
    BeginPass();
    // Set only when the codecs and the pass counters are ready, because this flag lets buffers in.
    FConvStarted = true;
}

void TMMACMConverter::StopConversion() {
    if (!FConvStarted)
        return;
    FConvStarted = false;
    FPassEnd = peNone;
    // Surplus output from the last load must not turn up at the next start.
    DiscardOutput(FConversion.get());
}

void TMMACMConverter::BeginPass() {
    FPassFrames = 0;
    FPassLimit = -1;
    if (!FConversion)
        return;
    // Compressed data may end with a block that is only partly audio. The
    // fact chunk counts the frames of the whole data: a pass that begins at
    // a sample has that many fewer to give.
    const auto* file = dynamic_cast<const TMMCustomWaveFile*>(FInput);
    if (!file)
        return;
    const TMMWave* wave = file->Wave();
    const int64_t fact = wave->FactSamples();
    // A count of zero or a position behind the count says nothing usable, so the limit stays at
    // -1, meaning none. A position exactly at the count gives a limit of 0.
    if (fact <= 0 || !wave->IsOpen() || wave->ReadSample() > fact)
        return;
    // The count is in source frames, the limit in destination frames. With a count of 44100, a
    // start at frame 4100 and 44100 Hz converted to 22050 Hz, 40000 frames remain and the limit is
    // 20000.
    FPassLimit = MulDiv64(fact - wave->ReadSample(), FDestRate, FSourceRate);
}

void TMMACMConverter::LimitOutput(bool LastOfPass) {
    if (FPassLimit < 0)
        return;
    TACMConversion* c = FConversion.get();
    int64_t frames = c->OutputBytes / FDestAlign;
    if (!LastOfPass) {
        FPassFrames += frames;
        // A count that ends before the last chunk does not describe the
        // padding of a last block: it is not used.
        if (FPassFrames > FPassLimit)
            FPassLimit = -1;
        return;
    }
    // With a limit of 20000, 19000 frames already counted and 1152 new ones of 4 bytes, 1000 are
    // allowed and 4608 output bytes shrink to 4000. A flush can take several rounds; once the
    // limit is reached, each further round is cut to nothing.
    const int64_t allowed = std::max<int64_t>(FPassLimit - FPassFrames, 0);
    if (frames > allowed) {
        frames = allowed;
        c->OutputBytes = c->OutputTaken + int32_t(allowed * FDestAlign);
    }
    FPassFrames += frames;
}

void TMMACMConverter::PullChunk(TMMBufferHeader* Caller, int32_t& Got) {
    std::memset(&FPrivate, 0, sizeof(FPrivate));
    // The source writes straight into the conversion's input buffer, which saves a copy.
    FPrivate.lpData = reinterpret_cast<char*>(FConversion->InputBuffer);
    FPrivate.dwBufferLength = uint32_t(FChunkSize);
    CopyLoopFields(*Caller, FPrivate);
    FInputMore = false;
    TMMDSPComponent::BufferLoad(&FPrivate, FInputMore);
    // The source's own byte count is not taken beyond the room it was offered.
    Got = std::min(int32_t(FPrivate.dwBytesRecorded), FChunkSize);
    CopyLoopFields(FPrivate, *Caller);
    if (!FInputMore || Got <= 0)
        FInputExhausted = true;
}

void TMMACMConverter::BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) {
    // The header and MoreBuffers stay as the caller set them.
    if (!FConvOpened || !FConvStarted || !FInput)
        return;
    if (!Converting()) {
        TMMDSPComponent::BufferLoad(lpWaveHdr, MoreBuffers);
        return;
    }
    TMMBufferHeader* h = MMBufferHeader(lpWaveHdr);
    TACMConversion* c = FConversion.get();
    h->dwBytesRecorded = std::min(h->dwBytesRecorded, h->dwBufferLength);
    // Bytes already recorded in the buffer are kept and new ones are appended behind them. The
    // clamp above keeps this from going negative.
    int64_t wanted = int64_t(h->dwBufferLength) - h->dwBytesRecorded;
    // Each turn hands out finished output, flushes the codecs if the pass's input has ended, tests
    // whether to stop, and otherwise pulls and converts one more chunk.
    for (;;) {
        if (c->OutputLeft() > 0 && wanted > 0) {
            const int32_t m = int32_t(std::min<int64_t>(c->OutputLeft(), wanted));
            std::memcpy(h->lpData + h->dwBytesRecorded, c->OutputBuffer + c->OutputTaken,
                        size_t(m));
            wanted -= m;
            c->OutputTaken += m;
            h->dwBytesRecorded += uint32_t(m);
        }
        if (c->OutputLeft() == 0 && FPassEnd != peNone && FConvStarted) {
            // The pass's input has ended: the end flag brings out what the
            // codecs hold, whatever the buffer's room, until they give
            // nothing more; then they start afresh.
            if (ConvertFinal(c, 0) > 0) {
                LimitOutput(true);
                continue;
            }
            if (FPassEnd == peWrap) {
                // The buffer that takes the last output of a pass carries the wrap.
                h->LoopWrapped = -1;
                FPassEnd = peNone;
                BeginPass();
            } else {
                FPassEnd = peDone;
            }
        }
        // A full buffer can leave output behind while FPassEnd stays at peWrap. If 4608 bytes
        // remain for buffers of 4096, the first leaves without the wrap; the second takes the
        // other 512, and once the flush gives nothing more it carries the wrap.
        if (h->LoopWrapped || !FConvStarted || wanted <= 0 || FPassEnd == peDone)
            break;
        int32_t got = 0;
        PullChunk(h, got);
        // The chunk that ends the data, or goes back to its start, ends a pass.
        if (h->LoopWrapped != 0) {
            // The source reports the wrap with the chunk it read, but that chunk's output is still
            // to come. The flag is taken back here, remembered in FPassEnd and set again after the
            // flush.
            h->LoopWrapped = 0;
            FPassEnd = peWrap;
        } else if (FInputExhausted) {
            FPassEnd = peEnd;
        }
        // An empty chunk has set FPassEnd just above, so the next turn flushes instead of pulling
        // again.
        if (got <= 0 || !FConvStarted)
            continue;
        const int32_t r = ConvertChunk(c, got);
        // No output is no failure while the codec has swallowed the input or still has it pending.
        if (r < 0 || (r == 0 && !c->InputSwallowed && !c->InputPending)) {
            if (FPassEnd == peNone) {
                // FFormatsDiffer stays set, so a new opening is refused until UpdateConversion
                // finds a path again.
                FCanConvert = false;
                throw EMMConverterError(kUnableToConvert);
            }
            // The last chunk of a pass (of a file cut short, say) gave
            // nothing: the end flag brings out what the codecs hold.
            continue;
        }
        // Output, or a codec that holds on to what it took so far (at the
        // end of a pass the end flag brings it out).
        LimitOutput(FPassEnd != peNone);
    }
    MoreBuffers = FPassEnd != peDone || c->OutputLeft() > 0;
}

void TMMACMConverter::BufferReady(PWaveHdr lpWaveHdr) {
    if (!FConvOpened || !FConvStarted || !FOutput)
        return;
    if (!Converting()) {
        TMMDSPComponent::BufferReady(lpWaveHdr);
        return;
    }
    TMMBufferHeader* h = MMBufferHeader(lpWaveHdr);
    TACMConversion* c = FConversion.get();
    // At least 1, since a size of 0 would hand on empty pieces forever.
    const int32_t bufferSize = std::max(GetBufferSize(), 1);
    int64_t remaining = std::min(h->dwBytesRecorded, h->dwBufferLength);
    int64_t offset = 0;
    try {
        while (FConvStarted && remaining > 0) {
            // With a chunk size of 8192, a buffer of 20000 bytes is converted as 8192, 8192 and
            // 3616.
            const int32_t n = int32_t(std::min<int64_t>(remaining, c->ChunkSize));
            std::memcpy(c->InputBuffer, h->lpData + offset, size_t(n));
            const int32_t r = ConvertChunk(c, n);
            if (r <= 0 && !c->InputPending && !c->InputSwallowed)
                throw EMMConverterError(kUnableToConvert);
            remaining -= n;
            offset += n;
            while (FConvStarted && c->OutputLeft() > 0) {
                std::memset(&FPrivate, 0, sizeof(FPrivate));
                const int32_t m = std::min(c->OutputLeft(), bufferSize);
                // The piece is not copied: it points into the conversion's output buffer, and the
                // header is reused for the next piece, so both hold only during the call below.
                FPrivate.lpData = reinterpret_cast<char*>(c->OutputBuffer + c->OutputTaken);
                FPrivate.dwBufferLength = uint32_t(m);
                FPrivate.dwBytesRecorded = uint32_t(m);
                // Counted before the piece is handed on, as the consumer may stop the chain during
                // the call; the loop tests FConvStarted again afterwards.
                c->OutputTaken += m;
                TMMDSPComponent::BufferReady(&FPrivate);
            }
        }
    } catch (...) {
        FCanConvert = false;
        throw;
    }
}

// ---- TMMPCMConverter -------------------------------------------------------

void TMMPCMConverter::ChangeWaveFormat(const TWaveFormatEx* Format) {
    if (!Format || IsLoadingOrDestroying())
        return;
    if (!(FComponentState & csDesigning) && !IsValidPCMFormat(Format))
        throw EMMConverterError(kInvalidWaveFormat);
    // The base stores the request and decides anew, but UpdateDestFormat below does not read it:
    // the destination comes from the source and the properties.
    TMMACMConverter::ChangeWaveFormat(Format);
}

void TMMPCMConverter::UpdateDestFormat() {
    TWaveFormatEx dest{};
    // The enum values start at 0: b8Bit gives 8 and b16Bit 16, and likewise mMono gives 1 channel
    // and mStereo 2.
    const int bits = (FBitLength + 1) * 8;
    const int channels = FMode + 1;
    if (!FSourceFormat) {
        BuildPCMFormat(&dest, bits, channels, FSampleRate);
    } else {
        SuggestPCMFormat(FSourceFormat.get(), &dest);
        if (!FAutoConvert) {
            // Each member is chosen on its own. If the suggestion is 16-bit stereo at 44100 and
            // only rpChannels is required with mMono, the result is 16-bit mono at 44100, with
            // block alignment 2 and 88200 bytes per second.
            BuildPCMFormat(&dest, (FRequired & rpBits) ? bits : dest.wBitsPerSample,
                           (FRequired & rpChannels) ? channels : dest.nChannels,
                           (FRequired & rpSampleRate) ? FSampleRate : int32_t(dest.nSamplesPerSec));
        }
    }
    FDestFormat = CopyWaveFormat(&dest);
}

void TMMPCMConverter::RecomputeDestFormat() {
    if (!FAutoConvert)
        return;
    UpdateDestFormat();
    ChangeWaveFormat(FDestFormat.get());
}

void TMMPCMConverter::SetAutoConvert(bool Value) {
    if (Value == FAutoConvert)
        return;
    FAutoConvert = Value;
    // Switching off returns at once in there, so the present destination stands until formats are
    // next decided.
    RecomputeDestFormat();
}

void TMMPCMConverter::SetSampleRate(int32_t Value) {
    if (Value == FSampleRate)
        return;
    // The limits lie within the rates IsValidPCMFormat accepts, so a format built from the
    // properties is not refused by ChangeWaveFormat. A value of 4000 becomes 8000.
    FSampleRate = std::clamp(Value, kMinSampleRate, kMaxSampleRate);
    RecomputeDestFormat();
}

void TMMPCMConverter::SetBitLength(TMMBits Value) {
    if (Value == FBitLength || (Value != b8Bit && Value != b16Bit))
        return;
    FBitLength = Value;
    RecomputeDestFormat();
}

void TMMPCMConverter::SetMode(TMMMode Value) {
    if (Value == FMode || (Value != mMono && Value != mStereo))
        return;
    FMode = Value;
    RecomputeDestFormat();
}

void TMMPCMConverter::SetRequired(TMMRequiredParams Value) {
    // Unknown bits go before the comparison, so a value that differs only in them counts as no
    // change.
    Value &= rpBits | rpChannels | rpSampleRate;
    if (Value == FRequired)
        return;
    FRequired = Value;
    RecomputeDestFormat();
}

// ---- the playing chain -----------------------------------------------------

std::unique_ptr<TMMPCMConverter> BuildWaveChain(TMMWaveFile& File, TMMDSPComponent& Sink) {
    auto converter = std::make_unique<TMMPCMConverter>();
    converter->SetInput(&File);
    converter->SetOutput(&Sink);
    // The links refer to the converter on the heap, so they stay valid while its owning pointer
    // moves to the caller.
    return converter;
}
