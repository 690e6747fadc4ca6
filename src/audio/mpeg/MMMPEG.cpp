#include "audio/mpeg/MMMPEG.h"

#include "audio/wave/MMWaveIO.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr int32_t kTextSize = 256;
// Names longer than this are not read back (no path on Linux comes near).
constexpr size_t kMaxNameBuffer = size_t(1) << 20;

const TMpegDecoderProcs& Lib() {
    return MpegDecoder();
}

// The library's text for an error code; empty when it has none.
std::string ErrorText(int32_t Code) {
    char text[kTextSize] = {};
    if (Lib().mpeg_GetErrorText(Code, text, kTextSize) != 0)
        return {};
    text[kTextSize - 1] = '\0';
    return text;
}

[[noreturn]] void Raise(int32_t Code) {
    throw EMMMpegError(ErrorText(Code));
}

bool HasZeroByte(const std::string& Name) {
    return Name.find('\0') != std::string::npos;
}

} // namespace

// ---- IsMpegAudioFile -----------------------------------------------------------

bool IsMpegAudioFile(const std::string& FileName, TMpegDecodeCallback Code, void* Data) {
    if (!LoadMpegDecoder() || FileName.empty() || HasZeroByte(FileName) ||
        !WaveFileExists(FileName))
        return false;
    // A RIFF WAVE file is decided by its format tag, without the library;
    // a big-endian one is no MPEG audio.
    uint16_t tag = 0;
    const int wave = ReadWaveFormatTag(FileName, tag);
    if (wave == WIOERR_NOERROR)
        return tag == WAVE_FORMAT_MPEG || tag == WAVE_FORMAT_MPEGLAYER3;
    if (wave == WIOERR_BIGENDIAN)
        return false;
    int32_t status = 0;
    TMpegHandlePtr probe(Lib().mpeg_Init(&status, nullptr, nullptr));
    if (!probe)
        return false;
    if (Code)
        Lib().mpeg_SetDecodeCallback(probe.get(), Code, Data);
    return Lib().mpeg_SetFileName(probe.get(), FileName.c_str()) == ZORIVE_OK &&
           (Lib().mpeg_GetEmpty(probe.get()) & 0xFF) == 0;
}

// ---- TMMMpeg ---------------------------------------------------------------

TMMMpeg::TMMMpeg() {
    if (!LoadMpegDecoder())
        throw EMMMpegError(std::string("Unable to load ") + kMpegDecoderLibrary);
    int32_t status = ZORIVE_OK;
    FHandle.reset(Lib().mpeg_Init(&status, &TMMMpeg::ChangeCallback, this));
    if (status != ZORIVE_OK) {
        FHandle.reset();
        Raise(status);
    }
    if (!FHandle)
        Raise(ZORIVE_ERR_OUT_OF_MEMORY);
}

TMMMpeg::~TMMMpeg() {
    try {
        CloseFile();
    } catch (const EMMMpegError&) {
        // Releasing the instance closes the file as well.
    }
}

void TMMMpeg::ChangeCallback(int32_t /*Value*/, void* User) {
    auto* self = static_cast<TMMMpeg*>(User);
    if (!self)
        return;
    // Nothing may leave a callback through the library: what Changed raises
    // is kept and raised once the library call has returned.
    try {
        self->Changed();
    } catch (...) {
        if (!self->FPending)
            self->FPending = std::current_exception();
    }
}

void TMMMpeg::Check(int32_t Code) const {
    if (Code != ZORIVE_OK)
        Raise(Code);
}

void TMMMpeg::RaisePending() {
    if (std::exception_ptr pending = std::exchange(FPending, nullptr))
        std::rethrow_exception(pending);
}

void TMMMpeg::Assign(TMMPersistent* Source) {
    if (auto* source = dynamic_cast<TMMMpeg*>(Source)) {
        if (source == this)
            return;
        Clear();
        SetTrailingHeader(source->TrailingHeader());
        SetFileName(source->FileName());
        SetChannelMode(source->ChannelMode());
        // An empty copy has no frames to stand at. Clear tells nobody, nor
        // does an empty name after it: the empty copy is announced here.
        if (!IsEmpty())
            SetFramePosition(source->FramePosition());
        else
            Changed();
    } else if (!Source) {
        Clear();
        Changed();
    } else {
        TMMObject::Assign(Source);
    }
}

void TMMMpeg::Changed() {
    if (!IsEmpty()) {
        TMpegInfo info{};
        Check(Lib().mpeg_GetFileInfo(FHandle.get(), &info));
        FInfo = info;
    }
    UpdateFormat();
    TMMObject::Changed();
}

void TMMMpeg::UpdateFormat() {
    if (IsEmpty())
        return;
    const int channels = FInfo.mode == smSingleChannel || ChannelMode() != cmBoth ? 1 : 2;
    BuildPCMFormat(&FPCMFormat, 16, channels, FInfo.playbackRate);
}

void TMMMpeg::SetTrailingHeader(int32_t Value) {
    if (Value == FTrailingHeader)
        return;
    FTrailingHeader = Value;
    Check(Lib().mpeg_SetTrailingHeader(FHandle.get(), Value));
}

std::string TMMMpeg::FileName() const {
    std::vector<char> name(PATH_MAX + 1);
    for (;;) {
        const int32_t r = Lib().mpeg_GetFileName(FHandle.get(), name.data(), int32_t(name.size()));
        if (r == ZORIVE_ERR_BUFFER_TOO_SMALL && name.size() < kMaxNameBuffer) {
            name.resize(name.size() * 4);
            continue;
        }
        Check(r);
        name.back() = '\0';
        return name.data();
    }
}

void TMMMpeg::SetFileName(const std::string& Value) {
    CloseFile();
    // The library takes a zero-terminated name: one with a zero byte inside
    // would name another file.
    if (HasZeroByte(Value))
        Raise(ZORIVE_ERR_INVALID_ARGUMENT);
    const int32_t r = Lib().mpeg_SetFileName(FHandle.get(), Value.c_str());
    if (r != ZORIVE_OK) {
        FPending = nullptr; // the library's error says more
        Raise(r);
    }
    RaisePending();
}

TMpegVersion TMMMpeg::Version() const {
    return IsEmpty() ? v1 : TMpegVersion(FInfo.version);
}

int32_t TMMMpeg::Layer() const {
    return IsEmpty() ? 0 : FInfo.layer;
}

TSampleMode TMMMpeg::Mode() const {
    return IsEmpty() ? smStereo : TSampleMode(FInfo.mode);
}

int32_t TMMMpeg::BitRate() const {
    return IsEmpty() ? 0 : FInfo.bitRate;
}

int32_t TMMMpeg::SampleRate() const {
    return IsEmpty() ? 0 : FInfo.sampleRate;
}

int32_t TMMMpeg::PlayBackRate() const {
    return IsEmpty() ? 0 : FInfo.playbackRate;
}

int32_t TMMMpeg::Frames() const {
    return IsEmpty() ? 0 : FInfo.frames;
}

int32_t TMMMpeg::Time() const {
    return IsEmpty() ? 0 : FInfo.time;
}

TChannelMode TMMMpeg::ChannelMode() const {
    int32_t mode = cmBoth;
    Lib().mpeg_GetChannelMode(FHandle.get(), &mode);
    return TChannelMode(mode & 0xFF);
}

void TMMMpeg::SetChannelMode(TChannelMode Value) {
    if (FFileOpen)
        throw EMMMpegError("Change to property while device was open");
    Check(Lib().mpeg_SetChannelMode(FHandle.get(), Value));
    const uint16_t channels = FPCMFormat.nChannels;
    UpdateFormat();
    // The data comes in the new channel count from now on: whoever announces
    // the format hears of it.
    if (!IsEmpty() && FPCMFormat.nChannels != channels)
        TMMObject::Changed();
}

void TMMMpeg::SetExactposition(bool Value) {
    FExactPosition = Value;
    Check(Lib().mpeg_SetExactPosition(FHandle.get(), Value ? 1 : 0));
}

bool TMMMpeg::IsEmpty() const {
    return (Lib().mpeg_GetEmpty(FHandle.get()) & 0xFF) != 0;
}

bool TMMMpeg::EndOfData() const {
    return (Lib().mpeg_GetDone(FHandle.get()) & 0xFF) != 0;
}

const TWaveFormatEx* TMMMpeg::PCMFormat() const {
    return IsEmpty() ? nullptr : &FPCMFormat;
}

int32_t TMMMpeg::FrameBytes() const {
    if (IsEmpty())
        return 0;
    const double bytes = double(FPCMFormat.nAvgBytesPerSec) * 0.001 * FInfo.frameTime;
    // A frame time no stream can have gives no bytes rather than an overflow.
    if (!(bytes >= 0) || bytes > double(INT32_MAX))
        return 0;
    const int32_t rounded = int32_t(std::nearbyint(bytes)); // ties to even
    return rounded - rounded % 4;
}

int32_t TMMMpeg::FramePosition() const {
    return Lib().mpeg_GetPosition(FHandle.get());
}

void TMMMpeg::SetFramePosition(int32_t Frame) {
    const bool open = FFileOpen;
    const int64_t back = open ? 2 : 0;
    const int32_t target = int32_t(std::max<int64_t>(int64_t(Frame) - back, 0));
    const int32_t r = Lib().mpeg_SetPosition(FHandle.get(), target);
    if (r != ZORIVE_OK)
        throw EMMMpegError(ErrorText(r) + ": " + std::to_string(Frame));
    if (!open)
        return;
    // Decoding the frames before the one asked for rebuilds the state that
    // it depends on; their PCM is thrown away.
    std::array<uint8_t, kMpegMaxFrameBytes> scratch;
    const int32_t step = std::min(FrameBytes(), kMpegMaxFrameBytes);
    while (step > 0 && FramePosition() < Frame && !EndOfData()) {
        if (ReadData(scratch.data(), step) <= 0)
            break;
    }
}

void TMMMpeg::OpenFile() {
    if (IsEmpty() || FFileOpen)
        return;
    Check(Lib().mpeg_OpenFile(FHandle.get()));
    FFileOpen = true;
}

void TMMMpeg::CloseFile() {
    if (!FFileOpen)
        return;
    FFileOpen = false;
    Check(Lib().mpeg_CloseFile(FHandle.get()));
}

void TMMMpeg::ResetFile() {
    if (FFileOpen)
        Check(Lib().mpeg_ResetFile(FHandle.get()));
}

int32_t TMMMpeg::ReadData(void* Buffer, int32_t Count) {
    if (!FFileOpen || Count <= 0)
        return 0;
    const int32_t n = Lib().mpeg_ReadDataBytes(FHandle.get(), Buffer, Count);
    if (n < 0)
        Raise(n);
    return n;
}

void TMMMpeg::Clear() {
    Lib().mpeg_CloseFile(FHandle.get());
    Lib().mpeg_Clear(FHandle.get());
    // The library has closed the file: so is it here.
    FFileOpen = false;
}

// ---- TMMMPEGFile -----------------------------------------------------------

TMMMPEGFile::TMMMPEGFile() : FMpeg(std::make_unique<TMMMpeg>()) {
    FMpeg->OnChange = [this](TMMPersistent*) { FormatChanged(); };
}

TMMMPEGFile::~TMMMPEGFile() {
    try {
        Closed();
    } catch (const EMMMpegError&) {
        // The stream object closes its file in its own destructor as well.
    }
    FMpeg->OnChange = nullptr;
    FMpeg.reset();
}

void TMMMPEGFile::Assign(TMMPersistent* Source) {
    if (auto* source = dynamic_cast<TMMMPEGFile*>(Source)) {
        if (source == this)
            return;
        Clear();
        FMpeg->Assign(source->FMpeg.get());
    } else if (!Source) {
        Clear();
        FormatChanged();
    } else {
        throw EMMAssignError("Cannot assign this object");
    }
}

void TMMMPEGFile::FormatChanged() {
    ChangeWaveFormat(FMpeg->PCMFormat());
    Change();
}

void TMMMPEGFile::Change() {
    if (OnChange)
        OnChange(this);
}

bool TMMMPEGFile::OpenFile() {
    FMpeg->OpenFile();
    FFileOpen = FMpeg->FileOpen();
    return FFileOpen;
}

void TMMMPEGFile::CloseFile() {
    FFileOpen = false;
    FMpeg->CloseFile();
}

int32_t TMMMPEGFile::ReadData(void* Buffer, int32_t Count) {
    return FFileOpen ? FMpeg->ReadData(Buffer, Count) : 0;
}

void TMMMPEGFile::Opened() {
    TMMDSPComponent::Opened();
    if (!FFileOpen) {
        OpenFile();
        FSavedFrame = FMpeg->FramePosition();
    }
}

void TMMMPEGFile::Started() {
    TMMDSPComponent::Started();
    if (!FMpegStarted && FFileOpen) {
        FMpegStarted = true;
        FMpeg->SetFramePosition(FSavedFrame);
    }
}

void TMMMPEGFile::Stopped() {
    if (FFileOpen && FMpegStarted)
        FMpegStarted = false;
    TMMDSPComponent::Stopped();
}

void TMMMPEGFile::Closed() {
    if (FFileOpen) {
        Stopped();
        CloseFile();
    }
    TMMDSPComponent::Closed();
}

void TMMMPEGFile::BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) {
    TMMBufferHeader* header = MMBufferHeader(lpWaveHdr);
    if (FMpeg->IsEmpty()) {
        header->dwBytesRecorded = 0;
        return;
    }
    if (!FMpegStarted || !FEnabled) {
        std::memset(header->lpData, 0, header->dwBufferLength); // 16-bit silence
        header->dwBytesRecorded = header->dwBufferLength;
        MoreBuffers = true;
        return;
    }
    // Decoded straight into the chain's buffer, in one request.
    const int32_t length = int32_t(std::min<uint32_t>(header->dwBufferLength, INT32_MAX));
    const int32_t n = ReadData(header->lpData, length);
    header->dwBytesRecorded = uint32_t(std::max(n, 0));
    if (n <= 0)
        return;
    if (FMpeg->EndOfData()) {
        // This buffer holds the last of the stream.
        if (!LoopAgain(header))
            return;
        FMpeg->ResetFile();
        MoreBuffers = true;
        header->LoopWrapped = -1;
        return;
    }
    MoreBuffers = true;
}
