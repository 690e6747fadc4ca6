#pragma once
// The wave format record and its arithmetic: the time formats of the chain's
// interfaces, copies of a record, and the conversions between bytes, samples
// (frames) and milliseconds. No file access: the chain base and every
// component use it; the wave files (audio/wave/MMWaveIO.h) build on it.
//
// Free functions without state. The conversions round as documented beside
// each; a zero rate or block alignment, a rate beyond the signed 32-bit
// range, or a result that does not fit its type throws EMMArithmeticError.
// The conversions need a format: their callers test for one first.
//
// Thread: pure functions, callable from any thread.

#include "abi/WaveTypes.h"
#include "audio/chain/MMUtils.h"

#include <cstdint>
#include <memory>
#include <string>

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

// Byte, sample and millisecond counts are 64-bit: a wave file holds up to
// 4 GiB of data, an RF64 file more. Each rounds as MulDivRound64 does.
// MulDivRound64(bytes, rate, avg)
int64_t WaveBytesToSamples(const TWaveFormatEx* Format, int64_t Bytes);
// MulDivRound64(bytes, 1000, avg)
int64_t WaveBytesToMs(const TWaveFormatEx* Format, int64_t Bytes);
// MulDivRound64(samples, avg, rate), rounded up to a whole block
int64_t WaveSamplesToBytes(const TWaveFormatEx* Format, int64_t Samples);
// MulDivRound64(samples, 1000, rate)
int64_t WaveSamplesToMs(const TWaveFormatEx* Format, int64_t Samples);
// MulDivRound64(ms, rate, 1000)
int64_t WaveMsToSamples(const TWaveFormatEx* Format, int64_t Ms);
// MulDivRound64(ms, avg, 1000), rounded up to a whole block
int64_t WaveMsToBytes(const TWaveFormatEx* Format, int64_t Ms);
// MulDiv64(samples, 1000, rate)
int64_t WaveSamplesToMs64(const TWaveFormatEx* Format, int64_t Samples);
// MulDiv64(samples, avg, rate), rounded up to a whole block
int64_t WaveSamplesToBytes64(const TWaveFormatEx* Format, int64_t Samples);

// The display text of the format tag ("PCM", "MPEG Layer-3"), "Unknown"
// without a record or for a tag not in the table.
std::string WaveFormatTagName(const TWaveFormatEx* Format);
