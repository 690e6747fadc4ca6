#pragma once
// The audio file source: the one source the program places in front of the
// wave output. Given a file name it decides whether the file is MPEG audio
// (played through the decoder) or a wave file, and plays it through its own
// chain:
//
//   wave file source or MPEG file source -> PCM converter -> audio file -> Output
//
// The three inner components are made and linked once, by the constructor;
// only the converter's Input changes with the file. The audio file reports
// the file's length and the play position in milliseconds, lets the position
// be set while playing (pause the output first), scales the samples by a
// volume and panning envelope (with a 1 ms fade-in at every start and seek
// and a silent last millisecond), loops or ends the data at the end of the
// file, and closes the file on request. The last buffer of a play is
// followed by one buffer of four bytes of silence; a play that delivers no
// data at all has no tail either, so the output learns that nothing plays.
//
// Errors: EMMAudioError "This is not a valid Audiofile" for a file of
// neither kind ("This is a big-endian (RIFX) wave file, which cannot be
// played" for the big-endian form of a wave file); the errors of the decoder, the wave layer and
// the converter pass through unchanged.
//
// Threads. The main thread sets the file name, the position, the volume,
// the panning and the fades, and sends the chain notifications; BufferLoad
// runs in the output's refilling context. One lock serialises each buffer
// load with the rebuilds of the envelope and with a position set while
// playing; nothing called while it is held waits for the main thread.
// Position, Duration, FileType and IsOpen may be read from the main thread
// while playing without waiting for a load: while playing, Position is the
// position of the data delivered so far (at most the output's ring ahead of
// what is heard), updated with each buffer.

#include "audio/chain/MMDSPObj.h"
#include "audio/mpeg/MMACMCvt.h"
#include "audio/mpeg/MMMPEG.h"
#include "audio/wave/MMFade.h"
#include "audio/wave/MMWave.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

class EMMAudioError : public std::exception {
public:
    explicit EMMAudioError(std::string Msg) : FMessage(std::move(Msg)) {}
    const char* what() const noexcept override { return FMessage.c_str(); }

private:
    std::string FMessage;
};

inline constexpr char kNotAValidAudioFile[] = "This is not a valid Audiofile";
inline constexpr char kBigEndianWaveFile[] =
    "This is a big-endian (RIFX) wave file, which cannot be played";

enum TMMAudioFileType : int32_t { ftWave = 0, ftMpeg = 1 };

// A source component that plays a named file.
class TMMBaseAudioFile : public TMMDSPComponent {
public:
    virtual void SetFileName(const std::string& Value) = 0;
    virtual std::string GetFileName() const = 0;
    std::string FileName() const { return GetFileName(); }
};

class TMMCustomAudioFile : public TMMBaseAudioFile {
public:
    static constexpr int32_t kUnchangedVolume = 16384;
    static constexpr int32_t kMaxVolume = 32768;
    static constexpr int32_t kMaxPanning = 32768;

    // Makes the converter (its Output is this component), the wave file
    // source (positions in milliseconds) and the MPEG file source. Throws
    // the MPEG error when the decoder library cannot be loaded (its error box
    // shown first).
    TMMCustomAudioFile();
    // Closes the chain's part here and frees the inner components.
    ~TMMCustomAudioFile() override;

    // -- the file --

    // The same name again does nothing. Otherwise the current file is
    // closed; an empty name or a missing file leaves none (Duration 0);
    // MPEG audio (also a wave file of format 0x50 or 0x55) goes to the MPEG
    // file source, a valid wave file to the wave file source; anything else
    // raises EMMAudioError "This is not a valid Audiofile". Main thread,
    // with the output closed or stopped.
    void SetFileName(const std::string& Value) override;
    // The name of the loaded file; empty without one. Main thread.
    std::string GetFileName() const override;
    // Forgets the file (Duration 0). Main thread, output closed or stopped.
    virtual void Close();
    // Length of the loaded file in ms; 0 without one. Any thread.
    int64_t Duration() const { return FDuration.load(); }
    // ftMpeg while the MPEG file source holds a stream. Any thread.
    TMMAudioFileType FileType() const { return FFileType.load(); }
    void SetFileType(TMMAudioFileType) {} // read only

    // -- the position, in ms from the start of the file --

    // While playing: where the data delivered so far has reached (any thread,
    // never waits). Otherwise the source's position: for MPEG audio the
    // frame position times the frame time, for a wave file the wave's
    // position (-1 without a file).
    int64_t Position() const;
    // At most Duration (no lower bound). While playing the delivery goes on
    // from there with a fresh envelope; pause the output first. A position
    // set while the chain is open but not playing is where the next start
    // begins. MPEG audio is positioned to the sample: the frame before it,
    // then the samples up to it are dropped. Main thread.
    void SetPosition(int64_t Ms);

    // -- the envelope --

    // 0 ... 32768, 16384 leaves the level unchanged. Main thread.
    int32_t Volume() const { return FVolume.load(); }
    void SetVolume(int32_t Value);
    // -32768 (left only) ... 32768 (right only). Main thread.
    int32_t Panning() const { return FPanning.load(); }
    void SetPanning(int32_t Value);
    // A fade-in and a fade-out at the end of the file, in ms; takes effect
    // with the next UpdateEnvelope (or start). Main thread.
    virtual void SetFades(int64_t FadeIn, int64_t FadeOut);
    // Rebuilds the envelope from the current position. Main thread or the
    // loading context.
    virtual void UpdateEnvelope();
    // While playing: fades out over Length ms from the current position and
    // then ends the data (no loop). Main thread.
    virtual void FadeOut(int64_t Length);

    // -- properties --

    bool Enabled() const { return FEnabled; }
    // Given to both file sources (disabled sources deliver silence).
    void SetEnabled(bool Value);
    int32_t MpegTrailingHeader() const { return FMpegFile->TrailingHeader(); }
    void SetMpegTrailingHeader(int32_t Value) { FMpegFile->SetTrailingHeader(Value); }

    // Raised (with this component) when either file source reports a change.
    // The thread that changed the file.
    TNotifyEvent OnChange;

    // -- the inner components, for inspection --

    TMMWaveFile* WaveFile() const { return FWaveFile.get(); }
    TMMMPEGFile* MpegFile() const { return FMpegFile.get(); }
    TMMPCMConverter* Converter() const { return FConverter.get(); }

    // -- the chain's notifications and the pull --

    void Opened() override;
    void Closed() override;
    void Started() override;
    void Stopped() override;
    void Reset() override;
    // Fills the buffer from the inner chain and applies the envelope; at the
    // end of the data loops back to 0 in the same call (the buffer then
    // carries LoopWrapped) or, after the last data, delivers the four bytes
    // of silence of the tail in a buffer of their own. Loading context.
    void BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) override;

protected:
    void Change();

private:
    bool BothEmpty() const;
    // The fill byte of silence in the delivered format.
    uint8_t Silence() const;
    // Positions the file source (not the delivery) at Ms; main thread or,
    // looping, the loading context.
    void SeekSource(int64_t Ms);
    // The source's own position in ms.
    int64_t SourcePosition() const;
    // The following run with FLock held.
    void RebuildEnvelope();
    void RestoreFadeOut();
    // Delivery begins (again) at Ms: counters, converter, envelope.
    void BeginDelivery(int64_t Ms);
    // The delivered position in ms, also published to FPlayed.
    int64_t DeliveredPosition();
    // The inner load into Header, with the dropping of samples before an
    // exact MPEG position and the envelope applied. The bytes delivered.
    int32_t LoadFromSource(TMMBufferHeader* Header, bool& MoreBuffers);
    // Bytes of the delivered format for Ms, in whole blocks, in 64 bits.
    int64_t MsToBytes(int64_t Ms) const;

    std::unique_ptr<TMMPCMConverter> FConverter; // owned; main thread, used by loads
    std::unique_ptr<TMMWaveFile> FWaveFile;      // owned; main thread, used by loads
    std::unique_ptr<TMMMPEGFile> FMpegFile;      // owned; main thread, used by loads
    std::string FFileName;                       // main thread
    bool FEnabled = true;                        // main thread

    // FLock guards what the comments name; the atomics are read without it.
    mutable std::mutex FLock;
    bool FFinished = false;                         // FLock
    bool FTailWritten = false;                      // FLock
    int64_t FDelivered = 0;                         // FLock: bytes since the delivery began
    bool FDeliveredAny = false;                     // FLock: data delivered since the start
    TMMFadeList FFades;                             // FLock
    std::atomic<bool> FAudioStarted{false};         // main thread writes (under FLock)
    std::atomic<bool> FAudioOpened{false};          // main thread writes (under FLock)
    int64_t FStartPosition = 0;                     // FLock: ms where the delivery began
    std::atomic<int64_t> FPlayed{0};                // FLock writes: the delivered position in ms
    std::atomic<int64_t> FDuration{0};              // main thread writes
    int64_t FFadeIn = 0;                            // FLock
    int64_t FFadeOut = 0;                           // FLock
    int64_t FFadeOutStart = INT32_MAX;              // FLock
    int64_t FSavedFadeOutStart = 0;                 // FLock
    int64_t FSavedFadeOut = 0;                      // FLock
    std::atomic<int32_t> FVolume{kUnchangedVolume}; // main thread writes
    std::atomic<int32_t> FPanning{0};               // main thread writes
    bool FFadingOut = false;                        // FLock
    bool FEarlyEnd = false;                         // FLock
    int64_t FStartBytes = 0; // FLock: stream byte position where the delivery began
    int64_t FSkipBytes = 0;  // FLock: bytes still to drop before an exact MPEG position
    // A position set while open and not playing: where the next start begins.
    std::optional<int64_t> FPendingPosition;         // main thread
    std::atomic<TMMAudioFileType> FFileType{ftWave}; // main thread writes
};

// The published audio file source: OnChange, Output, FileName, Enabled,
// MpegTrailingHeader, FileType, Volume, Panning, Name and Tag. There is no
// published Input: the converter is linked to it from inside.
class TMMAudioFile : public TMMCustomAudioFile {
public:
    TMMAudioFile() = default;
    bool PublishesProperty(std::string_view PropName) const override {
        return PropName == "Output";
    }
};
