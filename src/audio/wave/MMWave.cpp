/*
 * Holds one wave file's information and play range, and feeds its bytes into a component chain.
 * SetFileName loads the information and notifies the observers, through which the component passes
 * the new format down the chain. Opening the chain opens the file, starting it seeks to the
 * remembered position, and each buffer load then pulls bytes through ReadData. SetPosition sets up
 * the byte counters that ReadData uses up, so an open file must be positioned before it is read.
 * Positions are samples counted from the start of the play list, not from the start of the file.
 */
#include "audio/wave/MMWave.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include <sys/stat.h>

namespace {

// The size of the file found under a name, or -1.
int64_t FoundFileSize(const std::string& Name) {
    // SetFileName compares this with the loaded size to notice a file that changed under the same
    // name. The -1 for a missing file never equals the 0 of a wave without a record.
    struct stat st {};
    if (::stat(Name.c_str(), &st) != 0)
        return -1;
    return int64_t(st.st_size);
}

// Fixes a relative name against the current directory at the time of the call. An empty name stays
// empty because SetFileName takes it as a request to clear.
std::string AbsoluteName(const std::string& Value) {
    if (Value.empty())
        return Value;
    std::error_code error;
    const std::filesystem::path path = std::filesystem::absolute(Value, error);
    return error ? Value : path.string();
}

} // namespace

// ---- TMMWave -----------------------------------------------------------------

TMMWave::TMMWave() = default;

// In a destructor the virtual CloseFile resolves to this class, so a derived class with its own
// CloseFile must do its cleanup in its own destructor.
TMMWave::~TMMWave() {
    FreeWave();
}

void TMMWave::Assign(TMMPersistent* Source) {
    if (!Source) {
        Clear();
        return;
    }
    auto* source = dynamic_cast<TMMWave*>(Source);
    if (!source) {
        TMMObject::Assign(Source);
        return;
    }
    if (source == this)
        return;
    FAssigning = true;
    try {
        // Copied first because SetFileName consults it when the file is missing.
        FFileMustExist = source->FFileMustExist;
        if (source->FFileName.empty())
            Clear();
        else
            SetFileName(source->FFileName);
        FTimeFormat = source->FTimeFormat;
        // Comes after SetFileName, which resets the range and position to the new file's own
        // values. Without a record there is no range to copy.
        if (FIORecord) {
            FStart = source->FStart;
            FEnd = source->FEnd;
            FPosition = source->FPosition;
        }
        FIOBufferSize = source->FIOBufferSize;
        if (source->FCutList)
            FCutList = std::make_unique<TMMCutList>(*source->FCutList);
        else
            FCutList.reset();
        // The play list built by SetFileName covers the file's own range, so it is built again for
        // the copied one.
        BuildPlayList();
    } catch (...) {
        FAssigning = false;
        FChangePending = false;
        throw;
    }
    FAssigning = false;
    if (FChangePending)
        Changed();
}

// Collapses the notices raised during Assign into one: while FAssigning is set a call only leaves
// a mark, and Assign calls again at its end if the mark is there.
void TMMWave::Changed() {
    if (FAssigning) {
        FChangePending = true;
        return;
    }
    FChangePending = false;
    TMMObject::Changed();
    FObservers.NotifyObservers(this);
}

void TMMWave::FreeWave() {
    // CloseFile works on the record, so it has to run before FreeWaveInfo.
    CloseFile();
    FFileName.clear();
    FreeWaveInfo(FIORecord);
    FPlayList.Clear();
    FStart = FEnd = FPosition = FBytesLeft = FTotalBytes = 0;
}

void TMMWave::Clear() {
    // A name without a record is possible when the file need not exist, so both are tested. A wave
    // that is already empty sends no notice.
    if (FFileName.empty() && !FIORecord)
        return;
    FreeWave();
    Changed();
}

int32_t TMMWave::ReadRawData(void* Buffer, int32_t Length) {
    if (!FIORecord)
        return -1;
    return ReadWaveData(FIORecord.get(), Buffer, Length);
}

const TWaveFormatEx* TMMWave::GetWaveFormat() const {
    return FIORecord ? FIORecord->Format() : nullptr;
}

// The format test also guards the record: an override of GetWaveFormat may return a format only
// while FIORecord is set, since this method, BytesToSamples and BuildPlayList then dereference it.
int64_t TMMWave::SamplesToBytes(int64_t Samples) const {
    return GetWaveFormat() ? RecordSamplesToBytes(*FIORecord, Samples) : 0;
}

int64_t TMMWave::BytesToSamples(int64_t Bytes) const {
    return GetWaveFormat() ? RecordBytesToSamples(*FIORecord, Bytes) : 0;
}

int64_t TMMWave::SamplesToTime(int64_t Samples) const {
    const TWaveFormatEx* format = GetWaveFormat();
    if (!format)
        return 0;
    switch (FTimeFormat) {
    case tfMillisecond:
        return WaveSamplesToMs(format, Samples);
    case tfByte:
        return SamplesToBytes(Samples);
    case tfSample:
        break;
    }
    return Samples;
}

int64_t TMMWave::TimeToSamples(int64_t Time) const {
    const TWaveFormatEx* format = GetWaveFormat();
    if (!format)
        return 0;
    switch (FTimeFormat) {
    case tfMillisecond:
        return WaveMsToSamples(format, Time);
    case tfByte:
        return BytesToSamples(Time);
    case tfSample:
        break;
    }
    return Time;
}

void TMMWave::SetCutList(const TMMCutList* List) {
    if (List)
        FCutList = std::make_unique<TMMCutList>(*List);
    else
        FCutList.reset();
    BuildPlayList();
}

void TMMWave::SetTimeFormat(TMMTimeFormats Value) {
    if (Value == FTimeFormat)
        return;
    FTimeFormat = Value;
    BuildPlayList();
}

// Turns the play range into one segment in samples and bytes. With 4-byte PCM samples, a range of
// 100 to 300 inside a longer file gives StartByte 400, Length 200 and LengthBytes 800. Without a
// format the list stays empty and LengthInSamples falls back to the plain range.
void TMMWave::BuildPlayList() {
    FPlayList.Clear();
    if (!GetWaveFormat())
        return;
    TMMCutItem segment;
    segment.StartSample = MapSampleIn(FStart);
    segment.StartByte = SamplesToBytes(segment.StartSample);
    segment.Length = MapSampleIn(FEnd) - MapSampleIn(FStart);
    // Never beyond the data; to its end when the range reaches the last
    // sample, so that a codec gets all of a last block cut short.
    const int64_t toEnd = FIORecord->DataSize - segment.StartByte;
    segment.LengthBytes = MapSampleIn(FEnd) >= FIORecord->SampleCount
                              ? toEnd
                              : std::min(SamplesToBytes(segment.Length), toEnd);
    FPlayList.Add(segment);
}

void TMMWave::SetFileName(const std::string& Value) {
    const std::string name = AbsoluteName(Value);
    // The same name with the same size counts as already loaded, so the position is kept and no
    // notice goes out.
    if (name == FFileName && FoundFileSize(name) == FileSize())
        return;
    if (name.empty()) {
        Clear();
        return;
    }
    // The new file is opened into a local record, and the old one is freed only after that
    // succeeds; this is what keeps the wave intact when an error is thrown.
    TMMWaveIOPtr record;
    if (WaveFileExists(name) &&
        OpenWaveInfo(name, FOURCC_WAVE, WIO_MODE_FILE, record) == WIOERR_NOERROR) {
        // Clears the name, range and counters, so they must all be filled in after this call.
        FreeWave();
        FIORecord = std::move(record);
        FStart = FIORecord->StartSample;
        FEnd = FIORecord->EndSample;
        FPosition = FIORecord->Position;
        FBytesLeft = FIORecord->BytesLeft;
        FFileName = name;
        BuildPlayList();
        Changed();
        return;
    }
    const bool exists = WaveFileExists(name);
    // A missing file is accepted here: the wave keeps the name but has no record, so it has no
    // format and counts as empty.
    if (!exists && !FFileMustExist) {
        FreeWave();
        FFileName = name;
        Changed();
        return;
    }
    if (exists && !IsValidWaveFile(name, WIO_MODE_FILE))
        throw EMMWaveError("Invalid wave file...");
    throw EMMWaveError("Error reading wave file");
}

uint16_t TMMWave::BitLength() const {
    const TWaveFormatEx* format = GetWaveFormat();
    return format ? format->wBitsPerSample : 0;
}

TMMMode TMMWave::Mode() const {
    const TWaveFormatEx* format = GetWaveFormat();
    return format && format->nChannels == 2 ? mStereo : mMono;
}

uint16_t TMMWave::FormatTag() const {
    const TWaveFormatEx* format = GetWaveFormat();
    return format ? format->wFormatTag : 0;
}

std::string TMMWave::FormatString() const {
    const TWaveFormatEx* format = GetWaveFormat();
    return format ? WaveFormatTagName(format) : "Unknown";
}

int32_t TMMWave::SampleRate() const {
    const TWaveFormatEx* format = GetWaveFormat();
    return format ? int32_t(format->nSamplesPerSec) : 11025;
}

int64_t TMMWave::FileSize() const {
    return FIORecord ? FIORecord->FileSize : 0;
}

// Gives 0 for a file without a format too, since SamplesToTime does; IsEmpty relies on this, and
// the component then never opens such a wave.
int64_t TMMWave::DataSize() const {
    return FIORecord ? SamplesToTime(FIORecord->SampleCount) : 0;
}

void TMMWave::SetIOBufferSize(int32_t Value) {
    if (Value == FIOBufferSize)
        return;
    Value = std::max(Value, kMinIOBufferSize);
    // Stored before it is applied, so the new size stays even if applying it throws. A closed file
    // gets it in OpenFile.
    FIOBufferSize = Value;
    if (FIORecord && FIORecord->File && SetWaveIOBuffer(FIORecord.get(), Value) != WIOERR_NOERROR)
        throw EMMWaveError("Unable to setup file IO buffer");
}

int64_t TMMWave::FactSamples() const {
    const TWaveFormatEx* format = GetWaveFormat();
    if (!format || format->wFormatTag == WAVE_FORMAT_PCM)
        return -1;
    return FIORecord->FactSamples;
}

int64_t TMMWave::Position() const {
    return FIORecord ? SamplesToTime(FPosition) : -1;
}

int64_t TMMWave::SkipSamples() const {
    if (!FIORecord || !FAtPosition)
        return 0;
    if (FOpened)
        return FIORecord->SkipSamples;
    try {
        int64_t skip = 0;
        // While closed there is no seek result to ask, so the block start is worked out from the
        // record. FPosition counts from the play range, hence the added FStart. With blocks of
        // 1000 samples and FStart 0, position 2500 is read from 2000 and the skip is 500.
        RecordReadStart(*FIORecord, MapSampleOut(std::max<int64_t>(FPosition, 0)) + FStart, &skip);
        return skip;
    } catch (const EMMArithmeticError&) {
        return 0;
    }
}

int64_t TMMWave::LengthInSamples() const {
    if (!FIORecord)
        return 0;
    if (FPlayList.Count() == 0)
        return MapSampleIn(FEnd) - MapSampleIn(FStart);
    int64_t sum = 0;
    for (int i = 0; i < FPlayList.Count(); ++i)
        sum += FPlayList.Items(i).Length;
    return sum;
}

void TMMWave::OpenFile() {
    if (!FIORecord)
        return;
    if (ReopenWaveFile(FIORecord.get()) != WIOERR_NOERROR) {
        CloseWaveFile(FIORecord.get());
        throw EMMWaveError("Unable to open wave file");
    }
    if (SetWaveIOBuffer(FIORecord.get(), FIOBufferSize) != WIOERR_NOERROR)
        throw EMMWaveError("Unable to setup file IO buffer");
    BuildPlayList();
    SeekHook(false);
    // Must be set before SetPosition, which only notes the position of a closed wave and does not
    // move the file.
    FOpened = true;
    SetPosition(Position());
}

void TMMWave::CloseFile() {
    if (FIORecord)
        CloseWaveFile(FIORecord.get());
    FOpened = false;
    // The position is lost here, which is why the component keeps its own FStartPosition.
    FPosition = 0;
    FBytesLeft = 0;
}

// Finds the segment that holds the position, moves the file there and works out how many bytes
// remain. Both conversions run before any member changes, so a value that overflows leaves the old
// position in force.
void TMMWave::SetPosition(int64_t Value) {
    if (!FIORecord)
        return;
    int64_t samples = 0;
    try {
        samples = TimeToSamples(Value);
        SamplesToTime(samples); // Position must be able to give it back
    } catch (const EMMArithmeticError&) {
        throw EMMWaveError("Error seeking file position");
    }
    FPosition = samples;
    FAtPosition = true;
    if (!FOpened)
        return;
    // Only this local value is limited to the play list; FPosition keeps what was asked for, even
    // beyond the end.
    const int64_t p =
        std::clamp<int64_t>(MapSampleIn(FPosition), 0, std::max<int64_t>(LengthInSamples(), 0));
    FTotalBytes = 0;
    for (int i = 0; i < FPlayList.Count(); ++i)
        FTotalBytes += FPlayList.Items(i).LengthBytes;
    // Cleared before the seek, so that if it throws, ReadData finds nothing left and returns -1.
    FBytesLeft = 0;
    FCurrentSegment = -1;
    FSegmentBytesLeft = -1;
    SeekHook(true);
    int64_t sum = 0, bytesBefore = 0;
    for (int i = 0; i < FPlayList.Count(); ++i) {
        const TMMCutItem& segment = FPlayList.Items(i);
        sum += segment.Length;
        if (sum < p) {
            bytesBefore += segment.LengthBytes;
            continue;
        }
        // For a segment from sample 100 with length 200 and p = 50, sum is 200 and s = 100 + 200 -
        // (200 - 50) = 150.
        const int64_t s = segment.StartSample + segment.Length - (sum - p);
        if (SeekWaveSample(FIORecord.get(), MapSampleOut(s)) != WIOERR_NOERROR &&
            SeekWaveSample(FIORecord.get(), MapSampleOut(s)) != WIOERR_NOERROR)
            throw EMMWaveError("Error seeking file position");
        // Reading goes on from where the file now stands: in compressed
        // data the start of the block that holds the sample.
        // At the end (or beyond it) nothing is left.
        const int64_t into = p >= LengthInSamples()
                                 ? segment.LengthBytes
                                 : std::clamp<int64_t>(FIORecord->DataPosition - segment.StartByte,
                                                       0, segment.LengthBytes);
        // If that segment has StartByte 400 and LengthBytes 800 and the file now stands at byte
        // 600, then into is 200 and 600 bytes are left.
        FSegmentBytesLeft = segment.LengthBytes - into;
        FBytesLeft = FTotalBytes - bytesBefore - into;
        FCurrentSegment = i;
        return;
    }
    // Reached when no segment takes in the position, as with an empty play list.
    throw EMMWaveError("Error seeking file position");
}

// Fills the buffer from as many segments as it takes. A read that stops midway returns the shorter
// count, and the failure shows only in a later call that gets nothing at all.
int32_t TMMWave::ReadData(void* Buffer, int32_t Length) {
    if (!FIORecord || FBytesLeft <= 0)
        return -1;
    if (Length <= 0)
        return 0; // nothing asked, nothing delivered: the data goes on
    char* to = static_cast<char*>(Buffer);
    int64_t n = std::min<int64_t>(Length, FBytesLeft);
    int32_t delivered = 0;
    while (n > 0) {
        if (FSegmentBytesLeft > 0) {
            const int32_t got =
                ReadRawData(to + delivered, int32_t(std::min(n, FSegmentBytesLeft)));
            if (got <= 0)
                break;
            n -= got;
            FSegmentBytesLeft -= got;
            delivered += got;
        } else if (FCurrentSegment >= FPlayList.Count() - 1) {
            FBytesLeft = 0;
            break;
        } else {
            // SetPosition marks "no segment" with -1, which makes segment 0 the next one.
            FCurrentSegment = std::max(FCurrentSegment, -1) + 1;
            const TMMCutItem& segment = FPlayList.Items(FCurrentSegment);
            FSegmentBytesLeft = segment.LengthBytes;
            SeekWaveSample(FIORecord.get(), MapSampleOut(segment.StartSample));
        }
    }
    // Length is above zero here, so the single byte fits. Returning 1 instead of 0 lets BufferLoad
    // get past its n == 0 exit and still go back to the start for a looping buffer.
    if (delivered == 0) {
        // Data was promised but none could be read: the data ends here.
        to[0] = 0;
        FBytesLeft = 0;
        FSegmentBytesLeft = 0;
        FPosition = LengthInSamples();
        return 1;
    }
    FAtPosition = false;
    // The last segment may end before the byte count said (the two round to
    // whole blocks differently): then the data is over, not overdrawn.
    FBytesLeft = std::max<int64_t>(FBytesLeft - delivered, 0);
    // The position follows from the bytes used up: with 4-byte samples, 800 in total and 600 left,
    // 200 bytes make sample 50.
    FPosition = MapSampleOut(BytesToSamples(FTotalBytes - FBytesLeft));
    return delivered;
}

// ---- TMMCustomWaveFile -------------------------------------------------------

TMMCustomWaveFile::TMMCustomWaveFile()
    : FWave(std::make_unique<TMMWave>()),
      FObserver(std::make_unique<TMMObserver>([this](TMMObserver*, TMMPersistent*) { Change(); })) {
    FWave->AddObserver(FObserver.get());
}

// The wave holds a plain pointer to the observer, so the observer is removed before either object
// goes. Closed may throw, and an exception must not leave a destructor.
TMMCustomWaveFile::~TMMCustomWaveFile() {
    try {
        Closed();
    } catch (...) {
        // The wave closes its file in its own destructor as well.
    }
    FWave->RemoveObserver(FObserver.get());
    FWave.reset();
    FObserver.reset();
}

// A null Value reaches Assign and clears the own wave; passing the own wave does nothing.
void TMMCustomWaveFile::SetWave(TMMWave* Value) {
    if (Value != FWave.get())
        FWave->Assign(Value);
}

void TMMCustomWaveFile::Change() {
    if (OnChange)
        OnChange(this);
    try {
        // With a file that may be missing and no format, nothing is announced and the chain keeps
        // the format it had. When the file must exist, a cleared wave announces null.
        if (FWave->FileMustExist() || FWave->GetWaveFormat())
            ChangeWaveFormat(FWave->GetWaveFormat());
    } catch (...) {
        // OnChanged pairs with OnChange even when the chain refuses the format; the error then
        // goes on to whoever changed the wave.
        if (OnChanged)
            OnChanged(this);
        throw;
    }
    if (OnChanged)
        OnChanged(this);
}

void TMMCustomWaveFile::ChangeWaveFormat(const TWaveFormatEx* Format) {
    TMMDSPComponent::ChangeWaveFormat(Format);
    const TWaveFormatEx* own = GetWaveFormat();
    // 8-bit PCM is unsigned, so its silent midpoint is 128; other formats are filled with zero.
    FSilence = own && own->wFormatTag == WAVE_FORMAT_PCM && own->wBitsPerSample == 8 ? 128 : 0;
}

void TMMCustomWaveFile::DoOpen() {
    if (OnOpen)
        OnOpen(this);
}

void TMMCustomWaveFile::DoClose() {
    if (OnClose)
        OnClose(this);
}

void TMMCustomWaveFile::Opened() {
    TMMDSPComponent::Opened();
    if (FWaveOpened)
        return;
    if (!FWave->IsEmpty()) {
        FWave->OpenFile();
        // Kept in TimeFormat units, so the unit has to stay the same until Started hands the value
        // back to SetPosition. Each start without a reopening begins here again.
        FStartPosition = FWave->Position();
        FWaveOpened = true;
    }
    if (FWaveOpened && OnOpen)
        SynchronizeDSP([this] { DoOpen(); });
}

void TMMCustomWaveFile::Started() {
    TMMDSPComponent::Started();
    if (FWaveOpened && !FWaveStarted) {
        FWave->SetPosition(FStartPosition);
        FWave->SeekHook(false);
        // Set last, because BufferLoad reads the wave as soon as it sees this flag.
        FWaveStarted = true;
    }
}

void TMMCustomWaveFile::Stopped() {
    if (FWaveOpened && FWaveStarted)
        FWaveStarted = false;
    TMMDSPComponent::Stopped();
}

void TMMCustomWaveFile::Reset() {
    TMMDSPComponent::Reset();
    if (FWaveStarted && FWaveOpened)
        FWave->RestartHook();
}

void TMMCustomWaveFile::Closed() {
    if (FWaveOpened) {
        // Clears FWaveStarted before the file is closed, so later loads no longer call ReadData. A
        // second call to Closed skips this whole block.
        Stopped();
        FWave->CloseFile();
        FWaveOpened = false;
        if (OnClose)
            SynchronizeDSP([this] { DoClose(); });
    }
    TMMDSPComponent::Closed();
}

void TMMCustomWaveFile::BufferReady(PWaveHdr lpWaveHdr) {
    TMMDSPComponent::BufferReady(lpWaveHdr);
}

// Fills one buffer at the head of the chain. MoreBuffers is only ever set to true here; at the end
// of the data it is left as the caller passed it, and that is how the end is told.
void TMMCustomWaveFile::BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) {
    if (FInput) {
        // Inside a chain the buffers pass through.
        TMMDSPComponent::BufferLoad(lpWaveHdr, MoreBuffers);
        return;
    }
    TMMBufferHeader* header = MMBufferHeader(lpWaveHdr);
    if (!FWave->IsEmpty() && FWaveStarted && FEnabled) {
        const int32_t length = int32_t(std::min<uint32_t>(header->dwBufferLength, INT32_MAX));
        // The -1 for "no data left" becomes 0, which ends the stream below.
        const int32_t n = std::max(FWave->ReadData(header->lpData, length), 0);
        header->dwBytesRecorded = uint32_t(n);
        if (n == 0)
            return;
        if (FWave->BytesLeft() > 0) {
            MoreBuffers = true;
            return;
        }
        if (!LoopAgain(header))
            return;
        // Goes back to the start of the play range, not to FStartPosition. The current buffer
        // still goes out with its n bytes: if 1000 bytes were left for a 4096-byte buffer, it
        // carries 1000 and the next one begins at the start.
        FWave->SetPosition(0);
        FWave->RestartHook();
        if (OnLooping)
            OnLooping(this);
        MoreBuffers = true;
        header->LoopWrapped = -1;
    } else if (FWave->IsEmpty()) {
        header->dwBytesRecorded = 0;
    } else {
        // A wave with data that is disabled or not started gives full buffers of silence. ReadData
        // is not called, so the position stays where it is and playing resumes from there.
        std::memset(header->lpData, Silence(), header->dwBufferLength);
        header->dwBytesRecorded = header->dwBufferLength;
        MoreBuffers = true;
    }
}
