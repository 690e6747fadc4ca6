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

// The format holds at most 18 fixed bytes and 65535 extra bytes; what a
// larger chunk holds beyond them cannot belong to it and is not kept.
constexpr int64_t kMaxFormatBytes = int64_t(sizeof(TWaveFormatEx)) + 0xFFFF;

// Opens the file and reads its RIFF header; null unless it is RIFF FormType.
std::unique_ptr<MMIOFile> OpenRiff(const std::string& FileName, FOURCC FormType,
                                   MMChunkInfo& Riff) {
    auto file = MMIOFile::Open(FileName, platform::MMIO_OPEN_READ | platform::MMIO_OPEN_ALLOCBUF);
    if (!file)
        return nullptr;
    if (file->descend(Riff, nullptr) != platform::MMIO_OK || Riff.ckid != platform::FOURCC_RIFF ||
        Riff.fccType != FormType)
        return nullptr;
    return file;
}

int64_t ChunkEnd(const MMChunkInfo& ck) {
    return int64_t(ck.dwDataOffset) + int64_t(ck.cksize);
}

int DoOpenWaveInfo(const std::string& FileName, FOURCC FormType, uint32_t Mode,
                   TMMWaveIOPtr& Result) {
    if (Mode != WIO_MODE_FILE)
        return WIOERR_FILEERROR;

    // 1. The RIFF header.
    MMChunkInfo riff;
    std::unique_ptr<MMIOFile> file = OpenRiff(FileName, FormType, riff);
    if (!file)
        return WIOERR_FILEERROR;

    // 3. Size the file and go to the first sub-chunk. Sizes are kept in 32
    // signed bits: what lies beyond 2 GiB is not looked at.
    int64_t fileSize = file->seek(0, MMIOSeekOrigin::End);
    if (fileSize < 0 || file->seek(int64_t(riff.dwDataOffset) + 4, MMIOSeekOrigin::Begin) < 0)
        return WIOERR_FILEERROR;
    fileSize = std::min<int64_t>(fileSize, std::numeric_limits<int32_t>::max());

    // 4. A RIFF chunk that claims more than the file holds ends with the file.
    if (ChunkEnd(riff) > fileSize)
        riff.cksize = uint32_t(fileSize - riff.dwDataOffset);

    // 5.
    int32_t factSamples = -1;
    TMMInfoList infoList;
    TMMDispList dispList;

    // 6. The walk. The data reaches to the next chunk's header, or to the end
    // of the RIFF chunk: bytes after it (junk, an appended tag) are no audio.
    const int64_t riffEnd = ChunkEnd(riff);
    int64_t dataEnd = riffEnd;
    bool haveFormat = false, haveData = false, haveFact = false, dataOpen = false;
    uint32_t dataDeclared = 0;
    int64_t dataOffset = 0;
    std::unique_ptr<uint8_t[]> formatArea;
    int64_t formatAreaSize = 0;
    int64_t formatBytes = 0;

    for (;;) {
        MMChunkInfo ck;
        if (file->descend(ck, &riff) != platform::MMIO_OK)
            break;
        if (ChunkEnd(ck) > riffEnd) {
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
                dataDeclared = ck.cksize;
                dataOffset = ck.dwDataOffset;
                dataEnd = riffEnd; // until a chunk after this one closes it
                dataOpen = true;
            }
        } else if (ck.ckid == FOURCC_fact) {
            if (haveFact) {
                endWalk = true;
            } else {
                uint8_t b[4] = {0, 0, 0, 0};
                if (file->read(b, 4) == 4)
                    factSamples = int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 |
                                          uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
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
    // The extra size never claims more bytes than the chunk held.
    if (format->wFormatTag != WAVE_FORMAT_PCM &&
        int64_t(sizeof(TWaveFormatEx)) + format->cbSize > formatBytes)
        format->cbSize =
            uint16_t(std::max<int64_t>(formatBytes - int64_t(sizeof(TWaveFormatEx)), 0));

    // 8. The data in whole blocks of the block alignment the file states.
    if (format->nBlockAlign == 0)
        return WIOERR_FILEERROR;
    const int64_t block = format->nBlockAlign;
    const int64_t dataSize = ((dataEnd - dataOffset) / block) * block;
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
    // ADPCM: the data rate follows from the block, the rate and the samples a
    // block holds (the first word of the extra bytes). Encoders write other
    // values there (16000 for 44.1 kHz stereo IMA), which would put every
    // length and position far off.
    if ((format->wFormatTag == WAVE_FORMAT_ADPCM || format->wFormatTag == WAVE_FORMAT_DVI_ADPCM) &&
        format->cbSize >= 2 && format->nSamplesPerSec > 0) {
        const uint8_t* extra = formatArea.get() + sizeof(TWaveFormatEx);
        const uint32_t perBlock = uint32_t(extra[0]) | (uint32_t(extra[1]) << 8);
        if (perBlock > 0) {
            const uint64_t avg =
                (uint64_t(format->nBlockAlign) * format->nSamplesPerSec + perBlock / 2) / perBlock;
            if (avg > 0 && avg <= 0xFFFFFFFFu)
                format->nAvgBytesPerSec = uint32_t(avg);
        }
    }
    // Every conversion divides by the rate: a format without one cannot be read.
    if (format->nSamplesPerSec == 0)
        return WIOERR_FILEERROR;

    // 10.
    const int32_t sampleCount = WaveBytesToSamples(format, int32_t(dataSize));
    if (sampleCount < 0)
        return WIOERR_FILEERROR;
    // Every position of the data must be expressible in bytes, samples and
    // milliseconds, or reading it would fail half way: the conversions grow
    // with their argument, so the end of the data is the one to try.
    const int32_t endBytes = WaveSamplesToBytes(format, sampleCount);
    WaveBytesToSamples(format, endBytes);
    const int32_t endMs = WaveSamplesToMs(format, sampleCount);
    WaveMsToSamples(format, endMs);
    WaveMsToBytes(format, endMs);

    // 11.
    auto record = std::make_unique<TMMWaveIORecord>();
    record->RecordSize = uint32_t(sizeof(TMMWaveIORecord) + size_t(formatAreaSize));
    record->Mode = Mode;
    record->RIFFChunk = riff;
    record->FileSize = int32_t(fileSize);
    record->DataSize = int32_t(dataSize);
    record->DataOffset = int32_t(dataOffset);
    record->SampleCount = sampleCount;               // always from the data size
    record->FactSamples = std::max(factSamples, -1); // a count beyond 31 bits is none
    record->StartSample = 0;
    record->EndSample = sampleCount;
    record->BytesLeft = 0;
    record->Position = 0;
    record->FileName = FileName;
    record->DispList = std::move(dispList);
    record->InfoList = std::move(infoList);
    record->FormatArea = std::move(formatArea);
    record->FormatAreaSize = int32_t(formatAreaSize);
    // 12. The file closes with `file`.
    Result = std::move(record);
    return WIOERR_NOERROR;
}

} // namespace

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
    std::unique_ptr<MMIOFile> file = OpenRiff(FileName, FOURCC_WAVE, riff);
    if (!file || file->seek(int64_t(riff.dwDataOffset) + 4, MMIOSeekOrigin::Begin) < 0)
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

int SeekWaveSample(TMMWaveIORecord* Record, int32_t Sample) {
    if (!Record || Sample < 0)
        return WIOERR_FILEERROR;
    try {
        const TWaveFormatEx* format = Record->Format();
        // Beyond the end: the last sample. A wave without samples sits at 0.
        int64_t s = std::min<int64_t>(Sample, int64_t(Record->EndSample) - Record->StartSample - 1);
        s = std::max<int64_t>(s, 0);
        const int64_t fileSample = s + Record->StartSample;
        if (fileSample > std::numeric_limits<int32_t>::max())
            return WIOERR_FILEERROR;
        int32_t b = WaveSamplesToBytes(format, int32_t(fileSample));
        if (Record->File) {
            MMIOFile& file = *Record->File;
            const int64_t header = int64_t(Record->DataOffset) - 8;
            if (file.seek(header, MMIOSeekOrigin::Begin) != header)
                return WIOERR_FILEERROR;
            if (file.descend(Record->DataChunk, nullptr) != platform::MMIO_OK)
                return WIOERR_FILEERROR;
            b = std::clamp(b, 0, Record->DataSize);
            if (file.seek(int64_t(Record->DataOffset) + b, MMIOSeekOrigin::Begin) < 0)
                return WIOERR_FILEERROR;
            // Reading stops at the end of the data, even where the end sample
            // rounds up to more bytes than the data holds.
            const int32_t end =
                std::min(WaveSamplesToBytes(format, Record->EndSample), Record->DataSize);
            Record->BytesLeft = std::max(end - b, 0);
        }
        Record->Position = WaveBytesToSamples(format, b) - Record->StartSample;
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
    const int32_t n = Record->File->read(Buffer, std::min(Length, Record->BytesLeft));
    if (n < Length)
        Record->BytesLeft = 0; // the data is over
    if (n <= 0)
        return n;
    Record->BytesLeft = std::max(Record->BytesLeft - n, 0);
    try {
        Record->Position = Record->EndSample - Record->StartSample -
                           WaveBytesToSamples(Record->Format(), Record->BytesLeft);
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
    Record->Position = 0;
    return WIOERR_NOERROR;
}

int FreeWaveInfo(TMMWaveIOPtr& Record) {
    if (!Record)
        return WIOERR_BADPARAM;
    Record.reset();
    return WIOERR_NOERROR;
}
