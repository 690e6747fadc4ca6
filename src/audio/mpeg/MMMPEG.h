#pragma once
// The MPEG stream object and the MPEG file source.
//
// TMMMpeg owns one instance of the decoder library (MMMPType.h) and offers
// an MPEG audio stream: its properties (version, layer, rates, frames, play
// time), the PCM format it decodes to, opening, frame-wise seeking and
// reading. It is empty until a file name is set that the library takes as
// MPEG audio, and again after an empty name. A stream that is not empty is
// closed or open; data is read only while open. Every change of the stream
// re-reads its information, rebuilds the PCM format and raises OnChange.
//
// Errors: every library call whose result is an error code is checked; a
// failing one raises EMMMpegError with the library's text for the code.
// State changed before the call stays changed.
//
// TMMMPEGFile is the chain head (Output only) for MPEG audio: it announces
// the stream's PCM format, opens the stream when the chain opens, returns to
// the frame it stood at when the chain starts, and fills each pulled buffer
// with decoded PCM, silence (disabled or not started) or nothing (empty or
// at the end), going back to the start when the buffer asks for looping.
//
// Threads. Neither class takes a lock. The main thread sets the file name,
// the channel mode and the position and sends the chain notifications; the
// sink's thread reads through BufferLoad. The owner (the audio file source)
// keeps the two from overlapping: no read runs while the main thread changes
// the stream, and the output is paused before a seek.

#include "abi/WaveTypes.h"
#include "audio/chain/MMDSPObj.h"
#include "audio/chain/MMObj.h"
#include "audio/mpeg/MMMPType.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

class EMMMpegError : public std::runtime_error {
public:
    explicit EMMMpegError(const std::string& Msg) : std::runtime_error(Msg) {}
};

// Whether the audio file source plays the file through the decoder: false
// when the library cannot be loaded (after its error box), for an empty name
// or a missing file. A RIFF WAVE file (a `fmt ` and a `data` chunk) is MPEG
// audio exactly when its format tag is 0x50 or 0x55, decided from the file
// alone; any other file is MPEG audio when a new decoder instance takes it as
// a stream. Code (with Data) is given that instance as its decode callback:
// it reports the progress of a frame count, on the calling thread.
// Thread: any; the callback runs on the calling thread.
bool IsMpegAudioFile(const std::string& FileName, TMpegDecodeCallback Code = nullptr,
                     void* Data = nullptr);

class TMMMpeg : public TMMObject {
public:
    // A new decoder instance. Throws EMMMpegError "Unable to load
    // libzorive32.so" when the library cannot be loaded (its error box shown
    // first), or the library's text when it cannot make an instance.
    TMMMpeg();
    // Closes the file and releases the instance.
    ~TMMMpeg() override;

    // From another TMMMpeg: Clear, then its TrailingHeader, FileName,
    // ChannelMode and frame position, in that order. From none: Clear, then
    // Changed. Anything else: EMMAssignError, nothing changed.
    void Assign(TMMPersistent* Source) override;

    // Re-reads the stream information, rebuilds the PCM format, raises
    // OnChange (outside an update). Called by the library after every change
    // of the attached stream.
    void Changed() override;

    // -- properties --

    // Bytes at the end of a file that are not audio, passed to the library
    // for the next file set; a value equal to the stored one is not passed
    // again. On an error the new value stays stored.
    int32_t TrailingHeader() const { return FTrailingHeader; }
    void SetTrailingHeader(int32_t Value);
    // The attached file; setting closes the file first, then attaches
    // (an empty name detaches). A file without MPEG audio raises the
    // library's error or leaves the object empty.
    std::string FileName() const;
    void SetFileName(const std::string& Value);
    // Views of the information record; v1 and 0 while empty.
    TMpegVersion Version() const;
    int32_t Layer() const;
    TSampleMode Mode() const;
    int32_t BitRate() const; // kbit/s, for display
    int32_t SampleRate() const;
    int32_t PlayBackRate() const;
    int32_t Frames() const;
    int32_t Time() const; // ms
    // Which channels are decoded. Setting it while the file is open raises
    // "Change to property while device was open" and changes nothing; a
    // setting that changes the channel count of the PCM raises OnChange.
    TChannelMode ChannelMode() const;
    void SetChannelMode(TChannelMode Value);
    // Whether the next file set is counted frame by frame.
    bool Exactposition() const { return FExactPosition; }
    void SetExactposition(bool Value);

    // -- operations --

    bool IsEmpty() const;
    // The last frame has been decoded and read.
    bool EndOfData() const;
    bool FileOpen() const { return FFileOpen.load(); }
    // 16-bit PCM, mono or stereo at the playback rate; none while empty.
    const TWaveFormatEx* PCMFormat() const;
    // A copy of the information record as last read (zero before any stream).
    TMpegInfo Info() const { return FInfo; }
    // Bytes of PCM per frame, a multiple of 4; 0 while empty.
    int32_t FrameBytes() const;
    // The next frame to be decoded.
    int32_t FramePosition() const;
    // Seeks: while open, to two frames before Frame (not below 0), then
    // decodes forward to Frame so that the decoder's state is rebuilt; while
    // closed, straight to Frame. Raises the library's text, ": " and Frame.
    void SetFramePosition(int32_t Frame);
    void OpenFile();
    void CloseFile();
    // Back to frame 0 with the end state cleared (open files only).
    void ResetFile();
    // Up to Count bytes of PCM; 0 when the file is not open or nothing is
    // left.
    int32_t ReadData(void* Buffer, int32_t Count);
    // Closes and detaches without checking the library's results and
    // without a change notice.
    void Clear();

private:
    static void ChangeCallback(int32_t Value, void* User);
    // Raises the library's text for a nonzero Code.
    void Check(int32_t Code) const;
    void UpdateFormat();
    // Raises what a change callback caught inside the last library call.
    void RaisePending();

    TMpegHandlePtr FHandle;             // fixed after construction
    int32_t FTrailingHeader = 0;        // main thread
    bool FExactPosition = false;        // main thread
    TMpegInfo FInfo{};                  // main thread (change callback)
    TWaveFormatEx FPCMFormat{};         // main thread (change callback, channel mode)
    std::atomic<bool> FFileOpen{false}; // main thread writes; reads check it
    std::exception_ptr FPending;        // main thread, inside a library call
};

class TMMMPEGFile : public TMMDSPComponent {
public:
    // Creates the stream object; throws its EMMMpegError when the library
    // cannot be loaded.
    TMMMPEGFile();
    ~TMMMPEGFile() override;

    // From another TMMMPEGFile: Clear, then the stream assigned from its
    // stream. From none: Clear, then OnChange. Else EMMAssignError.
    void Assign(TMMPersistent* Source);

    void Opened() override;
    void Closed() override;
    void Started() override;
    void Stopped() override;
    void BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) override;

    // The chain head publishes Output only.
    bool PublishesProperty(std::string_view PropName) const override {
        return PropName == "Output";
    }

    // -- properties (the stream's, from TrailingHeader on) --

    bool Enabled() const { return FEnabled.load(); }
    void SetEnabled(bool Value) { FEnabled = Value; }
    int32_t TrailingHeader() const { return FMpeg->TrailingHeader(); }
    void SetTrailingHeader(int32_t Value) { FMpeg->SetTrailingHeader(Value); }
    std::string FileName() const { return FMpeg->FileName(); }
    void SetFileName(const std::string& Value) { FMpeg->SetFileName(Value); }
    TMpegVersion Version() const { return FMpeg->Version(); }
    int32_t Layer() const { return FMpeg->Layer(); }
    TSampleMode Mode() const { return FMpeg->Mode(); }
    int32_t BitRate() const { return FMpeg->BitRate(); }
    int32_t SampleRate() const { return FMpeg->SampleRate(); }
    int32_t PlayBackRate() const { return FMpeg->PlayBackRate(); }
    int32_t Frames() const { return FMpeg->Frames(); }
    int32_t Time() const { return FMpeg->Time(); }
    TChannelMode ChannelMode() const { return FMpeg->ChannelMode(); }
    void SetChannelMode(TChannelMode Value) { FMpeg->SetChannelMode(Value); }
    bool Exactposition() const { return FMpeg->Exactposition(); }
    void SetExactposition(bool Value) { FMpeg->SetExactposition(Value); }

    // -- operations --

    // Copies all 38 bytes of the stream's information record.
    void MpegInfo(TMpegInfo& Info) const { Info = FMpeg->Info(); }
    bool IsEmpty() const { return FMpeg->IsEmpty(); }
    int32_t FramePosition() const { return FMpeg->FramePosition(); }
    void SetFramePosition(int32_t Frame) { FMpeg->SetFramePosition(Frame); }
    // Opens the stream's file; returns whether it is open.
    bool OpenFile();
    void CloseFile();
    // 0 unless the file was opened here; else the stream's ReadData.
    int32_t ReadData(void* Buffer, int32_t Count);
    void Clear() { FMpeg->Clear(); }

    // The decode callback that the owner passes to IsMpegAudioFile with
    // this file's name; this component never calls it.
    TMpegDecodeCallback DecodeCallback = nullptr; // main thread
    void* DecodeCallbackData = nullptr;           // main thread

    // Raised after the stream information changed, once the new format has
    // gone down the chain.
    TNotifyEvent OnChange; // the thread that changed the stream

protected:
    // The stream changed: its PCM format (none while empty) down the chain,
    // then Change.
    void FormatChanged();
    // Raises OnChange.
    virtual void Change();

private:
    std::unique_ptr<TMMMpeg> FMpeg;        // owned; main thread, read by loads
    int32_t FSavedFrame = 0;               // main thread
    std::atomic<bool> FEnabled{true};      // any thread
    std::atomic<bool> FFileOpen{false};    // main thread writes; loads read
    std::atomic<bool> FMpegStarted{false}; // main thread writes; loads read
};
