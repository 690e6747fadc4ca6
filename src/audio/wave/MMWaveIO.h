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
constexpr int WIOERR_BIGENDIAN = 108; // a big-endian RIFX file, which is not read
// The INFO and DISP readers' codes pass through: RIFFERR_CANNOTREAD (3),
// RIFFERR_NOMEM (4).

constexpr uint32_t WIO_MODE_FILE = 1; // a file on disk: the only mode there is

const platform::FOURCC FOURCC_WAVE = platform::MakeFOURCC('W', 'A', 'V', 'E');

// What is known of one wave file. The format holds the `fmt ` chunk as read
// (at least 18 bytes, zero-filled, and a spare byte); its extra size never
// claims more bytes than the chunk held, so WaveFormatSize(Format()) bytes
// are always there to copy. Sizes, offsets and counts are 64-bit: an RF64
// or BW64 file (the 64-bit RIFF, sizes in its ds64 chunk) may hold more than
// 4 GiB; only its chunks in the first 4 GiB are looked at.
struct TMMWaveIORecord {
    uint32_t RecordSize = 0; // bytes of the record and its format area
    uint32_t Mode = WIO_MODE_FILE;
    std::unique_ptr<platform::MMIOFile> File; // open handle, or none while closed
    platform::MMChunkInfo RIFFChunk;          // the RIFF chunk as found at open
    platform::MMChunkInfo DataChunk;          // the data chunk, filled by positioning
    int64_t FileSize = 0;                     // bytes of the file at open
    int64_t DataSize = 0;                     // bytes of audio data (see OpenWaveInfo)
    int64_t DataOffset = 0;                   // file offset of the first data byte
    int64_t SampleCount = 0;                  // samples in the data
    int64_t FactSamples = -1;                 // frames the fact (or ds64) chunk gives, -1 without
    // Samples one block of the compressed data decodes to, where the format
    // says (ADPCM, GSM 6.10); then byte and sample positions convert block
    // by block, exactly. 0 otherwise.
    int64_t FramesPerBlock = 0;
    int64_t StartSample = 0;  // first sample that may be read
    int64_t EndSample = 0;    // sample after the last that may be read
    int64_t BytesLeft = 0;    // bytes a read may still deliver
    int64_t DataPosition = 0; // the byte of the data that is read next
    int64_t Position = 0;     // current sample, from StartSample
    // After positioning inside a block of compressed data: the samples that
    // block decodes to before the position, which a reader drops. 0 for PCM.
    int64_t SkipSamples = 0;
    std::string FileName;                  // the name it was opened with
    TMMDispList DispList;                  // DISP chunks read at open
    TMMInfoList InfoList;                  // INFO entries read at open
    std::unique_ptr<uint8_t[]> FormatArea; // max(fmt chunk, 18) + 1 bytes
    int32_t FormatAreaSize = 0;

    TWaveFormatEx* Format() { return reinterpret_cast<TWaveFormatEx*>(FormatArea.get()); }
    const TWaveFormatEx* Format() const {
        return reinterpret_cast<const TWaveFormatEx*>(FormatArea.get());
    }
};

// Samples to bytes of a record's data, up to a whole block, and back: block
// by block where the record knows the samples of a block, else by the format
// (WaveSamplesToBytes, WaveBytesToSamples). Throw EMMArithmeticError as those do.
int64_t RecordSamplesToBytes(const TMMWaveIORecord& Record, int64_t Samples);
int64_t RecordBytesToSamples(const TMMWaveIORecord& Record, int64_t Bytes);
// Where reading for a sample starts: the byte of the data, and in *Skip the
// samples read from there before the sample (compressed data decodes from
// the start of the block that holds it; 0 for PCM).
int64_t RecordReadStart(const TMMWaveIORecord& Record, int64_t Sample, int64_t* Skip);

using TMMWaveIOPtr = std::unique_ptr<TMMWaveIORecord>;

// True when the file exists (and is not a folder); never opens it.
bool WaveFileExists(const std::string& FileName);

// Walks the file and, on success (0), gives a new record with the file
// closed. On failure Record stays empty and nothing is left open.
//
// The file is RIFF, RF64 or BW64 of form WAVE (a big-endian RIFX file gives
// WIOERR_BIGENDIAN). Files as recorders leave them are read: a RIFF size of
// 0 or 0xFFFFFFFF, or one beyond the file, reaches to the end of the file; a
// data chunk that runs past the RIFF chunk or the end of the file (a
// recording cut short), or whose size was never filled in (0 or 0xFFFFFFFF
// where the RIFF size was not either), reaches to the end of the file, once
// a format chunk has been read. The data is whole blocks of PCM; compressed
// data keeps a last block cut short, for the codec to make what it can of it.
//
// Compressed data: the average byte rate follows from what the codec makes
// of a block where the format tells (ADPCM, GSM 6.10: the samples of a
// block), else from the fact chunk where the rate the header states does
// not agree with it (encoders write 16000 for many codecs whatever their
// rate); the sample count is the fact chunk's where it ends the data within
// the last block (the rest is padding), else the data's.
int OpenWaveInfo(const std::string& FileName, platform::FOURCC FormType, uint32_t Mode,
                 TMMWaveIOPtr& Record);

// True when OpenWaveInfo succeeds on the file; false for an empty name.
bool IsValidWaveFile(const std::string& FileName, uint32_t Mode);

// The format tag of a RIFF (RF64, BW64) WAVE file, for deciding how the
// file is played: the file is a RIFF chunk of form WAVE whose sub-chunks
// include a `fmt ` chunk (the first one, at least 2 bytes) and a `data`
// chunk. Only the chunk headers and the tag are read, so a format that
// OpenWaveInfo cannot compute with (an average byte rate of 0) is still
// told. Returns 0 with Tag set; WIOERR_BIGENDIAN for a RIFX file;
// WIOERR_FILEERROR when the file is not RIFF WAVE or has no data chunk,
// WIOERR_NOFORMAT when it has no usable format chunk.
int ReadWaveFormatTag(const std::string& FileName, uint16_t& Tag);

// Opens the file again (re-reading only the RIFF header) and positions
// reading at the record's position.
int ReopenWaveFile(TMMWaveIORecord* Record);

// Gives the open file an I/O buffer of Size bytes.
int SetWaveIOBuffer(TMMWaveIORecord* Record, int32_t Size);

// Positions reading at a sample (beyond the end: at the last sample). In
// compressed data reading starts at the block that holds the sample, and
// SkipSamples tells how many samples before it that block gives.
int SeekWaveSample(TMMWaveIORecord* Record, int64_t Sample);

// Reads up to Length bytes of data at the position. Returns the bytes read,
// 0 when the file ended, -1 on an error or when no data is left. Never reads
// beyond the data.
int32_t ReadWaveData(TMMWaveIORecord* Record, void* Buffer, int32_t Length);

// Closes the handle; the record stays valid and can be reopened.
int CloseWaveFile(TMMWaveIORecord* Record);

// Closes the file if open and frees the record.
int FreeWaveInfo(TMMWaveIOPtr& Record);
