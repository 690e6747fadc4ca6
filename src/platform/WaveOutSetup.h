#pragma once
// Inside the waveform output service: the output that SONIVUE_AUDIO names,
// and the fault switches of SONIVUE_AUDIO_FAULT (platform/WaveOut.h says
// what each means). Only WaveOut*.cpp include this.
//
// Every function may be called from any thread.

#include "platform/WaveOutBackend.h"

#include <memory>
#include <string>
#include <vector>

namespace platform::waveout {

struct Output {
    std::shared_ptr<Backend> backend; // null when the setting is not understood
    std::vector<DeviceEntry> devices;
    std::string error; // what is wrong with the setting, or empty
};

// The output for the setting now. The device list is made the first time
// (and after the setting changed), and again when `relist`.
Output CurrentOutput(bool relist);

// The output now and the entry of device `deviceId` in it (WAVE_MAPPER is
// device 0), with the device list made again when `relist`:
// WAVE_ERR_CONFIG when the setting is not understood, WAVE_ERR_BADDEVICEID
// when there is no such device.
WaveResult FindDevice(int deviceId, Output* out, const DeviceEntry** entry, bool relist = false);

// Opens `device` for `format` (already checked by IsPlayableFormat) with
// the fault switches set now: WAVE_ERR_CONFIG when they are not understood,
// WAVE_ERR_FAILED for "open", else the backend's answer. With "write",
// "done" or "lost" set, *sink is the backend's sink wrapped in one that
// applies them, so the service itself never looks at a switch.
WaveResult OpenSink(Backend& backend, const DeviceEntry& device, const TWaveFormatEx& format,
                    std::unique_ptr<Sink>* sink);

} // namespace platform::waveout
