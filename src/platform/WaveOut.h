#pragma once
// The waveform output service: plays buffers of PCM data on an audio device.
//
// The calls keep the names of the classic waveform-output family
// (waveOutOpen, waveOutWrite, waveOutReset, ...) as free functions of
// namespace platform, with native widths and our own result codes.
//
// Devices. The list of output devices depends on the environment variable
// SONIVUE_AUDIO, read again by every waveOutGetNumDevs (and by the first call
// of any other kind):
//   unset or "default"  ALSA: the default PCM when it can be opened, then each
//                       sound card ("sysdefault:N"); names come from ALSA.
//                       No card and no default PCM: no device.
//   "alsa:NAME"         ALSA: the PCM NAME is the only device.
//   "null"              one device, "Null output", that plays nothing at the
//                       format's rate by a monotonic clock.
//   "capture:PATH"      one device that takes each buffer at once and appends
//                       it to a WAV file at PATH in the opened format (the file
//                       is made anew by each open and completed by the close).
//                       The file is written beside PATH and renamed over it by
//                       the close, so that a file at PATH is replaced whole
//                       or, when the capture fails, not at all. The open
//                       refuses (WAVE_ERR_SAMEFILE) a PATH that names, links
//                       followed, a file this process holds open: the
//                       recording that plays is held open from before the
//                       open of the device to after its close.
//                       While buffers keep coming it takes them in batches
//                       (three quarters of the prepared buffers, 64 KiB, or
//                       what came in 2 ms), not one wake-up per buffer.
// Any other value gives no device; waveOutOpen then answers WAVE_ERR_CONFIG
// and WaveOutSetupError() says what is wrong. Device numbers count from 0;
// WAVE_MAPPER (-1) is the first device.
//
// Buffers. A buffer is a TWaveHdr (abi/WaveTypes.h) with its data. It is
// prepared once (waveOutPrepareHeader), written (waveOutWrite), and belongs to
// the device from the write until the device reports it done: the device
// sets WHDR_DONE in dwFlags and then reports MM_WOM_DONE. Buffers are done in
// the order they were written, and every written buffer is reported done
// exactly once: when played, when dropped by waveOutReset, when the device
// fails, or when the device is closed. A buffer is played when the device's
// position (waveOutGetPosition) has passed its last frame: for ALSA when
// ALSA has taken all its frames and no longer holds them (so the end of a
// play is heard before the last buffer comes back), for the null device when
// its clock has passed its end, for capture when it is in the file.
// While a buffer belongs to the device, its dwFlags may be read only through
// WaveHeaderFlags(), and no other field may change.
//
// Reports. The device reports through the callback function given to
// waveOutOpen, always from the device's own service thread (one for each open
// device, never the caller's): MM_WOM_OPEN once the device runs (possibly
// before waveOutOpen has returned), MM_WOM_DONE for each buffer,
// MM_WOM_ERROR when the device has failed, MM_WOM_CLOSE last, before
// waveOutClose returns. The callback must return quickly and must not wait
// for a thread that may be calling this service for the same device. From
// inside the callback it may call waveOutWrite, waveOutPause, waveOutRestart,
// waveOutReset, waveOutGetPosition and the header calls for its own device
// (they run at once there, and waveOutReset's done reports arrive nested in
// the calling report); waveOutOpen and waveOutClose are not allowed there.
//
// Threads. Every call may come from any thread; calls on one open device may
// come from several threads at once, except that waveOutClose must not race
// with other calls on the same handle (afterwards the handle is invalid and
// calls on it answer WAVE_ERR_INVALHANDLE). Pause, restart, reset and the
// position are carried out by the service thread; the call returns when it
// has been done. No call blocks on the device: a device that hangs or
// disappears fails (MM_WOM_ERROR, every queued buffer done) instead.
//
// A failed device: after MM_WOM_ERROR every waveOutWrite answers the error
// (WAVE_ERR_DEVICELOST, WAVE_ERR_FILE, ...); pause, restart, reset and the
// position still succeed (the position stays where it was) and
// waveOutClose closes it, so the failure is reported once, by the next write.
//
// Faults for tests, chosen by the environment variable SONIVUE_AUDIO_FAULT
// when a device is opened (items separated by commas; an unknown item makes
// waveOutOpen answer WAVE_ERR_CONFIG):
//   "open"      waveOutOpen (not a format query) fails with WAVE_ERR_FAILED.
//   "write:N"   after N accepted writes, every waveOutWrite fails with
//               WAVE_ERR_FAILED (the buffer stays the caller's).
//   "done:N"    after N done reports the device reports no buffer done any
//               more: buffers are taken but neither marked nor reported, also
//               by reset and close (a driver that lost them).
//   "lost:N"    after N done reports the device fails as if disconnected.
//   "nopause"   ALSA: pause by holding the writes even where the PCM can pause.

#include "abi/WaveTypes.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// Result of a call; WAVE_OK is success, every other value a failure with a
// text (waveOutGetErrorText).
enum WaveResult : unsigned {
    WAVE_OK = 0,
    WAVE_ERR_FAILED,       // the device reported an error
    WAVE_ERR_BADDEVICEID,  // no device with that number
    WAVE_ERR_NODEVICE,     // the device cannot be found
    WAVE_ERR_ALLOCATED,    // the device is in use
    WAVE_ERR_INVALHANDLE,  // not the handle of an open device
    WAVE_ERR_NOMEM,        // out of memory or threads
    WAVE_ERR_INVALPARAM,   // a missing or malformed argument
    WAVE_ERR_BADFORMAT,    // the device cannot play this format
    WAVE_ERR_STILLPLAYING, // buffers are still queued
    WAVE_ERR_UNPREPARED,   // the header was not prepared
    WAVE_ERR_DEVICELOST,   // the device failed, hung or disappeared
    WAVE_ERR_FILE,         // the capture file cannot be written
    WAVE_ERR_CONFIG,       // SONIVUE_AUDIO or SONIVUE_AUDIO_FAULT is not understood
    WAVE_ERR_INCALLBACK,   // the call is not allowed inside the device's callback
    WAVE_ERR_NOTOPENED,    // the device could not be opened (a sound server that does not answer)
    WAVE_ERR_SAMEFILE,     // the capture file is a file being played
};

// Device reports, the `message` of the callback. MM_WOM_ERROR is our own: it
// comes once when a device fails, with the result code as param1, before
// the done reports of the buffers the failure returns.
inline constexpr unsigned MM_WOM_OPEN = 955;
inline constexpr unsigned MM_WOM_CLOSE = 956;
inline constexpr unsigned MM_WOM_DONE = 957;
inline constexpr unsigned MM_WOM_ERROR = 1000;

struct WaveOutDevice; // an open device, owned by the service
using HWAVEOUT = WaveOutDevice*;

// The driver callback function. `device` is the reporting device, `instance`
// the value given to waveOutOpen. MM_WOM_DONE: param1 is the TWaveHdr*.
// MM_WOM_ERROR: param1 is the WaveResult. Otherwise both are 0.
using WaveOutProc = void (*)(HWAVEOUT device, unsigned message, uintptr_t instance,
                             uintptr_t param1, uintptr_t param2);

// Device numbers.
inline constexpr int WAVE_MAPPER = -1;

// Flags of waveOutOpen.
inline constexpr unsigned CALLBACK_FUNCTION = 0x0; // report to the callback (the only way)
inline constexpr unsigned WAVE_FORMAT_QUERY = 0x1; // only ask whether the format can be played

// What a device can do.
struct WaveOutCaps {
    std::string productName; // UTF-8
    uint32_t formats = 0;    // the format mask: bits of WaveFormatMaskBit
    uint16_t channels = 0;   // most channels the device plays
};

// The capability bit of the format mask for linear PCM of 1 or 2 channels and
// 8 or 16 bits at a rate of 8000 to 48000 samples per second, by the rate
// ranges 8000-11025 (bits 0x1 mono 8, 0x2 stereo 8, 0x4 mono 16, 0x8 stereo
// 16), 11026-22050 (0x10 ... 0x80) and 22051-48000 (0x100 ... 0x800); 0 for
// any other format (which the mask does not describe).
uint32_t WaveFormatMaskBit(uint32_t samplesPerSec, uint16_t channels, uint16_t bitsPerSample);

// Units of a position.
enum WaveTimeType : unsigned { TIME_SAMPLES = 2, TIME_BYTES = 4 };

struct WaveTime {
    WaveTimeType type = TIME_SAMPLES; // asked for; the answer says what it gives
    uint64_t value = 0;
};

// Counters of an open device, for tests and diagnostics.
struct WaveOutStats {
    uint64_t bytesTaken = 0;      // bytes the device has taken from buffers since the open
    uint64_t buffersDone = 0;     // done reports since the open
    uint32_t underruns = 0;       // times the device ran dry while data was due (recovered)
    WaveResult failure = WAVE_OK; // why the device failed, if it did
};

// The number of output devices; enumerates them again (so does every
// waveOutOpen: a sound server started since is found).
unsigned waveOutGetNumDevs();

// Capabilities of device `deviceId`. The format mask comes from probing the
// device (an ALSA device that is busy now may answer 0).
WaveResult waveOutGetDevCaps(int deviceId, WaveOutCaps* caps);

// Opens device `deviceId` to play `format` (linear PCM of 8, 16, 24 or 32 bits
// or 32-bit float, 1 to 32 channels, 1000 to 768000 samples per second, with
// nBlockAlign = channels * bits / 8; anything else is WAVE_ERR_BADFORMAT).
// With WAVE_FORMAT_QUERY only the answer is given: `device` may be null and
// nothing is opened. Otherwise *device is the new handle, and the device
// reports to `callback` (which may be null) with `instance`. The device
// starts running, not paused.
WaveResult waveOutOpen(HWAVEOUT* device, int deviceId, const TWaveFormatEx* format,
                       WaveOutProc callback, uintptr_t instance, unsigned flags);

// Closes the device: WAVE_ERR_STILLPLAYING while buffers are queued
// (waveOutReset first). Otherwise the device is closed when the call returns,
// MM_WOM_CLOSE has been reported, and a capture file is complete; a result of
// WAVE_ERR_FILE then says the file could not be completed.
WaveResult waveOutClose(HWAVEOUT device);

// Marks a header prepared (WHDR_PREPARED). `headerSize` is sizeof(TWaveHdr)
// or more; lpData must not be null unless dwBufferLength is 0.
WaveResult waveOutPrepareHeader(HWAVEOUT device, TWaveHdr* header, size_t headerSize);
// Clears WHDR_PREPARED; WAVE_ERR_STILLPLAYING while the header is queued.
WaveResult waveOutUnprepareHeader(HWAVEOUT device, TWaveHdr* header, size_t headerSize);

// Queues dwBufferLength bytes of lpData to be played after what is queued.
// The header must be prepared (WAVE_ERR_UNPREPARED) and not queued already
// (WAVE_ERR_STILLPLAYING); WHDR_DONE is cleared. A length that is not a whole
// number of frames is played on with the next buffer's bytes.
WaveResult waveOutWrite(HWAVEOUT device, TWaveHdr* header, size_t headerSize);

// Pauses playing at once; written buffers wait. Pausing a paused device does nothing.
WaveResult waveOutPause(HWAVEOUT device);
// Resumes a paused device; on a playing device it does nothing.
WaveResult waveOutRestart(HWAVEOUT device);
// Drops everything queued: when it returns, every buffer written before has
// WHDR_DONE and has been reported done, in order, and the position is 0
// again. A paused device stays paused.
WaveResult waveOutReset(HWAVEOUT device);

// Position since the open or the last reset: frames (TIME_SAMPLES) or bytes
// (TIME_BYTES; any other type is answered in bytes) that have been played.
// Played means: for ALSA, taken less what ALSA still holds (snd_pcm_delay;
// by the clock between two asks while ALSA holds plenty; silence that the
// backend adds behind the last data so that a sound server plays it out is
// not counted);
// for the null device, consumed by its clock; for capture, written.
WaveResult waveOutGetPosition(HWAVEOUT device, WaveTime* time);

WaveResult waveOutGetStats(HWAVEOUT device, WaveOutStats* stats);

// The text of a result code (a sentence without a final period). Unknown
// codes: WAVE_ERR_INVALPARAM and `text` unchanged. The text of
// WAVE_ERR_NOTOPENED ends with the audio library's own words for the last
// open of this thread that failed so.
WaveResult waveOutGetErrorText(WaveResult code, std::string* text);

// The flags of a header, safe to read while the device owns it.
uint32_t WaveHeaderFlags(const TWaveHdr* header);

// What is wrong with SONIVUE_AUDIO, or empty when it names a known output.
std::string WaveOutSetupError();

// Replaces the clock of null devices opened from now on: nanoseconds of a
// monotonic clock (nullptr: the system's steady clock). Meant for tests: a
// null device then looks at the clock every millisecond, so a test moves
// time by changing what the function returns (from any thread).
void SetNullOutputClock(std::function<std::chrono::nanoseconds()> now);

} // namespace platform
