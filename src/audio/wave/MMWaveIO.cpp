#include "audio/wave/MMWaveIO.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

using platform::FOURCC;
using platform::MakeFOURCC;
using platform::MMChunkInfo;
using platform::MMIOFile;
using platform::MMIOSeekOrigin;

namespace {

const FOURCC FOURCC_fmt = MakeFOURCC('f', 'm', 't', ' ');
const FOURCC FOURCC_data = MakeFOURCC('d', 'a', 't', 'a');
const FOURCC FOURCC_fact = MakeFOURCC('f', 'a', 'c', 't');
const FOURCC FOURCC_DISP = MakeFOURCC('D', 'I', 'S', 'P');
const FOURCC FOURCC_INFO = MakeFOURCC('I', 'N', 'F', 'O');
const FOURCC FOURCC_RF64 = MakeFOURCC('R', 'F', '6', '4');
const FOURCC FOURCC_BW64 = MakeFOURCC('B', 'W', '6', '4');
const FOURCC FOURCC_RIFX = MakeFOURCC('R', 'I', 'F', 'X');
const FOURCC FOURCC_ds64 = MakeFOURCC('d', 's', '6', '4');

// A size field that says "unknown": 0xFFFFFFFF, also where a 64-bit form
// keeps the size in its ds64 chunk.
constexpr uint32_t kUnsetSize = 0xFFFFFFFFu;

// The format holds at most 18 fixed bytes and 65535 extra bytes; what a
// larger chunk holds beyond them cannot belong to it and is not kept.
constexpr int64_t kMaxFormatBytes = int64_t(sizeof(TWaveFormatEx)) + 0xFFFF;

uint64_t ReadLE(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

// Opens the file and reads its RIFF header (RIFF, or RF64 and BW64, which
// keep their sizes in a ds64 chunk: *Wide then); null unless it is of form
// FormType, with *Code WIOERR_BIGENDIAN for a RIFX file, else WIOERR_FILEERROR.
std::unique_ptr<MMIOFile> OpenRiff(const std::string& FileName, FOURCC FormType, MMChunkInfo& Riff,
                                   bool* Wide = nullptr, int* Code = nullptr) {
    if (Code)
        *Code = WIOERR_FILEERROR;
    auto file = MMIOFile::Open(FileName, platform::MMIO_OPEN_READ | platform::MMIO_OPEN_ALLOCBUF);
    if (!file || file->descend(Riff, nullptr) != platform::MMIO_OK)
        return nullptr;
    const bool wide = Riff.ckid == FOURCC_RF64 || Riff.ckid == FOURCC_BW64;
    if (wide || Riff.ckid == FOURCC_RIFX) {
        uint8_t type[4];
        if (file->read(type, 4) != 4)
            return nullptr;
        Riff.fccType = FOURCC(ReadLE(type, 4));
        if (Riff.ckid == FOURCC_RIFX) {
            if (Riff.fccType == FormType && Code)
                *Code = WIOERR_BIGENDIAN;
            return nullptr;
        }
    } else if (Riff.ckid != platform::FOURCC_RIFF) {
        return nullptr;
    }
    if (Riff.fccType != FormType)
        return nullptr;
    if (Wide)
        *Wide = wide;
    return file;
}

// The sizes of a ds64 chunk: of the RIFF chunk, of the data, and the
// samples (-1 where absent).
struct Ds64 {
    int64_t Riff = -1, Data = -1, Samples = -1;
};

// Reads the ds64 chunk at the position, the first chunk of a 64-bit file.
bool ReadDs64(MMIOFile& File, const MMChunkInfo& Riff, Ds64& Out) {
    MMChunkInfo ck;
    if (File.descend(ck, &Riff) != platform::MMIO_OK || ck.ckid != FOURCC_ds64 || ck.cksize < 24)
        return false;
    uint8_t b[24];
    if (File.read(b, 24) != 24)
        return false;
    const auto field = [&](int at) {
        const uint64_t v = ReadLE(b + at, 8);
        return v > uint64_t(INT64_MAX) ? int64_t(-1) : int64_t(v);
    };
    Out.Riff = field(0);
    Out.Data = field(8);
    Out.Samples = field(16);
    return File.ascend(ck) == platform::MMIO_OK;
}

constexpr uint16_t kWaveFormatGsm610 = 0x0031;

// Formats whose block is one sample frame of samples as they are, where a
// part of a block at the end is no sample.
bool FramesOfSamples(uint16_t Tag) {
    return Tag == WAVE_FORMAT_PCM || Tag == WAVE_FORMAT_IEEE_FLOAT || Tag == WAVE_FORMAT_EXTENSIBLE;
}

// The samples a block decodes to, from the first word of the extra bytes,
// for the formats that keep it there; 0 otherwise.
int64_t FramesPerBlockOf(const TWaveFormatEx& Format, const uint8_t* Extra) {
    const uint16_t tag = Format.wFormatTag;
    if ((tag != WAVE_FORMAT_ADPCM && tag != WAVE_FORMAT_DVI_ADPCM && tag != kWaveFormatGsm610) ||
        Format.cbSize < 2)
        return 0;
    return int64_t(ReadLE(Extra, 2));
}

int DoOpenWaveInfo(const std::string& FileName, FOURCC FormType, uint32_t Mode,
                   TMMWaveIOPtr& Result) {
    if (Mode != WIO_MODE_FILE)
        return WIOERR_FILEERROR;

    // 1. The RIFF header.
    MMChunkInfo riff;
    bool wide = false;
    int code = WIOERR_FILEERROR;
    std::unique_ptr<MMIOFile> file = OpenRiff(FileName, FormType, riff, &wide, &code);
    if (!file)
        return code;

    // 3. Size the file and go to the first sub-chunk.
    const int64_t fileSize = file->seek(0, MMIOSeekOrigin::End);
    if (fileSize < 0 || file->seek(int64_t(riff.dwDataOffset) + 4, MMIOSeekOrigin::Begin) < 0)
        return WIOERR_FILEERROR;
    Ds64 ds64;
    if (wide && !ReadDs64(*file, riff, ds64))
        return WIOERR_FILEERROR;

    // 4. A RIFF chunk that claims more than the file holds ends with the
    // file; so does one whose size a writer never filled in.
    int64_t riffSize = riff.cksize;
    if (wide && riff.cksize == kUnsetSize)
        riffSize = ds64.Riff;
    const bool riffUnset = riffSize <= 0 || (!wide && riff.cksize == kUnsetSize);
    int64_t riffEnd = int64_t(riff.dwDataOffset) + riffSize;
    if (riffUnset || riffEnd > fileSize)
        riffEnd = fileSize;
    // Chunks are looked for in the first 4 GiB.
    riff.cksize = uint32_t(std::min<int64_t>(riffEnd - riff.dwDataOffset, kUnsetSize - 1));

    // 5.
    int64_t factSamples = wide ? ds64.Samples : -1;
    TMMInfoList infoList;
    TMMDispList dispList;

    // 6. The walk. The data reaches to the next chunk's header, or to the end
    // of the RIFF chunk: bytes after it (junk, an appended tag) are no audio.
    int64_t dataEnd = riffEnd;
    bool haveFormat = false, haveData = false, haveFact = false, dataOpen = false;
    int64_t dataDeclared = 0;
    int64_t dataOffset = 0;
    std::unique_ptr<uint8_t[]> formatArea;
    int64_t formatAreaSize = 0;
    int64_t formatBytes = 0;

    for (;;) {
        MMChunkInfo ck;
        if (file->descend(ck, &riff) != platform::MMIO_OK)
            break;
        int64_t declared = ck.cksize;
        if (ck.ckid == FOURCC_data && wide && ck.cksize == kUnsetSize)
            declared = ds64.Data;
        const int64_t chunkEnd = int64_t(ck.dwDataOffset) + declared;
        if (ck.ckid == FOURCC_data && !haveData && haveFormat) {
            // A recording cut short, or one written to a pipe and never
            // finished: its data reaches to the end of the file.
            const bool unfinished = declared < 0 || (!wide && ck.cksize == kUnsetSize) ||
                                    (declared == 0 && riffUnset) || chunkEnd > riffEnd ||
                                    chunkEnd > fileSize;
            if (unfinished) {
                haveData = true;
                dataOffset = ck.dwDataOffset;
                dataEnd = fileSize;
                break;
            }
        }
        if (chunkEnd > riffEnd) {
            if (haveFormat && haveData)
                break;
            return WIOERR_FILEERROR;
        }
        if (dataOpen) {
            dataEnd = int64_t(ck.dwDataOffset) - 8;
            dataOpen = false;
        }
        bool endWalk = false;
        if (ck.ckid == platform::FOURCC_LIST) {
            if (ck.fccType == FOURCC_INFO) {
                const int r = RIFFReadInfoList(*file, ck, infoList);
                if (r != RIFFERR_NOERROR)
                    return r;
            }
        } else if (ck.ckid == FOURCC_DISP) {
            const int r = RIFFReadDisp(*file, ck, dispList);
            if (r != RIFFERR_NOERROR)
                return r;
        } else if (ck.ckid == FOURCC_fmt) {
            if (haveFormat) {
                endWalk = true;
            } else {
                formatBytes = std::min<int64_t>(ck.cksize, kMaxFormatBytes);
                formatAreaSize = std::max<int64_t>(formatBytes, sizeof(TWaveFormatEx)) + 1;
                try {
                    formatArea.reset(new uint8_t[size_t(formatAreaSize)]());
                } catch (const std::bad_alloc&) {
                    return WIOERR_NOMEM;
                }
                if (file->read(formatArea.get(), int32_t(formatBytes)) != int32_t(formatBytes))
                    return WIOERR_FILEERROR;
                haveFormat = true;
            }
        } else if (ck.ckid == FOURCC_data) {
            if (haveData && dataDeclared != 0) {
                endWalk = true;
            } else {
                haveData = true;
                dataDeclared = declared;
                dataOffset = ck.dwDataOffset;
                dataEnd = riffEnd; // until a chunk after this one closes it
                dataOpen = true;
                // A 64-bit data size: nothing after it can be looked at.
                if (declared != ck.cksize) {
                    dataEnd = std::min(chunkEnd, riffEnd);
                    if (chunkEnd + 8 >= int64_t(kUnsetSize))
                        break;
                    ck.cksize = uint32_t(declared);
                }
            }
        } else if (ck.ckid == FOURCC_fact) {
            if (haveFact) {
                endWalk = true;
            } else {
                uint8_t b[4] = {0, 0, 0, 0};
                if (file->read(b, 4) == 4 && (!wide || factSamples < 0))
                    factSamples = int64_t(ReadLE(b, 4));
                haveFact = true;
            }
        }
        if (endWalk)
            break;
        if (file->ascend(ck) != platform::MMIO_OK) {
            if (haveData && dataDeclared != 0)
                break;
            return WIOERR_FILEERROR;
        }
    }

    // 7.
    if (!haveFormat)
        return WIOERR_NOFORMAT;
    if (!haveData)
        return WIOERR_FILEERROR;

    auto* format = reinterpret_cast<TWaveFormatEx*>(formatArea.get());
    const uint8_t* extra = formatArea.get() + sizeof(TWaveFormatEx);
    // The extra size never claims more bytes than the chunk held.
    if (format->wFormatTag != WAVE_FORMAT_PCM &&
        int64_t(sizeof(TWaveFormatEx)) + format->cbSize > formatBytes)
        format->cbSize =
            uint16_t(std::max<int64_t>(formatBytes - int64_t(sizeof(TWaveFormatEx)), 0));

    // 8. The data: whole blocks of samples, of the block alignment the file
    // states; a last block of compressed data cut short stays, for the codec.
    if (format->nBlockAlign == 0)
        return WIOERR_FILEERROR;
    const int64_t block = format->nBlockAlign;
    int64_t dataSize = dataEnd - dataOffset;
    if (FramesOfSamples(format->wFormatTag))
        dataSize = dataSize / block * block;
    if (dataSize < 0)
        return WIOERR_FILEERROR;

    // 9. PCM: block alignment and data rate follow from channels, bits and rate.
    if (format->wFormatTag == WAVE_FORMAT_PCM) {
        const uint32_t align = uint32_t(format->nChannels) * format->wBitsPerSample / 8;
        const uint64_t avg = uint64_t(align) * format->nSamplesPerSec;
        if (align > 0xFFFF || avg > 0xFFFFFFFFu)
            return WIOERR_FILEERROR;
        format->nBlockAlign = uint16_t(align);
        format->nAvgBytesPerSec = uint32_t(avg);
    }

    // Compressed data: the data rate follows from what the codec makes of a
    // block, where the format says. Encoders write other values there
    // (16000 for 44.1 kHz stereo IMA), which would put every length and
    // position far off.
    const int64_t framesPerBlock = FramesPerBlockOf(*format, extra);
    if (framesPerBlock > 0 && format->nSamplesPerSec > 0) {
        const uint64_t avg =
            (uint64_t(block) * format->nSamplesPerSec + uint64_t(framesPerBlock) / 2) /
            uint64_t(framesPerBlock);
        if (avg > 0 && avg <= 0xFFFFFFFFu)
            format->nAvgBytesPerSec = uint32_t(avg);
    }
    // Every conversion divides by the rate: a format without one cannot be read.
    if (format->nSamplesPerSec == 0)
        return WIOERR_FILEERROR;

    auto record = std::make_unique<TMMWaveIORecord>();
    record->FormatArea = std::move(formatArea);
    record->FormatAreaSize = int32_t(formatAreaSize);
    record->FramesPerBlock = framesPerBlock;

    // 10. The samples of the data; of compressed data also what its fact
    // chunk says. The rate stated agrees with the fact count when they
    // differ by no more than a block's samples or a hundredth; else, unless
    // the count is beyond reason for the channels, the rate is the header's
    // mistake and the fact count tells it.
    const bool compressed = !FramesOfSamples(format->wFormatTag);
    bool fromFact = false;
    if (compressed && framesPerBlock == 0 && factSamples > 0 && format->nAvgBytesPerSec > 0) {
        const int64_t stated = WaveBytesToSamples(format, dataSize);
        const int64_t slack = std::max(WaveBytesToSamples(format, block), stated / 100);
        const int64_t channels = std::max<int64_t>(format->nChannels, 1);
        const bool plausible =
            dataSize * 32 >= factSamples && dataSize <= factSamples * 8 * channels;
        if (std::abs(stated - factSamples) > slack && plausible) {
            const int64_t avg = MulDivRound64(dataSize, format->nSamplesPerSec, factSamples);
            if (avg > 0 && avg <= int64_t(0xFFFFFFFFu)) {
                format->nAvgBytesPerSec = uint32_t(avg);
                fromFact = true;
            }
        }
    }
    if (format->nAvgBytesPerSec == 0)
        return WIOERR_FILEERROR;
    int64_t sampleCount = fromFact ? factSamples : RecordBytesToSamples(*record, dataSize);
    if (sampleCount < 0)
        return WIOERR_FILEERROR;
    // A fact count that ends compressed data within its last block ends it
    // there: what follows is padding.
    const int64_t lastBlock = framesPerBlock > 0
                                  ? framesPerBlock
                                  : std::max<int64_t>(WaveBytesToSamples(format, block), 1);
    if (compressed && factSamples >= 0 && factSamples <= sampleCount &&
        factSamples > sampleCount - lastBlock)
        sampleCount = factSamples;
    // Every position of the data must be expressible in bytes, samples and
    // milliseconds, or reading it would fail half way: the conversions grow
    // with their argument, so the end of the data is the one to try.
    const int64_t endBytes = RecordSamplesToBytes(*record, sampleCount);
    RecordBytesToSamples(*record, endBytes);
    const int64_t endMs = WaveSamplesToMs(format, sampleCount);
    WaveMsToSamples(format, endMs);
    WaveMsToBytes(format, endMs);

    // 11.
    record->RecordSize = uint32_t(sizeof(TMMWaveIORecord) + size_t(formatAreaSize));
    record->Mode = Mode;
    record->RIFFChunk = riff;
    record->FileSize = fileSize;
    record->DataSize = dataSize;
    record->DataOffset = dataOffset;
    record->SampleCount = sampleCount;
    record->FactSamples = std::max<int64_t>(factSamples, -1);
    record->StartSample = 0;
    record->EndSample = sampleCount;
    record->BytesLeft = 0;
    record->Position = 0;
    record->FileName = FileName;
    record->DispList = std::move(dispList);
    record->InfoList = std::move(infoList);
    // 12. The file closes with `file`.
    Result = std::move(record);
    return WIOERR_NOERROR;
}

} // namespace

namespace {

const TWaveFormatEx& Need(const TWaveFormatEx* Format) {
    if (!Format)
        throw EMMArithmeticError("No wave format");
    return *Format;
}

// The block alignment of a format, which positions divide by.
int64_t BlockAlign(const TWaveFormatEx* Format) {
    const int64_t block = Need(Format).nBlockAlign;
    if (block == 0)
        throw EMMArithmeticError("Division by zero");
    return block;
}

} // namespace

int64_t RecordSamplesToBytes(const TMMWaveIORecord& Record, int64_t Samples) {
    const TWaveFormatEx* format = Record.Format();
    const int64_t perBlock = Record.FramesPerBlock;
    if (perBlock <= 0)
        return WaveSamplesToBytes(format, Samples);
    const int64_t block = BlockAlign(format);
    const int64_t blocks = Samples >= 0 ? (Samples + perBlock - 1) / perBlock : Samples / perBlock;
    return MulDivRound64(blocks, block, 1);
}

int64_t RecordReadStart(const TMMWaveIORecord& Record, int64_t Sample, int64_t* Skip) {
    const TWaveFormatEx* format = Record.Format();
    *Skip = 0;
    if (FramesOfSamples(Need(format).wFormatTag))
        return RecordSamplesToBytes(Record, Sample);
    // Compressed data decodes from the start of a block: the block that
    // holds the sample, and what it gives before the sample is for the
    // reader to drop.
    const int64_t block = BlockAlign(format);
    int64_t b = 0;
    if (Record.FramesPerBlock > 0)
        b = Sample / Record.FramesPerBlock * block;
    else
        b = MulDivRound64(Sample, format->nAvgBytesPerSec, format->nSamplesPerSec) / block * block;
    b = std::clamp<int64_t>(b, 0, Record.DataSize / block * block);
    *Skip = std::max<int64_t>(Sample - RecordBytesToSamples(Record, b), 0);
    return b;
}

int64_t RecordBytesToSamples(const TMMWaveIORecord& Record, int64_t Bytes) {
    const TWaveFormatEx* format = Record.Format();
    const int64_t perBlock = Record.FramesPerBlock;
    if (perBlock <= 0)
        return WaveBytesToSamples(format, Bytes);
    const int64_t block = BlockAlign(format);
    // Whole blocks exactly; a part of one in proportion.
    return MulDivRound64(Bytes / block, perBlock, 1) +
           MulDivRound64(Bytes % block, perBlock, block);
}

bool WaveFileExists(const std::string& FileName) {
    return platform::MMIOExists(FileName);
}

int OpenWaveInfo(const std::string& FileName, FOURCC FormType, uint32_t Mode,
                 TMMWaveIOPtr& Record) {
    Record.reset();
    try {
        return DoOpenWaveInfo(FileName, FormType, Mode, Record);
    } catch (const EMMArithmeticError&) {
        return WIOERR_FILEERROR;
    } catch (const std::bad_alloc&) {
        return RIFFERR_NOMEM;
    }
}

bool IsValidWaveFile(const std::string& FileName, uint32_t Mode) {
    if (FileName.empty())
        return false;
    TMMWaveIOPtr record;
    return OpenWaveInfo(FileName, FOURCC_WAVE, Mode, record) == WIOERR_NOERROR;
}

int ReadWaveFormatTag(const std::string& FileName, uint16_t& Tag) {
    MMChunkInfo riff;
    bool wide = false;
    int code = WIOERR_FILEERROR;
    std::unique_ptr<MMIOFile> file = OpenRiff(FileName, FOURCC_WAVE, riff, &wide, &code);
    if (!file)
        return code;
    if (file->seek(int64_t(riff.dwDataOffset) + 4, MMIOSeekOrigin::Begin) < 0)
        return WIOERR_FILEERROR;
    int tag = -1;
    bool haveData = false;
    MMChunkInfo ck;
    while ((tag < 0 || !haveData) && file->descend(ck, &riff) == platform::MMIO_OK) {
        if (ck.ckid == FOURCC_fmt && tag < 0) {
            uint8_t b[2] = {0, 0};
            if (ck.cksize < 2 || file->read(b, 2) != 2)
                return WIOERR_NOFORMAT;
            tag = b[0] | b[1] << 8;
        } else if (ck.ckid == FOURCC_data) {
            haveData = true;
        }
        if (file->ascend(ck) != platform::MMIO_OK)
            break;
    }
    if (tag < 0)
        return WIOERR_NOFORMAT;
    if (!haveData)
        return WIOERR_FILEERROR;
    Tag = uint16_t(tag);
    return WIOERR_NOERROR;
}

int ReopenWaveFile(TMMWaveIORecord* Record) {
    if (!Record)
        return WIOERR_BADPARAM;
    if (!Record->File)
        Record->File = OpenRiff(Record->FileName, FOURCC_WAVE, Record->RIFFChunk);
    if (!Record->File)
        return WIOERR_FILEERROR;
    if (SeekWaveSample(Record, Record->Position) != WIOERR_NOERROR)
        return WIOERR_FILEERROR;
    return WIOERR_NOERROR;
}

int SetWaveIOBuffer(TMMWaveIORecord* Record, int32_t Size) {
    if (!Record)
        return WIOERR_BADPARAM;
    if (!Record->File || Size < 0)
        return WIOERR_NOFORMAT;
    return Record->File->setBuffer(Size);
}

int SeekWaveSample(TMMWaveIORecord* Record, int64_t Sample) {
    if (!Record || Sample < 0)
        return WIOERR_FILEERROR;
    try {
        // Beyond the end: the last sample. A wave without samples sits at 0.
        int64_t s = std::min<int64_t>(Sample, Record->EndSample - Record->StartSample - 1);
        s = std::max<int64_t>(s, 0);
        const int64_t fileSample = s + Record->StartSample;
        int64_t skip = 0;
        int64_t b = RecordReadStart(*Record, fileSample, &skip);
        if (Record->File) {
            MMIOFile& file = *Record->File;
            const int64_t header = Record->DataOffset - 8;
            if (file.seek(header, MMIOSeekOrigin::Begin) != header)
                return WIOERR_FILEERROR;
            if (file.descend(Record->DataChunk, nullptr) != platform::MMIO_OK)
                return WIOERR_FILEERROR;
            b = std::clamp<int64_t>(b, 0, Record->DataSize);
            if (file.seek(Record->DataOffset + b, MMIOSeekOrigin::Begin) < 0)
                return WIOERR_FILEERROR;
            // Reading stops at the end of the data, even where the end sample
            // rounds up to more bytes than the data holds.
            const int64_t end =
                std::min(RecordSamplesToBytes(*Record, Record->EndSample), Record->DataSize);
            Record->BytesLeft = std::max<int64_t>(end - b, 0);
            Record->DataPosition = b;
        }
        Record->Position = RecordBytesToSamples(*Record, b) + skip - Record->StartSample;
        Record->SkipSamples = skip;
        return WIOERR_NOERROR;
    } catch (const EMMArithmeticError&) {
        return WIOERR_FILEERROR;
    }
}

int32_t ReadWaveData(TMMWaveIORecord* Record, void* Buffer, int32_t Length) {
    if (!Record || !Record->File || Length < 0)
        return -1;
    if (Record->BytesLeft <= 0)
        return -1;
    const int32_t n =
        Record->File->read(Buffer, int32_t(std::min<int64_t>(Length, Record->BytesLeft)));
    if (n < Length)
        Record->BytesLeft = 0; // the data is over
    if (n <= 0)
        return n;
    Record->BytesLeft = std::max<int64_t>(Record->BytesLeft - n, 0);
    Record->DataPosition += n;
    Record->SkipSamples = 0;
    try {
        Record->Position = Record->EndSample - Record->StartSample -
                           RecordBytesToSamples(*Record, Record->BytesLeft);
    } catch (const EMMArithmeticError&) {
        Record->Position = Record->EndSample - Record->StartSample;
    }
    return n;
}

int CloseWaveFile(TMMWaveIORecord* Record) {
    if (!Record || !Record->File)
        return WIOERR_NOERROR;
    Record->File.reset();
    Record->BytesLeft = 0;
    Record->DataPosition = 0;
    Record->Position = 0;
    return WIOERR_NOERROR;
}

int FreeWaveInfo(TMMWaveIOPtr& Record) {
    if (!Record)
        return WIOERR_BADPARAM;
    Record.reset();
    return WIOERR_NOERROR;
}
