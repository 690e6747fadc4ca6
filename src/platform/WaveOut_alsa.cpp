// The ALSA output (libasound2).
//
// Devices: the default PCM when it can be opened (on desktops it leads to
// PipeWire or PulseAudio), then each sound card's "sysdefault:N"; or, for
// alsa:NAME, the PCM NAME alone. Product names come from ALSA's device hints
// and card names.
//
// A PCM is opened non-blocking and the service thread waits in poll() on its
// descriptors together with the wake-up fd, so a command or a close always
// interrupts a wait. The PCM starts when its buffer is full, or with what it
// has when nothing more is queued. Underruns are recovered and counted; an
// error that recovery cannot mend, a disconnected PCM, or one that takes no
// data for several seconds, fails the device.

#include "platform/WaveOutBackend.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <poll.h>

namespace platform::waveout {

namespace {

using Clock = std::chrono::steady_clock;

struct PcmCloser {
    void operator()(snd_pcm_t* p) const { snd_pcm_close(p); }
};
using Pcm = std::unique_ptr<snd_pcm_t, PcmCloser>;

struct HwParamsFree {
    void operator()(snd_pcm_hw_params_t* p) const { snd_pcm_hw_params_free(p); }
};
using HwParams = std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree>;

struct SwParamsFree {
    void operator()(snd_pcm_sw_params_t* p) const { snd_pcm_sw_params_free(p); }
};
using SwParams = std::unique_ptr<snd_pcm_sw_params_t, SwParamsFree>;

// ALSA prints its own complaints to stderr; ours go through result codes.
void QuietHandler(const char*, int, const char*, int, const char*, ...) {}

void SilenceAlsa() {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(QuietHandler); });
}

WaveResult FromOpenError(int err) {
    switch (-err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return WAVE_ERR_NODEVICE;
    case EBUSY:
    case EAGAIN:
        return WAVE_ERR_ALLOCATED;
    case ENOMEM:
        return WAVE_ERR_NOMEM;
    default:
        return WAVE_ERR_FAILED;
    }
}

WaveResult OpenPcm(const std::string& name, Pcm* pcm) {
    SilenceAlsa();
    snd_pcm_t* p = nullptr;
    const int err = snd_pcm_open(&p, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err < 0)
        return FromOpenError(err);
    pcm->reset(p);
    return WAVE_OK;
}

snd_pcm_format_t AlsaFormat(const TWaveFormatEx& f) {
    if (f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT)
        return SND_PCM_FORMAT_FLOAT_LE;
    switch (f.wBitsPerSample) {
    case 8:
        return SND_PCM_FORMAT_U8;
    case 16:
        return SND_PCM_FORMAT_S16_LE;
    case 24:
        return SND_PCM_FORMAT_S24_3LE;
    default:
        return SND_PCM_FORMAT_S32_LE;
    }
}

HwParams NewHwParams() {
    snd_pcm_hw_params_t* p = nullptr;
    snd_pcm_hw_params_malloc(&p);
    return HwParams(p);
}

// Restricts `hw` to interleaved `format`; false when the PCM cannot play it.
bool ChooseFormat(snd_pcm_t* pcm, snd_pcm_hw_params_t* hw, const TWaveFormatEx& f) {
    return snd_pcm_hw_params_any(pcm, hw) >= 0 &&
           snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
           snd_pcm_hw_params_set_format(pcm, hw, AlsaFormat(f)) >= 0 &&
           snd_pcm_hw_params_set_channels(pcm, hw, f.nChannels) >= 0 &&
           snd_pcm_hw_params_set_rate(pcm, hw, f.nSamplesPerSec, 0) >= 0;
}

// The first line of ALSA's description of PCM `name`, or empty.
std::string HintDescription(const std::string& name) {
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints)
        return {};
    std::string description;
    for (void** h = hints; *h && description.empty(); ++h) {
        char* n = snd_device_name_get_hint(*h, "NAME");
        if (n && name == n) {
            if (char* d = snd_device_name_get_hint(*h, "DESC")) {
                description = d;
                description = description.substr(0, description.find('\n'));
                free(d);
            }
        }
        free(n);
    }
    snd_device_name_free_hint(hints);
    return description;
}

struct Setup {
    snd_pcm_uframes_t bufferFrames = 0;
    snd_pcm_uframes_t periodFrames = 0;
    bool canPause = false;
};

// Sets the PCM up for `f`: about 200 ms of buffer in periods of 50 ms,
// starting when the buffer is full.
WaveResult Configure(snd_pcm_t* pcm, const TWaveFormatEx& f, Setup* setup) {
    HwParams hw = NewHwParams();
    if (!hw)
        return WAVE_ERR_NOMEM;
    if (!ChooseFormat(pcm, hw.get(), f))
        return WAVE_ERR_BADFORMAT;
    unsigned bufferUs = 200000, periodUs = 50000;
    snd_pcm_hw_params_set_buffer_time_near(pcm, hw.get(), &bufferUs, nullptr);
    snd_pcm_hw_params_set_period_time_near(pcm, hw.get(), &periodUs, nullptr);
    if (int err = snd_pcm_hw_params(pcm, hw.get()); err < 0)
        return err == -EINVAL ? WAVE_ERR_BADFORMAT : FromOpenError(err);
    snd_pcm_hw_params_get_buffer_size(hw.get(), &setup->bufferFrames);
    snd_pcm_hw_params_get_period_size(hw.get(), &setup->periodFrames, nullptr);
    setup->canPause = snd_pcm_hw_params_can_pause(hw.get()) == 1;

    snd_pcm_sw_params_t* raw = nullptr;
    if (snd_pcm_sw_params_malloc(&raw) < 0)
        return WAVE_ERR_NOMEM;
    SwParams sw(raw);
    if (snd_pcm_sw_params_current(pcm, sw.get()) < 0 ||
        snd_pcm_sw_params_set_start_threshold(pcm, sw.get(), setup->bufferFrames) < 0 ||
        snd_pcm_sw_params_set_avail_min(pcm, sw.get(), setup->periodFrames) < 0 ||
        snd_pcm_sw_params(pcm, sw.get()) < 0)
        return WAVE_ERR_FAILED;
    return WAVE_OK;
}

class AlsaSink final : public Sink {
public:
    AlsaSink(Pcm pcm, const TWaveFormatEx& format, const Setup& setup, bool holdToPause)
        : pcm_(std::move(pcm)), frameBytes_(format.nBlockAlign), setup_(setup),
          holdToPause_(holdToPause || !setup.canPause),
          stallLimit_(
              std::chrono::milliseconds(3000) +
              std::chrono::milliseconds(setup.bufferFrames * 1000 / format.nSamplesPerSec)) {}

    WaveResult write(const char* data, size_t len, size_t* taken) override {
        *taken = 0;
        if (failed_ != WAVE_OK)
            return failed_;
        // First complete a frame that the last buffer left unfinished.
        if (!carry_.empty() || len < frameBytes_) {
            const size_t n = std::min(frameBytes_ - carry_.size(), len);
            carry_.append(data, n);
            data += n;
            len -= n;
            *taken += n;
            if (carry_.size() < frameBytes_)
                return WAVE_OK;
            snd_pcm_uframes_t w = 0;
            if (WaveResult r = writeFrames(carry_.data(), 1, &w); r != WAVE_OK)
                return r;
            if (w == 0)
                return WAVE_OK; // the full carry goes first next time
            carry_.clear();
        }
        const snd_pcm_uframes_t frames = len / frameBytes_;
        if (frames > 0) {
            snd_pcm_uframes_t w = 0;
            if (WaveResult r = writeFrames(data, frames, &w); r != WAVE_OK)
                return r;
            *taken += w * frameBytes_;
            if (w < frames)
                return WAVE_OK;
        }
        const size_t rest = len % frameBytes_;
        carry_.append(data + frames * frameBytes_, rest);
        *taken += rest;
        return WAVE_OK;
    }

    void idle() override {
        // Below the start threshold a PCM would wait for more data forever.
        if (failed_ == WAVE_OK && snd_pcm_state(pcm_.get()) == SND_PCM_STATE_PREPARED) {
            const snd_pcm_sframes_t avail = snd_pcm_avail(pcm_.get());
            if (avail >= 0 && static_cast<snd_pcm_uframes_t>(avail) < setup_.bufferFrames)
                snd_pcm_start(pcm_.get());
        }
    }

    WaveResult pause() override {
        stalledSince_.reset();
        const bool running = snd_pcm_state(pcm_.get()) == SND_PCM_STATE_RUNNING;
        if (running && !holdToPause_ && snd_pcm_pause(pcm_.get(), 1) == 0) {
            hwPaused_ = true;
            return WAVE_OK;
        }
        // Holding the writes: what the PCM holds plays out, and the underrun
        // that follows is expected.
        held_ = true;
        expectXrun_ = running;
        return WAVE_OK;
    }

    WaveResult resume() override {
        stalledSince_.reset();
        if (hwPaused_) {
            hwPaused_ = false;
            if (snd_pcm_pause(pcm_.get(), 0) < 0)
                if (int err = snd_pcm_prepare(pcm_.get()); err < 0)
                    return lost(err);
        }
        if (held_) {
            held_ = false;
            expectXrun_ = false;
            if (snd_pcm_state(pcm_.get()) == SND_PCM_STATE_XRUN)
                if (int err = snd_pcm_prepare(pcm_.get()); err < 0)
                    return lost(err);
        }
        return WAVE_OK;
    }

    WaveResult reset() override {
        const bool paused = hwPaused_ || held_;
        carry_.clear();
        written_ = 0;
        lastPosition_ = 0;
        hwPaused_ = false;
        held_ = paused; // a PCM just prepared cannot be paused; the service holds the writes
        expectXrun_ = false;
        stalledSince_.reset();
        snd_pcm_drop(pcm_.get());
        if (int err = snd_pcm_prepare(pcm_.get()); err < 0)
            return lost(err);
        return WAVE_OK;
    }

    uint64_t position() override {
        if (failed_ != WAVE_OK)
            return lastPosition_;
        snd_pcm_sframes_t delay = 0;
        if (snd_pcm_delay(pcm_.get(), &delay) < 0 || delay < 0)
            delay = 0; // after an underrun everything handed over has played
        const uint64_t held = std::min<uint64_t>(static_cast<uint64_t>(delay), written_);
        if (written_ - held > lastPosition_) {
            lastPosition_ = written_ - held;
            progressed();
        }
        return lastPosition_;
    }

    WaveResult wait(int wakeFd, size_t pending, int dueMs) override {
        if (failed_ != WAVE_OK) {
            WaitForWake(wakeFd, -1);
            return failed_;
        }
        if ((pending > 0 || dueMs >= 0) && !stalledSince_)
            stalledSince_ = Clock::now();
        if (pending == 0) {
            WaitForWake(wakeFd, dueMs);
            if (dueMs >= 0)
                checkStall();
            return failed_;
        }
        const int n = snd_pcm_poll_descriptors_count(pcm_.get());
        fds_.resize(static_cast<size_t>(std::max(n, 0)) + 1);
        const int got = n > 0 ? snd_pcm_poll_descriptors(pcm_.get(), fds_.data(), n) : 0;
        fds_[static_cast<size_t>(std::max(got, 0))] = pollfd{wakeFd, POLLIN, 0};
        const int count = std::max(got, 0);
        const int timeout = dueMs < 0 ? 500 : std::min(dueMs, 500);
        const int ready = ::poll(fds_.data(), static_cast<nfds_t>(count + 1), timeout);
        if (ready > 0 && count > 0) {
            unsigned short revents = 0;
            snd_pcm_poll_descriptors_revents(pcm_.get(), fds_.data(), static_cast<unsigned>(count),
                                             &revents);
            if (revents & (POLLERR | POLLNVAL | POLLHUP)) {
                const snd_pcm_state_t state = snd_pcm_state(pcm_.get());
                if (state == SND_PCM_STATE_SUSPENDED)
                    WaitForWake(wakeFd, 100); // the next write tries to resume
                else if (state == SND_PCM_STATE_DISCONNECTED || (revents & (POLLNVAL | POLLHUP)))
                    lost(-ENODEV);
                // an underrun (XRUN) is recovered by the next write
            }
        }
        checkStall();
        return failed_;
    }

    uint32_t underruns() const override { return underruns_; }

private:
    WaveResult lost(int err) {
        if (failed_ == WAVE_OK) {
            position();
            failed_ = err == -ENOMEM ? WAVE_ERR_NOMEM : WAVE_ERR_DEVICELOST;
        }
        return failed_;
    }

    // Data was taken or played.
    void progressed() {
        stalledSince_.reset();
        restartedStall_ = false;
    }

    // A PCM that has neither taken nor played anything for the stall limit
    // while data waited has hung: it is started once more, then it fails.
    void checkStall() {
        if (!stalledSince_ || Clock::now() - *stalledSince_ < stallLimit_)
            return;
        if (snd_pcm_state(pcm_.get()) == SND_PCM_STATE_PREPARED && !restartedStall_) {
            snd_pcm_start(pcm_.get());
            restartedStall_ = true;
            stalledSince_ = Clock::now();
            return;
        }
        lost(-EIO);
    }

    WaveResult writeFrames(const char* data, snd_pcm_uframes_t frames, snd_pcm_uframes_t* written) {
        *written = 0;
        for (int attempt = 0; attempt < 4; ++attempt) {
            const snd_pcm_sframes_t r = snd_pcm_writei(pcm_.get(), data, frames);
            if (r > 0) {
                *written = static_cast<snd_pcm_uframes_t>(r);
                written_ += *written;
                progressed();
                return WAVE_OK;
            }
            if (r == 0 || r == -EAGAIN)
                return WAVE_OK;
            if (r == -EPIPE) {
                if (!expectXrun_)
                    ++underruns_;
                expectXrun_ = false;
                if (int err = snd_pcm_recover(pcm_.get(), static_cast<int>(r), 1); err < 0)
                    return lost(err);
                continue;
            }
            if (r == -ESTRPIPE) {
                const int err = snd_pcm_resume(pcm_.get());
                if (err == -EAGAIN)
                    return WAVE_OK; // still suspended; try again after a wait
                if (err < 0)
                    if (int e = snd_pcm_prepare(pcm_.get()); e < 0)
                        return lost(e);
                continue;
            }
            return lost(static_cast<int>(r));
        }
        return WAVE_OK;
    }

    Pcm pcm_;
    const size_t frameBytes_;
    const Setup setup_;
    const bool holdToPause_;
    const Clock::duration stallLimit_;
    std::string carry_;    // bytes of a frame not yet complete
    uint64_t written_ = 0; // frames handed to ALSA since the open or the reset
    uint64_t lastPosition_ = 0;
    bool hwPaused_ = false;   // paused with snd_pcm_pause
    bool held_ = false;       // paused by holding the writes
    bool expectXrun_ = false; // the coming underrun is the pause's, not a fault
    bool restartedStall_ = false;
    uint32_t underruns_ = 0;
    WaveResult failed_ = WAVE_OK;
    std::optional<Clock::time_point> stalledSince_; // since when data waits and nothing moves
    std::vector<pollfd> fds_;
};

class AlsaBackend final : public Backend {
public:
    explicit AlsaBackend(std::string pcm) : pcm_(std::move(pcm)) {}

    std::vector<DeviceEntry> devices() override {
        SilenceAlsa();
        std::vector<DeviceEntry> list;
        if (!pcm_.empty()) {
            std::string name = HintDescription(pcm_);
            list.push_back({name.empty() ? pcm_ : name, pcm_});
            return list;
        }
        Pcm probe;
        if (OpenPcm("default", &probe) == WAVE_OK) {
            probe.reset();
            std::string name = HintDescription("default");
            list.push_back({name.empty() ? "Default output" : name, "default"});
        }
        int card = -1;
        while (snd_card_next(&card) == 0 && card >= 0) {
            char* name = nullptr;
            std::string product = "Sound card " + std::to_string(card);
            if (snd_card_get_name(card, &name) == 0 && name)
                product = name;
            free(name);
            list.push_back({product, "sysdefault:" + std::to_string(card)});
        }
        return list;
    }

    WaveResult caps(const DeviceEntry& device, WaveOutCaps* caps) override {
        caps->productName = device.productName;
        caps->formats = 0;
        caps->channels = 0;
        // A PCM that cannot be opened now (busy) still has its name.
        Pcm pcm;
        HwParams hw = NewHwParams();
        if (!hw || OpenPcm(device.address, &pcm) != WAVE_OK)
            return WAVE_OK;
        static constexpr uint32_t kRates[] = {11025, 22050, 44100};
        for (uint32_t rate : kRates)
            for (uint16_t channels : {1, 2})
                for (uint16_t bits : {8, 16}) {
                    TWaveFormatEx f{};
                    f.wFormatTag = WAVE_FORMAT_PCM;
                    f.nChannels = channels;
                    f.nSamplesPerSec = rate;
                    f.wBitsPerSample = bits;
                    f.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
                    if (ChooseFormat(pcm.get(), hw.get(), f))
                        caps->formats |= WaveFormatMaskBit(rate, channels, bits);
                }
        unsigned maxChannels = 0;
        if (snd_pcm_hw_params_any(pcm.get(), hw.get()) >= 0 &&
            snd_pcm_hw_params_get_channels_max(hw.get(), &maxChannels) >= 0)
            caps->channels = static_cast<uint16_t>(std::min(maxChannels, 32u));
        return WAVE_OK;
    }

    WaveResult query(const DeviceEntry& device, const TWaveFormatEx& format) override {
        Pcm pcm;
        if (WaveResult r = OpenPcm(device.address, &pcm); r != WAVE_OK)
            return r;
        HwParams hw = NewHwParams();
        if (!hw)
            return WAVE_ERR_NOMEM;
        return ChooseFormat(pcm.get(), hw.get(), format) ? WAVE_OK : WAVE_ERR_BADFORMAT;
    }

    WaveResult open(const DeviceEntry& device, const TWaveFormatEx& format,
                    const SinkOptions& options, std::unique_ptr<Sink>* sink) override {
        Pcm pcm;
        if (WaveResult r = OpenPcm(device.address, &pcm); r != WAVE_OK)
            return r;
        Setup setup;
        if (WaveResult r = Configure(pcm.get(), format, &setup); r != WAVE_OK)
            return r;
        *sink = std::make_unique<AlsaSink>(std::move(pcm), format, setup, options.holdToPause);
        return WAVE_OK;
    }

private:
    const std::string pcm_;
};

} // namespace

std::unique_ptr<Backend> MakeAlsaBackend(const std::string& pcm) {
    return std::make_unique<AlsaBackend>(pcm);
}

} // namespace platform::waveout
