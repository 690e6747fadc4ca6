#pragma once
// The converter components of the chain.
//
// TMMACMConverter sits between a source and its consumer. When the format
// its Input announces differs from the destination format it is to deliver,
// and the conversion engine (MMACMSup.h) finds a path, it announces the
// destination format and converts every buffer; otherwise it announces the
// source format and buffers pass through unchanged. The conversion is made
// when the chain opens and freed when it closes; a format change meanwhile
// changes what is announced, not the open conversion.
//
// TMMPCMConverter always aims at PCM. By default (AutoConvert) it takes the
// PCM form the source converts to most directly: PCM of 8 or 16 bits with
// one or two channels passes untouched, everything else becomes 16-bit PCM
// with at most two channels at the source's rate.
//
// Pulling (BufferLoad) fills the caller's buffer completely from as many
// source chunks as it takes, keeps surplus converted output for the next
// pull, stops at a loop wrap of the source (the buffer that takes the last
// output of the pass carries the wrap), and after the source's last chunk
// of a pass (its end or its wrap) flushes the codecs until they give nothing
// more, which also starts them afresh: the next pass decodes as if from the
// start. Reset (a new position) starts them afresh too. Converted data of
// a wave file whose fact chunk counts fewer frames than its last block
// decodes to ends at the fact count: the frames behind it are padding.
//
// Threads. Formats, properties and the chain notifications are handled in
// the main thread; BufferLoad and BufferReady run in the thread that moves
// buffers. The component takes no lock: the chain keeps loads apart from
// main-thread changes (its consumer serialises loads; the output is paused
// or stopped before anything is changed).

#include "audio/chain/MMDSPObj.h"
#include "audio/mpeg/MMACMSup.h"
#include "audio/wave/MMWave.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

class EMMConverterError : public std::exception {
public:
    explicit EMMConverterError(std::string Msg) : FMessage(std::move(Msg)) {}
    const char* what() const noexcept override { return FMessage.c_str(); }

private:
    std::string FMessage;
};

class TMMACMConverter : public TMMDSPComponent {
public:
    // Source bytes per conversion call (cut down to whole source blocks).
    static constexpr int32_t kChunkSize = 8192;

    TMMACMConverter();
    ~TMMACMConverter() override;

    // -- chain operations --

    void Loaded() override;
    // The Input announces its format: kept as the source format.
    void SetWaveFormat(const TWaveFormatEx* Format) override;
    // Asks for a destination format. Ignored for none and while loading or
    // being destroyed.
    void ChangeWaveFormat(const TWaveFormatEx* Format) override;
    // Creates the conversion when the formats differ. Throws
    // EMMConverterError "Unable to convert to destination format" when they
    // differ and no conversion can be made.
    void Opened() override;
    void Closed() override;
    void Started() override;
    void Stopped() override;
    // Drops converted data not yet delivered; the source's data starts anew.
    void Reset() override;
    // The push path: converts a buffer and hands the output on in buffers of
    // BufferSize bytes.
    void BufferReady(PWaveHdr lpWaveHdr) override;
    // The pull path. Throws EMMConverterError "Unable to convert to
    // destination format" when data that should convert does not.
    void BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) override;

    bool PublishesProperty(std::string_view PropName) const override {
        return PropName == "Input" || PropName == "Output";
    }

    // The destination aimed at, from the requested format (main thread).
    virtual void UpdateDestFormat();

    // -- properties --

    TMMConvertQuality Quality() const { return FQuality; }
    void SetQuality(TMMConvertQuality Value);

    // -- state, for the chain and its tests --

    const TWaveFormatEx* SourceFormat() const { return FSourceFormat.get(); }
    const TWaveFormatEx* RequestedFormat() const { return FRequestedFormat.get(); }
    const TWaveFormatEx* DestFormat() const { return FDestFormat.get(); }
    bool FormatsDiffer() const { return FFormatsDiffer; }
    bool CanConvert() const { return FCanConvert; }
    // The open conversion, or none (formats equal, or not opened).
    const TACMConversion* Conversion() const { return FConversion.get(); }

protected:
    void OpenConversion();
    void CloseConversion();
    void StartConversion();
    void StopConversion();
    // After any format change: decides whether buffers convert or pass, and
    // announces the format delivered.
    void UpdateConversion();

    TWaveFormatPtr FSourceFormat;    // main thread
    TWaveFormatPtr FRequestedFormat; // main thread
    TWaveFormatPtr FDestFormat;      // main thread

private:
    bool Converting() const;
    // The pass of the source's data begins: whether its end is counted by a
    // fact chunk.
    void BeginPass();
    // Applies the fact count to the output the last conversion gave; LastOfPass
    // when the source's data ends (or wraps) with this conversion.
    void LimitOutput(bool LastOfPass);
    void PullChunk(TMMBufferHeader* Caller, int32_t& Got);

    std::atomic<bool> FConvOpened{false};  // main thread writes; loads read
    std::atomic<bool> FConvStarted{false}; // main thread writes; loads read
    int32_t FChunkSize = 0;                // main thread, fixed while opened
    int64_t FSourceRate = 0;               // of the open conversion; main thread
    int64_t FDestRate = 0;                 // of the open conversion; main thread
    int32_t FDestAlign = 1;                // of the open conversion; main thread
    bool FFormatsDiffer = false;           // main thread
    std::atomic<bool> FCanConvert{false};  // main thread; loads clear it on a failure
    TACMConversionPtr FConversion;         // created and freed in the main thread; loads use it
    bool FInputMore = false;               // loads
    bool FInputExhausted = false;          // loads; cleared by Started and Reset
    // How the pass of the source's data stands: going on; its input ended
    // (peEnd) or went back to its start (peWrap) and the codecs are being
    // flushed; or over, flushed (peDone). The caller learns of a wrap with
    // the buffer that takes the last output of the pass. Loads; cleared by
    // Started and Reset.
    enum TPassEnd { peNone, peEnd, peWrap, peDone } FPassEnd = peNone;
    TMMConvertQuality FQuality = cqLow; // main thread
    TMMBufferHeader FPrivate{};         // loads
    // The fact count of the pass, in destination frames (-1: none), and the
    // frames delivered in this pass. Loads; set by Started and Reset.
    int64_t FPassLimit = -1;
    int64_t FPassFrames = 0;
};

enum TMMBits : int32_t { b8Bit = 0, b16Bit = 1 };

enum TMMRequiredParam : uint32_t {
    rpBits = 1u << 0,
    rpChannels = 1u << 1,
    rpSampleRate = 1u << 2,
};
using TMMRequiredParams = uint32_t; // a set of TMMRequiredParam

class TMMPCMConverter : public TMMACMConverter {
public:
    static constexpr int32_t kMinSampleRate = 8000;
    static constexpr int32_t kMaxSampleRate = 88200;

    TMMPCMConverter() = default;

    // Only PCM destinations (IsValidPCMFormat) are accepted, else
    // EMMConverterError "Invalid WaveFormat"; any format while designing.
    void ChangeWaveFormat(const TWaveFormatEx* Format) override;
    // AutoConvert: the source's most direct PCM form. Otherwise that form
    // with the Required members taken from BitLength, Mode and SampleRate.
    // Without a source: the PCM format the properties give.
    void UpdateDestFormat() override;

    // -- properties; writing the current value does nothing --

    bool AutoConvert() const { return FAutoConvert; }
    void SetAutoConvert(bool Value);
    int32_t SampleRate() const { return FSampleRate; }
    // Clamped to 8000 ... 88200.
    void SetSampleRate(int32_t Value);
    TMMBits BitLength() const { return FBitLength; }
    // Values other than b8Bit and b16Bit are ignored.
    void SetBitLength(TMMBits Value);
    TMMMode Mode() const { return FMode; }
    // Values other than mMono and mStereo are ignored.
    void SetMode(TMMMode Value);
    TMMRequiredParams Required() const { return FRequired; }
    void SetRequired(TMMRequiredParams Value);

protected:
    // After a property write: with AutoConvert the new destination is asked
    // for at once; without, it is used from the next source format on.
    void RecomputeDestFormat();

private:
    bool FAutoConvert = true;                                         // main thread
    TMMBits FBitLength = b8Bit;                                       // main thread
    TMMMode FMode = mMono;                                            // main thread
    int32_t FSampleRate = 11025;                                      // main thread
    TMMRequiredParams FRequired = rpBits | rpChannels | rpSampleRate; // main thread
};

// The playing chain of a wave file: File -> a new PCM converter with its
// default settings -> Sink, so that a wave file of any format the codec
// manager decodes reaches Sink as PCM (PCM of 8 or 16 bits, mono or stereo,
// passes untouched). Sink must publish an Input. The caller keeps the
// converter while the chain is used; destroying it unlinks it from both.
// Main thread, with the chain closed.
std::unique_ptr<TMMPCMConverter> BuildWaveChain(TMMWaveFile& File, TMMDSPComponent& Sink);
