#include "audio/mpeg/MMAudio.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace {

// Bytes of the closing tail.
constexpr int32_t kTailBytes = 4;
// The last envelope point lies this far beyond the end of the file.
constexpr int64_t kEnvelopeBeyondEnd = 10000;

// a * b / c rounded half away from zero, for a, b >= 0 and c > 0.
int64_t MulDivRoundUp64(int64_t a, int64_t b, int64_t c) {
    const __int128 p = static_cast<__int128>(a) * b;
    __int128 q = p / c;
    if (2 * (p - q * c) >= c)
        ++q;
    if (q > std::numeric_limits<int64_t>::max())
        return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(q);
}

int32_t ClampToInt32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// The gains of the two channels for volume v at panning p: the channel away
// from the panned side is scaled down, the division truncating.
std::pair<int32_t, int32_t> SplitVolume(int32_t v, int32_t p) {
    int64_t left = v;
    int64_t right = v;
    if (p > 0)
        left = left * (32768 - p) / 32768;
    else
        right = right * (32768 + p) / 32768;
    return {ClampToInt32(left), ClampToInt32(right)};
}

double FrameTimeOf(const TMMMPEGFile& File) {
    TMpegInfo info{};
    File.MpegInfo(info);
    const double frameTime = info.frameTime; // copied out of the packed record
    return frameTime;
}

} // namespace

// ---- construction ------------------------------------------------------------

TMMCustomAudioFile::TMMCustomAudioFile() {
    FConverter = std::make_unique<TMMPCMConverter>();
    // No Input is published here: the link from the converter is allowed
    // for this one assignment.
    SetAllowInput(true);
    FConverter->SetOutput(this);
    SetAllowInput(false);

    FWaveFile = std::make_unique<TMMWaveFile>();
    FWaveFile->Wave()->SetTimeFormat(tfMillisecond);
    FWaveFile->OnChange = [this](TMMPersistent*) { Change(); };

    FMpegFile = std::make_unique<TMMMPEGFile>();
    FMpegFile->OnChange = [this](TMMPersistent*) { Change(); };

    SetEnabled(true);
}

TMMCustomAudioFile::~TMMCustomAudioFile() {
    try {
        Closed();
    } catch (...) {
        // The sources close their files in their own destructors.
    }
    FWaveFile->OnChange = nullptr;
    FMpegFile->OnChange = nullptr;
    FConverter->SetInput(nullptr);
    FWaveFile.reset();
    FMpegFile.reset();
    FConverter.reset();
}

void TMMCustomAudioFile::Change() {
    if (OnChange)
        OnChange(this);
}

// ---- the file ----------------------------------------------------------------

std::string TMMCustomAudioFile::GetFileName() const {
    return FFileName;
}

void TMMCustomAudioFile::SetFileName(const std::string& Value) {
    if (Value == GetFileName())
        return;
    Close();
    if (Value.empty() || !WaveFileExists(Value))
        return;

    int64_t length = 0;
    if (IsMpegAudioFile(Value, FMpegFile->DecodeCallback, FMpegFile->DecodeCallbackData)) {
        // MPEG audio first: a wave file of MPEG data goes to the decoder.
        FMpegFile->SetFileName(Value);
        if (!FMpegFile->IsEmpty()) {
            FFileName = Value;
            FFileType = ftMpeg;
            length = FMpegFile->Time();
        }
        FConverter->SetInput(FMpegFile.get());
    } else if (IsValidWaveFile(Value, WIO_MODE_FILE)) {
        TMMWave* wave = FWaveFile->Wave();
        wave->SetFileName(Value);
        FFileName = wave->FileName();
        length = wave->DataSize();
        FConverter->SetInput(FWaveFile.get());
    } else {
        FConverter->SetInput(nullptr);
        uint16_t tag = 0;
        if (ReadWaveFormatTag(Value, tag) == WIOERR_BIGENDIAN)
            throw EMMAudioError(kBigEndianWaveFile);
        throw EMMAudioError(kNotAValidAudioFile);
    }
    {
        std::lock_guard lock(FLock);
        FFadeOutStart = length;
        FStartPosition = 0;
        FStartBytes = 0;
    }
    FDuration = length;
}

void TMMCustomAudioFile::Close() {
    FMpegFile->SetFileName(std::string());
    FWaveFile->Wave()->Clear();
    FFileName.clear();
    FFileType = ftWave;
    FPendingPosition.reset();
    {
        std::lock_guard lock(FLock);
        FDelivered = 0;
        FSkipBytes = 0;
        FFadeIn = 0;
        FFadeOut = 0;
        FFadeOutStart = 0;
    }
    FDuration = 0;
}

bool TMMCustomAudioFile::BothEmpty() const {
    return FWaveFile->Wave()->IsEmpty() && FMpegFile->IsEmpty();
}

void TMMCustomAudioFile::SetEnabled(bool Value) {
    FEnabled = Value;
    FWaveFile->SetEnabled(Value);
    FMpegFile->SetEnabled(Value);
}

uint8_t TMMCustomAudioFile::Silence() const {
    const TWaveFormatEx* f = GetWaveFormat();
    return f && f->wFormatTag == WAVE_FORMAT_PCM && f->wBitsPerSample == 8 ? 128 : 0;
}

// ---- the position ------------------------------------------------------------

int64_t TMMCustomAudioFile::MsToBytes(int64_t Ms) const {
    const TWaveFormatEx* f = GetWaveFormat();
    if (!f || f->nAvgBytesPerSec == 0 || Ms <= 0)
        return 0;
    const int64_t bytes = MulDivRoundUp64(Ms, f->nAvgBytesPerSec, 1000);
    const int64_t block = std::max<int64_t>(f->nBlockAlign, 1);
    return (bytes + block - 1) / block * block;
}

int64_t TMMCustomAudioFile::DeliveredPosition() {
    const TWaveFormatEx* f = GetWaveFormat();
    int64_t ms = FStartPosition;
    if (f && f->nAvgBytesPerSec > 0 && FDelivered > 0)
        ms += MulDivRoundUp64(FDelivered, 1000, f->nAvgBytesPerSec);
    // A file whose stated rate and length disagree with its data delivers
    // past its length; the position never reads beyond the end.
    const int64_t at = std::min<int64_t>(ms, FDuration.load());
    FPlayed = at;
    return at;
}

int64_t TMMCustomAudioFile::SourcePosition() const {
    if (FileType() != ftMpeg)
        return FWaveFile->Wave()->Position();
    double ms = double(FMpegFile->FramePosition()) * FrameTimeOf(*FMpegFile);
    const TWaveFormatEx* f = FMpegFile->GetWaveFormat();
    if (FSkipBytes > 0 && f && f->nAvgBytesPerSec > 0)
        ms += double(FSkipBytes) * 1000.0 / f->nAvgBytesPerSec;
    return std::llrint(ms); // to the nearest, ties to even
}

int64_t TMMCustomAudioFile::Position() const {
    if (FAudioStarted && GetWaveFormat())
        return FPlayed;
    std::lock_guard lock(FLock);
    return SourcePosition();
}

void TMMCustomAudioFile::SeekSource(int64_t Ms) {
    if (FileType() != ftMpeg) {
        // Compressed data is read from the block that holds Ms: what that
        // block gives before Ms is dropped from the delivery, as for MPEG.
        TMMWave* wave = FWaveFile->Wave();
        wave->SetPosition(Ms);
        FSkipBytes = 0;
        const TWaveFormatEx* f = GetWaveFormat();
        const int64_t skip = wave->SkipSamples();
        if (skip > 0 && f && wave->SampleRate() > 0)
            FSkipBytes = MulDiv64(skip, f->nSamplesPerSec, wave->SampleRate()) * f->nBlockAlign;
        return;
    }
    // The frame that holds Ms, then the samples before Ms are dropped from
    // the delivery: the position is exact to the sample.
    const double frameTime = FrameTimeOf(*FMpegFile);
    int32_t frame = 0;
    int64_t skip = 0;
    if (frameTime > 0 && Ms > 0) {
        const double frames = std::floor(double(Ms) / frameTime);
        frame = int32_t(std::clamp<double>(frames, 0, std::max(FMpegFile->Frames(), 0)));
        const double rest = double(Ms) - double(frame) * frameTime;
        const TWaveFormatEx* f = FMpegFile->GetWaveFormat();
        if (f && rest > 0)
            skip = std::llround(rest * f->nSamplesPerSec / 1000.0) * f->nBlockAlign;
    }
    FMpegFile->SetFramePosition(frame);
    FSkipBytes = skip;
}

void TMMCustomAudioFile::SetPosition(int64_t Ms) {
    Ms = std::min(Ms, Duration());
    // A load still running ends before the source moves.
    std::lock_guard lock(FLock);
    SeekSource(Ms);
    if (FAudioStarted) {
        FStartBytes = MsToBytes(Ms);
        FConverter->Reset();
        BeginDelivery(Ms);
    } else if (FAudioOpened) {
        FPendingPosition = Ms;
    }
}

void TMMCustomAudioFile::BeginDelivery(int64_t Ms) {
    FFinished = false;
    FTailWritten = false;
    FDelivered = 0;
    FStartPosition = Ms;
    FPlayed = Ms;
    RebuildEnvelope();
}

// ---- the envelope ------------------------------------------------------------

void TMMCustomAudioFile::SetVolume(int32_t Value) {
    Value = std::clamp(Value, 0, kMaxVolume);
    if (Value == FVolume)
        return;
    FVolume = Value;
    if (FAudioStarted)
        UpdateEnvelope();
}

void TMMCustomAudioFile::SetPanning(int32_t Value) {
    Value = std::clamp(Value, -kMaxPanning, kMaxPanning);
    if (Value == FPanning)
        return;
    FPanning = Value;
    if (FAudioStarted)
        UpdateEnvelope();
}

void TMMCustomAudioFile::SetFades(int64_t FadeIn, int64_t FadeOut) {
    std::lock_guard lock(FLock);
    FFadeOut = FadeOut;
    FFadeIn = FadeIn;
    FFadeOutStart = std::max<int64_t>(Duration() - FadeOut, FadeIn);
}

void TMMCustomAudioFile::UpdateEnvelope() {
    std::lock_guard lock(FLock);
    RebuildEnvelope();
}

void TMMCustomAudioFile::RebuildEnvelope() {
    if (!GetWaveFormat() || BothEmpty())
        return;
    FFades.Clear();
    const int64_t duration = Duration();
    const int64_t a = std::max<int64_t>(std::min<int64_t>(FFadeOutStart, duration - 1), 1);
    const int64_t b = std::max<int64_t>(std::min<int64_t>(FFadeIn, a - 1), 0);
    FEarlyEnd = a < duration - 1;
    const int32_t volume = FVolume;
    const auto [left, right] = SplitVolume(volume, FPanning);

    // From silence at the start of the delivery up to the volume within the
    // fade-in (1 ms without one), the volume up to the fade-out, down to
    // silence over the fade-out, silence beyond.
    FFades.Add({0, 0, 0, 0, 0});
    if (FStartBytes > 0)
        FFades.Add({FStartBytes, 0, 0, 0, 0});
    FFades.Add({FStartBytes + MsToBytes(b + 1), volume, left, right, 0});
    FFades.Add({MsToBytes(a), volume, left, right, 0});
    FFades.Add({MsToBytes(a + FFadeOut), 0, 0, 0, 0});
    FFades.Add({MsToBytes(duration + kEnvelopeBeyondEnd), 0, 0, 0, 0});
    FFades.Sort();

    FFades.CurIndex = 1;
    FFades.CurPosition = FStartBytes + FDelivered;
    const auto [curLeft, curRight] = SplitVolume(FFades.VolumeAt(FFades.CurPosition), FPanning);
    FFades.CurLeftGain = curLeft;
    FFades.CurRightGain = curRight;
}

void TMMCustomAudioFile::FadeOut(int64_t Length) {
    if (!FAudioStarted)
        return;
    std::lock_guard lock(FLock);
    // A second fade-out keeps the settings of before the first.
    if (!FFadingOut) {
        FSavedFadeOutStart = FFadeOutStart;
        FSavedFadeOut = FFadeOut;
    }
    FFadingOut = true;
    const int64_t at = DeliveredPosition();
    FFadeOutStart = at;
    FFadeOut = std::min<int64_t>(Length, Duration() - at);
    RebuildEnvelope();
}

void TMMCustomAudioFile::RestoreFadeOut() {
    if (FFadingOut) {
        FFadeOutStart = FSavedFadeOutStart;
        FFadeOut = FSavedFadeOut;
    }
    FFadingOut = false;
    FEarlyEnd = false;
}

// ---- the chain's notifications ------------------------------------------------

void TMMCustomAudioFile::Opened() {
    {
        std::lock_guard lock(FLock);
        if (!FAudioOpened) {
            FFinished = false;
            FTailWritten = false;
            FAudioOpened = true;
        }
    }
    TMMBaseAudioFile::Opened();
}

void TMMCustomAudioFile::Closed() {
    {
        std::lock_guard lock(FLock);
        if (FAudioOpened) {
            FFinished = true;
            FTailWritten = true;
            FAudioOpened = false;
            if (FAudioStarted) {
                RestoreFadeOut();
                FAudioStarted = false;
            }
        }
    }
    FPendingPosition.reset();
    TMMBaseAudioFile::Closed();
}

void TMMCustomAudioFile::Started() {
    {
        std::lock_guard lock(FLock);
        if (!FAudioStarted && !BothEmpty()) {
            // The sources went back to where they stood when the chain
            // opened; a position set since then holds.
            int64_t at = 0;
            if (FPendingPosition) {
                at = *FPendingPosition;
                SeekSource(at);
            } else {
                at = SourcePosition();
            }
            FStartBytes = MsToBytes(at);
            FDeliveredAny = false;
            BeginDelivery(at);
            FAudioStarted = true;
        }
        FPendingPosition.reset();
    }
    TMMBaseAudioFile::Started();
}

void TMMCustomAudioFile::Stopped() {
    {
        std::lock_guard lock(FLock);
        if (FAudioStarted) {
            FFinished = true;
            FTailWritten = true;
            RestoreFadeOut();
            FAudioStarted = false;
        }
    }
    TMMBaseAudioFile::Stopped();
}

void TMMCustomAudioFile::Reset() {
    {
        std::lock_guard lock(FLock);
        if (FAudioOpened) {
            // Delivery goes on from where it has come to, with a new envelope.
            const int64_t at = FAudioStarted ? DeliveredPosition() : SourcePosition();
            FStartBytes = FAudioStarted ? FStartBytes + FDelivered : MsToBytes(at);
            RestoreFadeOut();
            BeginDelivery(at);
        }
    }
    TMMBaseAudioFile::Reset();
}

// ---- the pull ----------------------------------------------------------------

int32_t TMMCustomAudioFile::LoadFromSource(TMMBufferHeader* Header, bool& MoreBuffers) {
    const uint32_t length = Header->dwBufferLength;
    const int32_t loopEnabled = Header->LoopEnabled;
    // The sources below never loop by themselves: the loop is made here.
    Header->LoopEnabled = 0;
    const auto restore = [&] {
        Header->LoopEnabled = loopEnabled ? -1 : 0;
        Header->dwBufferLength = length;
    };
    int32_t n = 0;
    bool more = false;
    try {
        for (;;) {
            Header->dwBufferLength = length;
            Header->dwBytesRecorded = 0;
            more = false;
            TMMBaseAudioFile::BufferLoad(Header, more);
            n = int32_t(std::min<uint32_t>(Header->dwBytesRecorded, length));
            if (n <= 0 || FSkipBytes <= 0)
                break;
            // The samples before an exact position are not delivered.
            const int32_t drop = int32_t(std::min<int64_t>(FSkipBytes, n));
            FSkipBytes -= drop;
            n -= drop;
            if (n > 0) {
                std::memmove(Header->lpData, Header->lpData + drop, size_t(n));
                break;
            }
            if (!more)
                break;
        }
    } catch (...) {
        restore();
        throw;
    }
    restore();
    n = std::max(n, 0);
    // Data that ends in part of a sample frame (a file whose stated block
    // alignment differs from its format's): the part is not delivered, so a
    // loop's next pass and the tail begin on a frame.
    if (const TWaveFormatEx* f = GetWaveFormat(); f && f->nBlockAlign > 1)
        n -= n % f->nBlockAlign;
    Header->dwBytesRecorded = uint32_t(n);
    MoreBuffers = more;
    if (n > 0) {
        FDeliveredAny = true;
        FDelivered += n;
        ApplyFades(GetWaveFormat(), Header->lpData, n, FFades);
        DeliveredPosition();
    }
    return n;
}

void TMMCustomAudioFile::BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) {
    if (!FAudioOpened || !FAudioStarted)
        return;
    TMMBufferHeader* header = MMBufferHeader(lpWaveHdr);
    std::lock_guard lock(FLock);

    int32_t recorded = 0;
    // At most two rounds: the second when the data ended with nothing in
    // this buffer and the play loops, so that the buffer begins the new pass.
    for (int round = 0; round < 2; ++round) {
        bool more = false;
        recorded = 0;
        if (header->dwBufferLength > 0 && !FFinished)
            recorded = LoadFromSource(header, more);
        else
            header->dwBytesRecorded = 0;
        if (recorded > 0 && more &&
            (!FEarlyEnd || DeliveredPosition() < int64_t(FFadeOutStart) + FFadeOut)) {
            MoreBuffers = true;
            return;
        }
        if (FFinished)
            break; // the data had ended before this call
        // The end of the data.
        FFinished = true;
        if (FFadingOut || !LoopAgain(header))
            break;
        // Back to the start in this same call, with a fresh envelope.
        SeekSource(0);
        FStartBytes = 0;
        FConverter->Reset();
        BeginDelivery(0);
        header->LoopWrapped = -1;
        if (recorded > 0) {
            MoreBuffers = true;
            return;
        }
    }
    FFinished = true;

    if (recorded > 0) {
        // The last data: the tail follows in a buffer of its own.
        MoreBuffers = !FTailWritten;
        return;
    }
    MoreBuffers = false;
    header->dwBytesRecorded = 0;
    if (!FTailWritten && FDeliveredAny && header->dwBufferLength >= uint32_t(kTailBytes)) {
        // Silence in the delivered format, so the play ends without a click.
        std::memset(header->lpData, Silence(), kTailBytes);
        header->dwBytesRecorded = kTailBytes;
        FTailWritten = true;
    }
}
