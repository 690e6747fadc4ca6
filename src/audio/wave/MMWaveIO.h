#pragma once
// The wave format record, its arithmetic, and reading RIFF WAVE files.
//
// Format helpers: free functions without state. The conversions between
// bytes, samples (frames) and milliseconds round as documented beside each;
// a zero rate or block alignment, a rate beyond the signed 32-bit range, or a
// result that does not fit its type throws EMMArithmeticError. The
// conversions need a format: their callers test for one first.
//
// Wave files: OpenWaveInfo walks a file's chunks once, fills a
// TMMWaveIORecord and closes the file again; ReopenWaveFile opens it for
// reading until CloseWaveFile. Every operation returns a result code (0 is
// success) and never throws; a failed open leaves nothing open or allocated.
//
// Thread: the helpers may be called from any thread. A record is used by one
// thread at a time; its owner (the wave data object) keeps calls apart.

#include "audio/chain/MMUtils.h"
#include "audio/wave/MMRIFF.h"
#include "platform/MMIO.h"
#include "abi/WaveTypes.h"

#include <cstdint>
#include <memory>
#include <string>

// ---- format record ---------------------------------------------------------

// The unit of positions and lengths at a component's interface.
enum TMMTimeFormats : int32_t { tfMillisecond = 0, tfByte = 1, tfSample = 2 };

// The channel layouts of the PCM this system handles.
enum TMMMode : int32_t { mMono = 0, mStereo = 1 };

// A format record is one block of exactly WaveFormatSize bytes.
struct TWaveFormatDeleter {
    void operator()(TWaveFormatEx* Format) const noexcept;
};
using TWaveFormatPtr = std::unique_ptr<TWaveFormatEx, TWaveFormatDeleter>;

// Bytes of the record: 0 without one, 18 for PCM (whatever its extra size
// says), else 18 + extra size.
int32_t WaveFormatSize(const TWaveFormatEx* Format);

// A new record of WaveFormatSize bytes (PCM with extra size 0), or none for
// none. Out of memory throws std::bad_alloc.
TWaveFormatPtr CopyWaveFormat(const TWaveFormatEx* Format);

// 8- or 16-bit mono or stereo PCM at 4000 to 100000 samples per second.
bool IsValidPCMFormat(const TWaveFormatEx* Format);

// Fills a PCM record: block alignment = Channels * Bits / 8, average bytes
// per second = block alignment * SampleRate, extra size 0.
void BuildPCMFormat(TWaveFormatEx* Format, int Bits, int Channels, int SampleRate);

// MulDivRound(bytes, rate, avg)
int32_t WaveBytesToSamples(const TWaveFormatEx* Format, int32_t Bytes);
// MulDivRound(bytes, 1000, avg)
int32_t WaveBytesToMs(const TWaveFormatEx* Format, int32_t Bytes);
// MulDivRound(samples, avg, rate), rounded up to a whole block
int32_t WaveSamplesToBytes(const TWaveFormatEx* Format, int32_t Samples);
// MulDivRound(samples, 1000, rate)
int32_t WaveSamplesToMs(const TWaveFormatEx* Format, int32_t Samples);
// MulDivRound(ms, rate, 1000)
int32_t WaveMsToSamples(const TWaveFormatEx* Format, int32_t Ms);
// MulDivRound(ms, avg, 1000), rounded up to a whole block
int32_t WaveMsToBytes(const TWaveFormatEx* Format, int32_t Ms);
// MulDiv64(samples, 1000, rate)
int64_t WaveSamplesToMs64(const TWaveFormatEx* Format, int64_t Samples);
// MulDiv64(samples, avg, rate), rounded up to a whole block
int64_t WaveSamplesToBytes64(const TWaveFormatEx* Format, int64_t Samples);

// The display text of the format tag ("PCM", "MPEG Layer-3"), "Unknown"
// without a record or for a tag not in the table.
std::string WaveFormatTagName(const TWaveFormatEx* Format);

// ---- wave files ------------------------------------------------------------

// Result codes.
constexpr int WIOERR_NOERROR = 0;
constexpr int WIOERR_NOFORMAT = 101;  // no format chunk (also: no handle, bad size)
constexpr int WIOERR_BADPARAM = 104;  // no record
constexpr int WIOERR_FILEERROR = 106; // cannot open, not RIFF WAVE, cannot read or position
constexpr int WIOERR_NOMEM = 107;     // no memory for the format
// The INFO and DISP readers' codes pass through: RIFFERR_CANNOTREAD (3),
// RIFFERR_NOMEM (4).

constexpr uint32_t WIO_MODE_FILE = 1; // a file on disk: the only mode there is

const platform::FOURCC FOURCC_WAVE = platform::MakeFOURCC('W', 'A', 'V', 'E');

// What is known of one wave file. The format holds the `fmt ` chunk as read
// (at least 18 bytes, zero-filled, and a spare byte); its extra size never
// claims more bytes than the chunk held, so WaveFormatSize(Format()) bytes
// are always there to copy.
struct TMMWaveIORecord {
    uint32_t RecordSize = 0; // bytes of the record and its format area
    uint32_t Mode = WIO_MODE_FILE;
    std::unique_ptr<platform::MMIOFile> File; // open handle, or none while closed
    platform::MMChunkInfo RIFFChunk;          // the RIFF chunk as found at open
    platform::MMChunkInfo DataChunk;          // the data chunk, filled by positioning
    int32_t FileSize = 0;                     // bytes of the file at open
    int32_t DataSize = 0;                     // bytes of audio data, whole blocks
    int32_t DataOffset = 0;                   // file offset of the first data byte
    int32_t SampleCount = 0;                  // samples in the data
    int32_t FactSamples = -1;                 // frames the fact chunk gives, -1 without one
    int32_t StartSample = 0;                  // first sample that may be read
    int32_t EndSample = 0;                    // sample after the last that may be read
    int32_t BytesLeft = 0;                    // bytes a read may still deliver
    int32_t Position = 0;                     // current sample, from StartSample
    std::string FileName;                     // the name it was opened with
    TMMDispList DispList;                     // DISP chunks read at open
    TMMInfoList InfoList;                     // INFO entries read at open
    std::unique_ptr<uint8_t[]> FormatArea;    // max(fmt chunk, 18) + 1 bytes
    int32_t FormatAreaSize = 0;

    TWaveFormatEx* Format() { return reinterpret_cast<TWaveFormatEx*>(FormatArea.get()); }
    const TWaveFormatEx* Format() const {
        return reinterpret_cast<const TWaveFormatEx*>(FormatArea.get());
    }
};

using TMMWaveIOPtr = std::unique_ptr<TMMWaveIORecord>;

// True when the file exists (and is not a folder); never opens it.
bool WaveFileExists(const std::string& FileName);

// Walks the file and, on success (0), gives a new record with the file
// closed. On failure Record stays empty and nothing is left open.
int OpenWaveInfo(const std::string& FileName, platform::FOURCC FormType, uint32_t Mode,
                 TMMWaveIOPtr& Record);

// True when OpenWaveInfo succeeds on the file; false for an empty name.
bool IsValidWaveFile(const std::string& FileName, uint32_t Mode);

// The format tag of a RIFF WAVE file, for deciding how the file is played:
// the file is a RIFF chunk of form WAVE whose sub-chunks include a `fmt `
// chunk (the first one, at least 2 bytes) and a `data` chunk. Only the
// chunk headers and the tag are read, so a format that OpenWaveInfo cannot
// compute with (an average byte rate of 0) is still told. Returns 0 with
// Tag set; WIOERR_FILEERROR when the file is not RIFF WAVE or has no data
// chunk, WIOERR_NOFORMAT when it has no usable format chunk.
int ReadWaveFormatTag(const std::string& FileName, uint16_t& Tag);

// Opens the file again (re-reading only the RIFF header) and positions
// reading at the record's position.
int ReopenWaveFile(TMMWaveIORecord* Record);

// Gives the open file an I/O buffer of Size bytes.
int SetWaveIOBuffer(TMMWaveIORecord* Record, int32_t Size);

// Positions reading at a sample (beyond the end: at the last sample).
int SeekWaveSample(TMMWaveIORecord* Record, int32_t Sample);

// Reads up to Length bytes of data at the position. Returns the bytes read,
// 0 when the file ended, -1 on an error or when no data is left. Never reads
// beyond the data.
int32_t ReadWaveData(TMMWaveIORecord* Record, void* Buffer, int32_t Length);

// Closes the handle; the record stays valid and can be reopened.
int CloseWaveFile(TMMWaveIORecord* Record);

// Closes the file if open and frees the record.
int FreeWaveInfo(TMMWaveIOPtr& Record);
