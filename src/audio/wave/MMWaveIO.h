#pragma once
// Reading RIFF WAVE files: OpenWaveInfo walks a file's chunks once, fills a
// TMMWaveIORecord and closes the file again; ReopenWaveFile opens it for
// reading until CloseWaveFile. Every operation returns a result code (0 is
// success) and never throws; a failed open leaves nothing open or allocated.
// The format record and its arithmetic are audio/chain/MMWaveFormat.h.
//
// Thread: a record is used by one thread at a time; its owner (the wave data
// object) keeps calls apart.

#include "abi/WaveTypes.h"
#include "audio/chain/MMWaveFormat.h"
#include "audio/wave/MMRIFF.h"
#include "platform/MMIO.h"

#include <cstdint>
#include <memory>
#include <string>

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
