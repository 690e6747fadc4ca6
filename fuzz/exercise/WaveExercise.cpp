/*
 * Checks wave reading at two levels, first the plain record functions, then the wave object and
 * the source that owns it. Both read from the start, seek to the middle or loop, and compare
 * counts and positions with the sizes found on opening. A file that is refused ends its part
 * quietly. Loops are capped by a number of turns, so a reader that never reports its end cannot
 * hang the run.
 */
#include "exercise/WaveExercise.h"

#include "audio/wave/MMWave.h"
#include "audio/wave/MMWaveIO.h"

#include <vector>

namespace {

// The reader alone: the record's numbers agree with the file and reading
// never leaves the data.
void ReadRecord(const std::string& path, const std::function<void(const char*)>& Fail) {
    TMMWaveIOPtr record;
    if (OpenWaveInfo(path, FOURCC_WAVE, WIO_MODE_FILE, record) != WIOERR_NOERROR) {
        if (record)
            Fail("a failed open left a record");
        return;
    }
    const TWaveFormatEx* format = record->Format();
    if (WaveFormatSize(format) > record->FormatAreaSize)
        Fail("format size beyond the stored bytes");
    if (record->DataSize < 0 || record->SampleCount < 0 || record->DataOffset < 0)
        Fail("negative size");
    // Added in 64 bits, so large sizes cannot wrap and pass as small.
    if (int64_t(record->DataOffset) + record->DataSize > record->FileSize)
        Fail("data beyond the file");
    TWaveFormatPtr copy = CopyWaveFormat(format);

    if (ReopenWaveFile(record.get()) != WIOERR_NOERROR)
        return;
    const int64_t dataEnd = int64_t(record->DataOffset) + record->DataSize;
    // 777 is odd, so requests end inside 2-byte and 4-byte sample frames.
    std::vector<char> buffer(777);
    int64_t total = 0;
    for (int i = 0; i < 100000; ++i) {
        const int32_t n = ReadWaveData(record.get(), buffer.data(), int32_t(buffer.size()));
        if (n <= 0)
            break;
        total += n;
        if (record->File->position() > dataEnd)
            Fail("read beyond the data");
    }
    if (total > record->DataSize)
        Fail("read more than the data");
    // The results of the seek and the read are not looked at; what counts is where the file ends
    // up.
    SeekWaveSample(record.get(), record->SampleCount / 2);
    ReadWaveData(record.get(), buffer.data(), int32_t(buffer.size()));
    if (record->File->position() > dataEnd)
        Fail("read beyond the data after a seek");
    CloseWaveFile(record.get());
    FreeWaveInfo(record);
}

// The wave data object and the source: every byte delivered comes from the
// play range, and looping ends.
void ReadWave(const std::string& path, uint8_t choice,
              const std::function<void(const char*)>& Fail) {
    TMMWaveFile source;
    // This is the source's own object, so the file attached through it is also what BufferLoad
    // plays below.
    TMMWave& wave = *source.Wave();
    wave.SetTimeFormat(TMMTimeFormats(choice % 3));
    try {
        wave.SetFileName(path);
    } catch (const EMMWaveError&) {
        return;
    }
    const int64_t limit = int64_t(wave.LengthInBytes()) + 1;
    std::vector<char> buffer(4096);
    try {
        wave.OpenFile();
        int64_t total = 0;
        for (int i = 0; i < 100000; ++i) {
            const int32_t n = wave.ReadData(buffer.data(), int32_t(buffer.size()));
            // A read of zero does not end the loop, only a negative one or the cap.
            if (n < 0)
                break;
            total += n;
        }
        if (total > limit)
            Fail("wave delivered more than its length");
        // Length and position use the same time format, so half the length is the middle in any of
        // the three.
        wave.SetPosition(wave.Length() / 2);
        wave.ReadData(buffer.data(), int32_t(buffer.size()));
        wave.CloseFile();
    } catch (const EMMWaveError&) {
        // Closes after an error too, before the source starts on the same object.
        wave.CloseFile();
    }

    try {
        TMMBufferPtr header = AllocBufferHeader(1024 + choice);
        source.Opened();
        source.Started();
        header->LoopEnabled = -1;
        header->LoopCount = 1;
        header->LoopsLeft = 1;
        for (int i = 0; i < 100000; ++i) {
            // One header serves all loads, so its length and count are set afresh each time.
            header->dwBufferLength = 1024 + choice;
            header->dwBytesRecorded = 0;
            // Starts false, so a load that leaves it alone ends the loop.
            bool more = false;
            source.BufferLoad(header.get(), more);
            if (int32_t(header->dwBytesRecorded) > int32_t(header->dwBufferLength))
                Fail("buffer overfilled");
            if (!more)
                break;
        }
        source.Stopped();
        source.Closed();
    } catch (const EMMWaveError&) {
    }
}

} // namespace

// The second part runs even if the first refused the file. Choice matters only there: 200 gives
// time format 2 and buffers of 1224 bytes.
void ExerciseWaveFile(const std::string& Path, uint8_t Choice,
                      const std::function<void(const char*)>& Fail) {
    ReadRecord(Path, Fail);
    ReadWave(Path, Choice, Fail);
}
