#pragma once
// The wave data object and the wave file source.
//
// TMMWave stands for one wave file. Setting FileName reads the file's wave
// information; OpenFile opens it for playing and ReadData then delivers the
// data from the position to the end of the play range, in pieces of any
// size. Positions and lengths are given in TimeFormat units and kept inside
// in samples. Every change of the wave (a new file, a cleared wave) is told
// to its observers.
//
// TMMCustomWaveFile (published as TMMWaveFile) is the chain component at the
// head of a chain that delivers a TMMWave's data: it announces the wave's
// format down the chain, opens the file when the chain opens, starts reading
// at the wave's position when the chain starts, and fills each pulled buffer
// with data, silence, or nothing at the end, going back to the start when the
// buffer asks for looping.
//
// Threads. The wave takes no locks. SetFileName, OpenFile, CloseFile,
// SetPosition and Clear run in the main thread; ReadData, BytesLeft and (when
// looping) SetPosition run in the sink's thread through the source's
// BufferLoad. The owner keeps the two apart: no read overlaps a main-thread
// operation.

#include "audio/chain/MMDSPObj.h"
#include "audio/chain/MMObj.h"
#include "audio/wave/MMCutLst.h"
#include "audio/wave/MMObsrv.h"
#include "audio/wave/MMWaveIO.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

class EMMWaveError : public std::runtime_error {
public:
    explicit EMMWaveError(const std::string& Msg) : std::runtime_error(Msg) {}
};

using TMMWaveProgress =
    std::function<void(TMMPersistent* Sender, int32_t CurByte, int32_t NumBytes, bool& Cancel)>;

class TMMWave : public TMMObject {
public:
    static constexpr int32_t kDefaultIOBufferSize = 32768;
    static constexpr int32_t kMinIOBufferSize = 8192;

    TMMWave();
    ~TMMWave() override;

    // Copies another wave: FileMustExist, the file, TimeFormat, the play
    // range and position, IOBufferSize and the external cut list, with at
    // most one change notice at the end. None clears the wave.
    void Assign(TMMPersistent* Source) override;

    // -- overridable operations --

    // ReadWaveData on the file; -1 without one.
    virtual int32_t ReadRawData(void* Buffer, int32_t Length);
    // The file's format, or none.
    virtual const TWaveFormatEx* GetWaveFormat() const;
    // Sets the position (TimeFormat units); while open, moves the file there.
    // Throws EMMWaveError "Error seeking file position".
    virtual void SetPosition(int64_t Value);
    // Conversions on the format (block by block where the file tells the
    // samples of a block); 0 without one.
    virtual int64_t SamplesToBytes(int64_t Samples) const;
    virtual int64_t BytesToSamples(int64_t Bytes) const;
    // Identity; applied to the play range and positions before they are used
    // (In) and to positions before they reach the file (Out).
    virtual int64_t MapSampleIn(int64_t Samples) const { return Samples; }
    virtual int64_t MapSampleOut(int64_t Samples) const { return Samples; }
    // Samples to and from TimeFormat units; 0 without a format.
    virtual int64_t SamplesToTime(int64_t Samples) const;
    virtual int64_t TimeToSamples(int64_t Time) const;
    // Keeps a copy of List as the external cut list and rebuilds the play list.
    virtual void SetCutList(const TMMCutList* List);
    // Reads the named file's wave information. Throws EMMWaveError
    // "Invalid wave file..." or "Error reading wave file", keeping what the
    // wave had before.
    virtual void SetFileName(const std::string& Value);
    // Hooks that do nothing here: SeekHook(false) when the file is opened and
    // when the source starts, SeekHook(true) inside SetPosition; RestartHook
    // when the source resets or loops.
    virtual void SeekHook(bool /*Seeking*/) {}
    virtual void RestartHook() {}
    // Opens the file for playing at the position kept while closed. Throws
    // EMMWaveError "Unable to open wave file" or "Unable to setup file IO
    // buffer".
    virtual void OpenFile();
    // Closes the file; the position goes back to 0.
    virtual void CloseFile();

    // -- properties --

    TMMTimeFormats TimeFormat() const { return FTimeFormat; }
    void SetTimeFormat(TMMTimeFormats Value);
    bool FileMustExist() const { return FFileMustExist; }
    void SetFileMustExist(bool Value) { FFileMustExist = Value; }
    const std::string& FileName() const { return FFileName; }
    uint16_t BitLength() const;       // bits per sample, 0 without format
    TMMMode Mode() const;             // mStereo for 2 channels, else mMono
    uint16_t FormatTag() const;       // 0 without format
    std::string FormatString() const; // "Unknown" without format
    int32_t SampleRate() const;       // 11025 without format
    int64_t FileSize() const;         // 0 without a file
    int64_t DataSize() const;         // the whole data in TimeFormat units; 0 without a file
    int32_t IOBufferSize() const { return FIOBufferSize; }
    // At least 8192; applied at once to an open file. Throws EMMWaveError
    // "Unable to setup file IO buffer".
    void SetIOBufferSize(int32_t Value);

    TMMWaveProgress OnProgress; // nothing raises it

    // -- other operations --

    // The position in TimeFormat units; -1 without a file.
    int64_t Position() const;
    int64_t LengthInSamples() const;
    int64_t LengthInBytes() const { return SamplesToBytes(LengthInSamples()); }
    int64_t Length() const { return SamplesToTime(LengthInSamples()); }
    int64_t BytesLeft() const { return FBytesLeft; }
    // Compressed data is read from the start of the block that holds the
    // position: the samples that block gives before the position, which the
    // reader drops; from a SetPosition (open or not) to the next read, else 0.
    int64_t SkipSamples() const;
    // While open: the sample the next read begins with (the start of a block
    // of compressed data), from the start of the play list.
    int64_t ReadSample() const { return FOpened ? FPosition - SkipSamples() : 0; }
    // The frames the whole data decodes to by its fact chunk: compressed data
    // may end with a block that is only partly audio. -1 without a file or a
    // fact chunk, and for PCM (whose fact chunk is not used).
    int64_t FactSamples() const;
    bool IsEmpty() const { return DataSize() == 0; }
    bool IsOpen() const { return FOpened; }
    // Delivers up to Length bytes from the position; returns the count, or -1
    // when no data is left. Data promised but not readable ends with a single
    // zero byte.
    int32_t ReadData(void* Buffer, int32_t Length);
    // Forgets the file and tells the observers.
    void Clear();
    void AddObserver(TMMObserver* Observer) { FObservers.AddObserver(Observer); }
    void RemoveObserver(TMMObserver* Observer) { FObservers.RemoveObserver(Observer); }

    const TMMWaveIORecord* IORecord() const { return FIORecord.get(); }
    const TMMCutList& PlayList() const { return FPlayList; }

protected:
    // The change notice: held back during Assign, else OnChange (outside an
    // update) and the observers.
    void Changed() override;

    // Closes and forgets the file, without a notice.
    void FreeWave();
    // One segment: the play range [start, end).
    void BuildPlayList();

private:
    TMMWaveIOPtr FIORecord;                       // main thread; read by ReadData
    std::string FFileName;                        // main thread
    bool FFileMustExist = true;                   // main thread
    int32_t FIOBufferSize = kDefaultIOBufferSize; // main thread
    TMMTimeFormats FTimeFormat = tfSample;        // main thread
    int64_t FStart = 0;                           // samples; main thread
    int64_t FEnd = 0;                             // samples; main thread
    int64_t FPosition = 0;                        // samples; positioning and reads
    int64_t FBytesLeft = 0;                       // positioning and reads
    int64_t FTotalBytes = 0;                      // positioning
    TMMCutList FPlayList;                         // main thread
    std::unique_ptr<TMMCutList> FCutList;         // main thread; the external cut list
    int32_t FCurrentSegment = 0;                  // positioning and reads
    int64_t FSegmentBytesLeft = 0;                // positioning and reads
    bool FOpened = false;                         // main thread
    bool FAtPosition = false;    // set, and nothing read since; positioning and reads
    bool FAssigning = false;     // main thread
    bool FChangePending = false; // main thread
    TMMObservable FObservers;    // main thread
};

class TMMCustomWaveFile : public TMMDSPComponent {
public:
    TMMCustomWaveFile();
    ~TMMCustomWaveFile() override;

    void ChangeWaveFormat(const TWaveFormatEx* Format) override;
    void Opened() override;
    void Closed() override;
    void Started() override;
    void Stopped() override;
    void Reset() override;
    void BufferReady(PWaveHdr lpWaveHdr) override;
    void BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) override;

    TMMWave* Wave() const { return FWave.get(); }
    // Copies Value into the own wave; the component never takes it over.
    void SetWave(TMMWave* Value);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value) { FEnabled = Value; }
    // The fill byte of silence: 128 for 8-bit PCM, else 0.
    uint8_t Silence() const { return uint8_t(FSilence.load() & 0xFF); }

    TNotifyEvent OnOpen;    // main thread (through SynchronizeDSP)
    TNotifyEvent OnClose;   // main thread (through SynchronizeDSP)
    TNotifyEvent OnChange;  // the thread that changed the wave
    TNotifyEvent OnChanged; // the thread that changed the wave
    TNotifyEvent OnLooping; // the loading thread

protected:
    // The wave changed: OnChange, the format down the chain, OnChanged.
    virtual void Change();
    virtual void DoOpen();
    virtual void DoClose();

    std::unique_ptr<TMMWave> FWave;         // main thread; read by loads
    int64_t FStartPosition = 0;             // main thread
    std::atomic<uint16_t> FSilence{128};    // main thread writes; loads read
    std::atomic<bool> FEnabled{true};       // any thread
    std::atomic<bool> FWaveOpened{false};   // main thread writes; loads read
    std::atomic<bool> FWaveStarted{false};  // main thread writes; loads read
    std::unique_ptr<TMMObserver> FObserver; // main thread
};

// The published wave file source: Wave, Input, Output, Enabled, the events.
class TMMWaveFile : public TMMCustomWaveFile {
public:
    TMMWaveFile() = default;
    bool PublishesProperty(std::string_view PropName) const override {
        return PropName == "Input" || PropName == "Output";
    }
};
