// The setting of the waveform output service: the backend and the devices
// that SONIVUE_AUDIO names, and the fault switches of SONIVUE_AUDIO_FAULT,
// applied by a sink wrapped around the backend's.

#include "platform/WaveOutSetup.h"

#include <charconv>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string_view>

namespace platform {

namespace waveout {

namespace {

constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

// --- the fault switches ---

struct Faults {
    bool failOpen = false;
    uint64_t writeLimit = kNoLimit; // accepted writes before writes fail
    uint64_t doneLimit = kNoLimit;  // done reports before buffers are swallowed
    uint64_t lostAfter = kNoLimit;  // done reports before the device fails
    bool holdToPause = false;

    bool sinkFaults() const {
        return writeLimit != kNoLimit || doneLimit != kNoLimit || lostAfter != kNoLimit;
    }
};

bool ParseCount(std::string_view text, uint64_t* value) {
    if (text.empty())
        return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return ec == std::errc() && end == text.data() + text.size();
}

bool ParseFaults(std::string_view text, Faults* faults) {
    while (!text.empty()) {
        const size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        const size_t colon = item.find(':');
        const std::string_view key = item.substr(0, colon);
        const std::string_view arg =
            colon == std::string_view::npos ? std::string_view() : item.substr(colon + 1);
        const bool hasArg = colon != std::string_view::npos;
        if (item.empty())
            continue;
        if (key == "open" && !hasArg)
            faults->failOpen = true;
        else if (key == "nopause" && !hasArg)
            faults->holdToPause = true;
        else if (key == "write" && ParseCount(arg, &faults->writeLimit))
            continue;
        else if (key == "done" && ParseCount(arg, &faults->doneLimit))
            continue;
        else if (key == "lost" && ParseCount(arg, &faults->lostAfter))
            continue;
        else
            return false;
    }
    return true;
}

// A backend's sink with the switches "write", "done" and "lost" applied.
// Like every sink it is called from the device's service thread, except
// admit() (see Sink).
class FaultSink final : public Sink {
public:
    FaultSink(std::unique_ptr<Sink> inner, const Faults& faults)
        : inner_(std::move(inner)), writeLimit_(faults.writeLimit), doneLimit_(faults.doneLimit),
          lostAfter_(faults.lostAfter) {}

    WaveResult admit() override {
        if (writes_ >= writeLimit_)
            return WAVE_ERR_FAILED;
        ++writes_;
        return inner_->admit();
    }
    bool reportDone() override {
        if (reported_ >= doneLimit_ || !inner_->reportDone())
            return false; // a driver that lost it
        ++reported_;
        return true;
    }
    WaveResult write(const char* data, size_t len, size_t* taken) override {
        if (reported_ >= lostAfter_)
            return WAVE_ERR_DEVICELOST; // as if disconnected
        return inner_->write(data, len, taken);
    }
    void idle() override { inner_->idle(); }
    WaveResult pause() override { return inner_->pause(); }
    WaveResult resume() override { return inner_->resume(); }
    WaveResult reset() override { return inner_->reset(); }
    uint64_t position() override { return inner_->position(); }
    WaveResult wait(int wakeFd, size_t pending, int dueMs) override {
        return inner_->wait(wakeFd, pending, dueMs);
    }
    WaveResult finish() override { return inner_->finish(); }
    uint32_t underruns() const override { return inner_->underruns(); }
    bool wakeForWrites() const override { return inner_->wakeForWrites(); }
    bool unpaced() const override { return inner_->unpaced(); }

private:
    const std::unique_ptr<Sink> inner_;
    const uint64_t writeLimit_, doneLimit_, lostAfter_;
    uint64_t writes_ = 0;   // accepted writes; under the device's lock (admit)
    uint64_t reported_ = 0; // done reports let through
};

// --- the output SONIVUE_AUDIO names ---

std::string SettingNow() {
    const char* value = std::getenv("SONIVUE_AUDIO");
    return value && *value ? value : "default";
}

Output MakeOutput(const std::string& setting) {
    Output out;
    auto rest = [&](std::string_view prefix) { return setting.substr(prefix.size()); };
    if (setting == "default")
        out.backend = MakeAlsaBackend("");
    else if (setting.starts_with("alsa:") && setting.size() > 5)
        out.backend = MakeAlsaBackend(rest("alsa:"));
    else if (setting == "null")
        out.backend = MakeNullBackend();
    else if (setting.starts_with("capture:") && setting.size() > 8)
        out.backend = MakeCaptureBackend(rest("capture:"));
    else
        out.error = "SONIVUE_AUDIO=\"" + setting +
                    "\" names no audio output; use default, alsa:NAME, null or capture:PATH";
    return out;
}

} // namespace

// Backends keep no changing state, so they are called outside the lock.
Output CurrentOutput(bool relist) {
    static std::mutex m;
    static auto* current = new Output;      // guarded by m; kept to the end of the process
    static auto* setting = new std::string; // guarded by m
    static bool listed = false;             // guarded by m

    const std::string now = SettingNow();
    std::shared_ptr<Backend> backend;
    {
        std::lock_guard lock(m);
        if (*setting != now) {
            *current = MakeOutput(now);
            *setting = now;
            listed = false;
        }
        if ((listed && !relist) || !current->backend)
            return *current;
        backend = current->backend;
    }
    std::vector<DeviceEntry> devices = backend->devices();
    std::lock_guard lock(m);
    if (current->backend == backend) {
        current->devices = devices;
        listed = true;
    }
    Output out;
    out.backend = backend;
    out.devices = std::move(devices);
    return out;
}

WaveResult FindDevice(int deviceId, Output* out, const DeviceEntry** entry, bool relist) {
    *out = CurrentOutput(relist);
    if (!out->backend)
        return WAVE_ERR_CONFIG;
    if (deviceId == WAVE_MAPPER)
        deviceId = 0;
    if (deviceId < 0 || static_cast<size_t>(deviceId) >= out->devices.size())
        return WAVE_ERR_BADDEVICEID;
    *entry = &out->devices[static_cast<size_t>(deviceId)];
    return WAVE_OK;
}

WaveResult OpenSink(Backend& backend, const DeviceEntry& device, const TWaveFormatEx& format,
                    std::unique_ptr<Sink>* sink) {
    Faults faults;
    const char* faultText = std::getenv("SONIVUE_AUDIO_FAULT");
    if (faultText && !ParseFaults(faultText, &faults))
        return WAVE_ERR_CONFIG;
    if (faults.failOpen)
        return WAVE_ERR_FAILED;
    SinkOptions options;
    options.holdToPause = faults.holdToPause;
    if (WaveResult r = backend.open(device, format, options, sink); r != WAVE_OK)
        return r;
    if (faults.sinkFaults())
        *sink = std::make_unique<FaultSink>(std::move(*sink), faults);
    return WAVE_OK;
}

} // namespace waveout

std::string WaveOutSetupError() {
    return waveout::CurrentOutput(false).error;
}

} // namespace platform
