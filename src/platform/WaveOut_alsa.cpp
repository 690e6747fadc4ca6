// The ALSA output (libasound2).
//
// Devices: the default PCM when the ALSA configuration defines one (on
// desktops it leads to PipeWire or PulseAudio), then each sound card's
// "sysdefault:N"; or, for alsa:NAME, the PCM NAME alone. Product names come
// from ALSA's device hints and card names. The list is made without opening
// anything; a PCM is opened by the format query, which keeps it for the
// capability probe and the open that follow, so an open of the wave output
// opens the PCM once.
//
// A PCM is opened non-blocking. Bytes are gathered and handed to ALSA a
// chunk of whole periods at a time (what opens while ALSA plays down to two
// periods; less only when ALSA would otherwise run dry), and the
// service thread waits in poll() on the PCM's descriptors together with the
// wake-up fd while it has bytes that ALSA had no room for, or in a timed
// wait until ALSA needs more or a buffer is due; a command or a close always
// interrupts a wait. Each ALSA call into a sound server's plugin costs
// system calls, so the delay (what ALSA still holds) is asked only when the
// position is needed. The PCM starts when its buffer is full, or with what it
// has when nothing more is queued. After the last write the PCM plays out
// what it holds: the underrun (XRUN) that follows means that everything has
// been played, whatever delay a server's plugin still reports; a hardware
// PCM plays silence behind the data, never stale samples. Underruns while
// data keeps coming are recovered and counted; an error that recovery cannot
// mend, a disconnected PCM, or one that takes no data for several seconds,
// fails the device.

#include "platform/WaveOutBackend.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <poll.h>
#include <thread>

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
    if (err < 0) {
        const WaveResult r = FromOpenError(err);
        if (r != WAVE_ERR_FAILED)
            return r;
        // A sound server that does not answer, a plugin that fails: ALSA's
        // own words say why.
        SetOpenFailureText(snd_strerror(err));
        return WAVE_ERR_NOTOPENED;
    }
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
    // What one write hands over: the room that opens while ALSA plays from
    // full down to two periods, in whole periods, so that a server's plugin
    // is woken once for all of it.
    snd_pcm_uframes_t chunkFrames = 0;
    bool canPause = false;
};

// Sets the PCM up for `f`: about 300 ms of buffer in periods of 75 ms (a
// sound server asks for data once a period, and every ask wakes threads of
// the plugin and of this output: long periods cost less), starting when the
// buffer is full; what has been played is filled with silence, so that a
// hardware PCM that runs dry plays no stale samples.
WaveResult Configure(snd_pcm_t* pcm, const TWaveFormatEx& f, Setup* setup) {
    HwParams hw = NewHwParams();
    if (!hw)
        return WAVE_ERR_NOMEM;
    if (!ChooseFormat(pcm, hw.get(), f))
        return WAVE_ERR_BADFORMAT;
    unsigned bufferUs = 300000, periodUs = 75000;
    snd_pcm_hw_params_set_buffer_time_near(pcm, hw.get(), &bufferUs, nullptr);
    snd_pcm_hw_params_set_period_time_near(pcm, hw.get(), &periodUs, nullptr);
    if (int err = snd_pcm_hw_params(pcm, hw.get()); err < 0)
        return err == -EINVAL ? WAVE_ERR_BADFORMAT : FromOpenError(err);
    snd_pcm_hw_params_get_buffer_size(hw.get(), &setup->bufferFrames);
    snd_pcm_hw_params_get_period_size(hw.get(), &setup->periodFrames, nullptr);
    setup->periodFrames =
        std::clamp<snd_pcm_uframes_t>(setup->periodFrames, 1, setup->bufferFrames);
    setup->canPause = snd_pcm_hw_params_can_pause(hw.get()) == 1;
    const snd_pcm_uframes_t periods = setup->bufferFrames / setup->periodFrames;
    setup->chunkFrames = setup->periodFrames * (periods > 2 ? periods - 2 : 1);

    snd_pcm_sw_params_t* raw = nullptr;
    if (snd_pcm_sw_params_malloc(&raw) < 0)
        return WAVE_ERR_NOMEM;
    SwParams sw(raw);
    snd_pcm_uframes_t boundary = 0;
    if (snd_pcm_sw_params_current(pcm, sw.get()) < 0 ||
        snd_pcm_sw_params_set_start_threshold(pcm, sw.get(), setup->bufferFrames) < 0 ||
        snd_pcm_sw_params_set_avail_min(pcm, sw.get(), setup->periodFrames) < 0)
        return WAVE_ERR_FAILED;
    // Not every plugin knows silence; it only matters for hardware.
    if (snd_pcm_sw_params_get_boundary(sw.get(), &boundary) == 0) {
        snd_pcm_sw_params_set_silence_threshold(pcm, sw.get(), 0);
        snd_pcm_sw_params_set_silence_size(pcm, sw.get(), boundary);
    }
    if (snd_pcm_sw_params(pcm, sw.get()) < 0)
        return WAVE_ERR_FAILED;
    return WAVE_OK;
}

class AlsaSink final : public Sink {
public:
    AlsaSink(Pcm pcm, const TWaveFormatEx& format, const Setup& setup, bool holdToPause)
        : pcm_(std::move(pcm)), frameBytes_(format.nBlockAlign), rate_(format.nSamplesPerSec),
          setup_(setup), holdToPause_(holdToPause || !setup.canPause),
          periodMs_(std::max<int>(1, static_cast<int>(setup.periodFrames * 1000 / rate_))),
          stallLimit_(std::chrono::milliseconds(3000) +
                      std::chrono::milliseconds(setup.bufferFrames * 1000 / rate_)),
          silenceByte_(format.wFormatTag == WAVE_FORMAT_PCM && format.wBitsPerSample == 8
                           ? static_cast<char>(0x80)
                           : 0) {
        staged_.reserve(setup_.chunkFrames * frameBytes_ + frameBytes_);
    }

    // The close of a PCM whose sound server stopped answering waits for
    // the server (the plugin drops the stream first and waits for the
    // answer), perhaps for ever: it goes on in a thread of its own, which
    // owns the PCM from then on and ends when the server answers or goes.
    ~AlsaSink() override {
        if (failed_ == WAVE_OK)
            return;
        std::thread([pcm = std::move(pcm_)]() mutable { pcm.reset(); }).detach();
    }

    // Gathers the bytes; a full chunk goes to ALSA. Takes nothing more
    // while a full chunk waits for room.
    WaveResult write(const char* data, size_t len, size_t* taken) override {
        *taken = 0;
        if (failed_ != WAVE_OK)
            return failed_;
        idle_ = false;
        const size_t chunk = setup_.chunkFrames * frameBytes_;
        while (len > 0) {
            if (staged_.size() >= chunk) {
                if (WaveResult r = flush(false); r != WAVE_OK)
                    return r;
                if (staged_.size() >= chunk)
                    return WAVE_OK; // no room: the rest waits
            }
            const size_t n = std::min(len, chunk - staged_.size());
            staged_.append(data, n);
            data += n;
            len -= n;
            *taken += n;
        }
        if (staged_.size() >= chunk)
            return flush(false);
        return WAVE_OK;
    }

    // Nothing more is queued: what is gathered goes to ALSA once ALSA holds
    // too little to wait for a full period, and a PCM below its start
    // threshold starts with what it has.
    void idle() override {
        idle_ = true;
        if (failed_ != WAVE_OK)
            return;
        const snd_pcm_state_t state = snd_pcm_state(pcm_.get());
        if (staged_.size() >= frameBytes_ &&
            (state != SND_PCM_STATE_RUNNING || heldEstimate() < lowFrames()))
            if (flush(true) != WAVE_OK)
                return;
        if (staged_.size() < frameBytes_ && snd_pcm_state(pcm_.get()) == SND_PCM_STATE_PREPARED &&
            written_ > 0)
            snd_pcm_start(pcm_.get());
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
        staged_.clear();
        written_ = 0;
        lastPosition_ = 0;
        lastDelay_ = lastWritten_ = 0;
        emptyBy_.reset();
        lastQuery_.reset();
        padding_.clear();
        tailPadded_ = false;
        hwPaused_ = false;
        held_ = paused; // a PCM just prepared cannot be paused; the service holds the writes
        expectXrun_ = false;
        stalledSince_.reset();
        snd_pcm_drop(pcm_.get());
        fdsValid_ = false;
        if (int err = snd_pcm_prepare(pcm_.get()); err < 0)
            return lost(err);
        return WAVE_OK;
    }

    // Frames of the data played: what ALSA has played less the silence that
    // was added behind the data.
    uint64_t position() override {
        if (failed_ != WAVE_OK)
            return lastPosition_;
        // Asking a server's plugin costs system calls: while ALSA holds
        // plenty (by the last answer and what was written since), the
        // position goes on by the clock from the last answer, asked again
        // every period.
        const auto now = Clock::now();
        if (lastQuery_ && now - *lastQuery_ < periodTime() && !hwPaused_ && !held_ &&
            padding_.empty()) {
            const uint64_t gone = framesIn(now - *lastQuery_);
            const uint64_t heldThen = lastDelay_ + (written_ - lastWritten_);
            if (heldThen > gone + lowFrames()) {
                const uint64_t held = heldThen - gone;
                if (written_ > held && written_ - held > lastPosition_)
                    lastPosition_ = written_ - held;
                return lastPosition_;
            }
        }
        lastQuery_ = now;
        snd_pcm_sframes_t delay = 0;
        if (snd_pcm_delay(pcm_.get(), &delay) < 0 || delay < 0)
            delay = 0;
        const bool empty = drained(static_cast<uint64_t>(delay));
        if (!empty && padDue())
            padTail();
        const uint64_t held =
            empty ? 0 : std::min<uint64_t>(static_cast<uint64_t>(delay), written_);
        const uint64_t played = written_ - held;
        uint64_t padding = 0;
        for (const Padding& p : padding_)
            padding += std::clamp<uint64_t>(played, p.start, p.start + p.frames) - p.start;
        uint64_t data = played - padding;
        // A server may have played the data some time after its delay says
        // (PipeWire's counts one cycle short): the data before the padding
        // has been played once the padding has been played too.
        if (tailPadded_ && !empty) {
            uint64_t before = padding_.back().start; // frames written before the last padding
            for (size_t i = 0; i + 1 < padding_.size(); ++i)
                before -= padding_[i].frames;
            data = std::min<uint64_t>(data, before > 0 ? before - 1 : 0);
        }
        if (data > lastPosition_) {
            lastPosition_ = data;
            progressed();
        }
        return lastPosition_;
    }

    WaveResult wait(int wakeFd, size_t pending, int dueMs) override {
        if (failed_ != WAVE_OK) {
            WaitForWake(wakeFd, -1);
            return failed_;
        }
        if (hwPaused_ || held_) {
            WaitForWake(wakeFd, -1); // nothing moves until the resume
            return failed_;
        }
        const bool needRoom = pending > 0 || staged_.size() >= setup_.chunkFrames * frameBytes_;
        if ((needRoom || dueMs >= 0) && !stalledSince_)
            stalledSince_ = Clock::now();
        if (!needRoom) {
            // Bytes gathered below a period, and buffers written meanwhile
            // (they wake nobody while ALSA holds plenty), go to ALSA before
            // it runs low; buffers handed over are looked at when they are
            // due, but while ALSA holds plenty no more often than once a
            // period.
            int timeout = dueMs;
            const bool running = snd_pcm_state(pcm_.get()) == SND_PCM_STATE_RUNNING;
            const snd_pcm_uframes_t held = running ? heldEstimate() : 0;
            const snd_pcm_uframes_t low = lowFrames();
            if (running && held > low && timeout >= 0)
                timeout = std::max(timeout, periodMs_);
            if (running && (staged_.size() >= frameBytes_ || !wakeForWrites())) {
                // Rounded up: a wait rounded down to 0 would spin.
                const int flushMs =
                    held > low ? static_cast<int>(((held - low) * 1000 + rate_ - 1) / rate_) : 0;
                timeout = timeout < 0 ? flushMs : std::min(timeout, flushMs);
            }
            // The padding behind the data goes in before the data runs out.
            if (idle_ && !tailPadded_ && staged_.empty() && emptyBy_ && written_ > 0) {
                const auto until = *emptyBy_ - periodTime() - Clock::now();
                const int padMs = static_cast<int>(std::max<int64_t>(
                    0, std::chrono::duration_cast<std::chrono::milliseconds>(until).count()));
                timeout = timeout < 0 ? padMs : std::min(timeout, padMs);
            }
            WaitForWake(wakeFd, timeout);
            if (dueMs >= 0)
                checkStall();
            return failed_;
        }
        if (!fdsValid_) {
            const int n = snd_pcm_poll_descriptors_count(pcm_.get());
            fds_.resize(static_cast<size_t>(std::max(n, 0)) + 1);
            const int got = n > 0 ? snd_pcm_poll_descriptors(pcm_.get(), fds_.data(), n) : 0;
            pcmFds_ = static_cast<size_t>(std::max(got, 0));
            fds_.resize(pcmFds_ + 1);
            fdsValid_ = true;
        }
        fds_[pcmFds_] = pollfd{wakeFd, POLLIN, 0};
        for (pollfd& p : fds_)
            p.revents = 0;
        const int ready = ::poll(fds_.data(), static_cast<nfds_t>(fds_.size()), 500);
        const bool pcmReady = std::any_of(fds_.begin(), fds_.begin() + static_cast<long>(pcmFds_),
                                          [](const pollfd& p) { return p.revents != 0; });
        if (ready > 0 && pcmReady) {
            unsigned short revents = 0;
            snd_pcm_poll_descriptors_revents(pcm_.get(), fds_.data(),
                                             static_cast<unsigned>(pcmFds_), &revents);
            if (revents & (POLLERR | POLLNVAL | POLLHUP)) {
                const snd_pcm_state_t state = snd_pcm_state(pcm_.get());
                if (state == SND_PCM_STATE_SUSPENDED)
                    WaitForWake(wakeFd, 100); // the next write tries to resume
                else if (state == SND_PCM_STATE_DISCONNECTED || (revents & (POLLNVAL | POLLHUP)))
                    lost(-ENODEV);
                else if (state == SND_PCM_STATE_XRUN)
                    recoverXrun(); // the next write goes on
            }
        }
        checkStall();
        return failed_;
    }

    uint32_t underruns() const override { return underruns_; }

    // While ALSA holds more than it needs to wait for, a written buffer
    // need not wake the service thread: wait() wakes before ALSA runs low.
    // A quarter of a period above that mark covers the clock's error.
    bool wakeForWrites() const override {
        return failed_ != WAVE_OK || hwPaused_ || held_ ||
               snd_pcm_state(pcm_.get()) != SND_PCM_STATE_RUNNING ||
               heldEstimate() <= lowFrames() + setup_.periodFrames / 4;
    }

private:
    // Whether the PCM has played everything handed over although it still
    // answers `delay`. After the last write the PulseAudio plugin goes to
    // XRUN once the stream has run dry, but may still answer the delay it
    // had. Through PipeWire's PulseAudio service the PCM stays RUNNING, and
    // the delay may stand still: once the padding behind the data should
    // have been played by the delays seen since the last write, and the
    // delay has not moved for a while, everything has been played.
    bool drained(uint64_t delay) {
        const auto now = Clock::now();
        if (written_ != lastWritten_ || hwPaused_)
            emptyBy_.reset();
        if (delay != lastDelay_ || written_ != lastWritten_ || hwPaused_) {
            lastDelay_ = delay;
            lastWritten_ = written_;
            delaySince_ = now;
        }
        const auto empty = now + std::chrono::microseconds(delay * 1000000 / rate_);
        emptyBy_ = emptyBy_ ? std::min(*emptyBy_, empty) : empty;
        if (delay == 0 || snd_pcm_state(pcm_.get()) == SND_PCM_STATE_XRUN)
            return true;
        constexpr auto kGrace = std::chrono::milliseconds(25);
        return tailPadded_ && staged_.empty() && !hwPaused_ && now - delaySince_ >= kGrace &&
               now >= *emptyBy_ + kGrace;
    }

    // Whether the data is about to end with nothing more to come: less than
    // a period is left to play and nothing is queued. A server may hold
    // back the last part of a stream that is shorter than its cycle until
    // more comes (PipeWire's PulseAudio service does, and says it has
    // played it), so the data is followed by silence before it runs out.
    bool padDue() const {
        return idle_ && !tailPadded_ && staged_.empty() && !hwPaused_ && !held_ && written_ > 0 &&
               emptyBy_ && Clock::now() >= *emptyBy_ - periodTime() &&
               snd_pcm_state(pcm_.get()) == SND_PCM_STATE_RUNNING;
    }
    std::chrono::microseconds periodTime() const {
        return std::chrono::microseconds(setup_.periodFrames * 1000000 / rate_);
    }

    // Adds a period of silence behind the data, which a server plays only
    // after the end of the data; the silence is not counted as played data.
    void padTail() {
        const snd_pcm_uframes_t frames = setup_.periodFrames;
        const std::string silence(frames * frameBytes_, silenceByte_);
        const uint64_t start = written_;
        snd_pcm_uframes_t w = 0;
        if (writeFrames(silence.data(), frames, &w) != WAVE_OK || w == 0)
            return;
        padding_.push_back({start, w});
        tailPadded_ = true;
    }

    uint64_t framesIn(Clock::duration d) const {
        return static_cast<uint64_t>(
                   std::chrono::duration_cast<std::chrono::microseconds>(d).count()) *
               rate_ / 1000000;
    }

    // What ALSA holds now, by the last delay and the clock since (no call
    // into ALSA); all that was written when nothing is known yet.
    snd_pcm_uframes_t heldEstimate() const {
        if (!lastQuery_)
            return written_;
        const uint64_t gone = framesIn(Clock::now() - *lastQuery_);
        const uint64_t held = lastDelay_ + (written_ - lastWritten_);
        return held > gone ? held - gone : 0;
    }

    // Below this ALSA would run dry before a full period could be gathered.
    snd_pcm_uframes_t lowFrames() const { return 2 * setup_.periodFrames; }

    // Hands the gathered whole frames to ALSA, as many as it takes; with
    // `all`, also less than a chunk. What ALSA does not take stays.
    WaveResult flush(bool all) {
        const snd_pcm_uframes_t frames = staged_.size() / frameBytes_;
        if (frames == 0 || (!all && frames < setup_.chunkFrames))
            return WAVE_OK;
        snd_pcm_uframes_t w = 0;
        if (WaveResult r = writeFrames(staged_.data(), frames, &w); r != WAVE_OK)
            return r;
        staged_.erase(0, w * frameBytes_);
        if (w > 0)
            tailPadded_ = false;
        return WAVE_OK;
    }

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

    // An underrun: counted unless a held pause let it come; the position
    // takes everything written as played first.
    WaveResult recoverXrun() {
        position();
        if (!expectXrun_)
            ++underruns_;
        expectXrun_ = false;
        if (int err = snd_pcm_recover(pcm_.get(), -EPIPE, 1); err < 0)
            return lost(err);
        return WAVE_OK;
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
                if (WaveResult e = recoverXrun(); e != WAVE_OK)
                    return e;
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
    const uint32_t rate_;
    const Setup setup_;
    const bool holdToPause_;
    const int periodMs_;
    const Clock::duration stallLimit_;
    std::string staged_;   // bytes gathered for ALSA, up to a period and a frame
    uint64_t written_ = 0; // frames handed to ALSA since the open or the reset
    uint64_t lastPosition_ = 0;
    uint64_t lastDelay_ = 0;                     // the delay at the last look
    uint64_t lastWritten_ = 0;                   // written_ at the last look
    Clock::time_point delaySince_;               // since when the two have stood still
    std::optional<Clock::time_point> emptyBy_;   // when the PCM should be empty, by the delays seen
    std::optional<Clock::time_point> lastQuery_; // when the delay was last asked
    struct Padding {
        uint64_t start; // first frame of the silence among the frames written
        uint64_t frames;
    };
    std::vector<Padding> padding_; // silence written behind the data since the reset
    bool tailPadded_ = false;      // the last frames written are padding
    bool idle_ = false;            // nothing was queued at the last look
    const char silenceByte_;
    bool hwPaused_ = false;   // paused with snd_pcm_pause
    bool held_ = false;       // paused by holding the writes
    bool expectXrun_ = false; // the coming underrun is the pause's, not a fault
    bool restartedStall_ = false;
    uint32_t underruns_ = 0;
    WaveResult failed_ = WAVE_OK;
    std::optional<Clock::time_point> stalledSince_; // since when data waits and nothing moves
    std::vector<pollfd> fds_;                       // the PCM's descriptors, then the wake-up fd
    size_t pcmFds_ = 0;
    bool fdsValid_ = false; // the PCM's descriptors in fds_ are current
};

// Whether the ALSA configuration defines PCM `name`.
bool PcmDefined(const std::string& name) {
    snd_config_t* top = nullptr;
    if (snd_config_update_ref(&top) < 0 || !top)
        return false;
    snd_config_t* node = nullptr;
    const bool found = snd_config_search(top, ("pcm." + name).c_str(), &node) == 0;
    snd_config_unref(top);
    return found;
}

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
        if (PcmDefined("default")) {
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

    // The format mask: a rate range's bit is set when the device plays one
    // of the usual rates of that range, so a device without 44.1 kHz still
    // plays 48 kHz (the format query answers for the exact rate).
    WaveResult caps(const DeviceEntry& device, WaveOutCaps* caps) override {
        caps->productName = device.productName;
        caps->formats = 0;
        caps->channels = 0;
        // A PCM that cannot be opened now (busy) still has its name. The
        // PCM of a query is used and kept on; no other is kept.
        Pcm pcm = takeProbe(device.address);
        const bool probed = pcm != nullptr;
        if (!pcm && OpenPcm(device.address, &pcm) != WAVE_OK)
            return WAVE_OK;
        HwParams hw = NewHwParams();
        if (!hw)
            return WAVE_OK;
        static constexpr uint32_t kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};
        for (uint32_t rate : kRates)
            for (uint16_t channels : {1, 2})
                for (uint16_t bits : {8, 16}) {
                    const uint32_t bit = WaveFormatMaskBit(rate, channels, bits);
                    if (caps->formats & bit)
                        continue;
                    TWaveFormatEx f{};
                    f.wFormatTag = WAVE_FORMAT_PCM;
                    f.nChannels = channels;
                    f.nSamplesPerSec = rate;
                    f.wBitsPerSample = bits;
                    f.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
                    if (ChooseFormat(pcm.get(), hw.get(), f))
                        caps->formats |= bit;
                }
        unsigned maxChannels = 0;
        if (snd_pcm_hw_params_any(pcm.get(), hw.get()) >= 0 &&
            snd_pcm_hw_params_get_channels_max(hw.get(), &maxChannels) >= 0)
            caps->channels = static_cast<uint16_t>(std::min(maxChannels, 32u));
        if (probed)
            keepProbe(device.address, std::move(pcm));
        return WAVE_OK;
    }

    // Opens the PCM and keeps it for the open that follows.
    WaveResult query(const DeviceEntry& device, const TWaveFormatEx& format) override {
        Pcm pcm = takeProbe(device.address);
        if (!pcm)
            if (WaveResult r = OpenPcm(device.address, &pcm); r != WAVE_OK)
                return r;
        HwParams hw = NewHwParams();
        if (!hw)
            return WAVE_ERR_NOMEM;
        if (!ChooseFormat(pcm.get(), hw.get(), format))
            return WAVE_ERR_BADFORMAT;
        keepProbe(device.address, std::move(pcm));
        return WAVE_OK;
    }

    WaveResult open(const DeviceEntry& device, const TWaveFormatEx& format,
                    const SinkOptions& options, std::unique_ptr<Sink>* sink) override {
        Pcm pcm = takeProbe(device.address);
        if (!pcm)
            if (WaveResult r = OpenPcm(device.address, &pcm); r != WAVE_OK)
                return r;
        Setup setup;
        if (WaveResult r = Configure(pcm.get(), format, &setup); r != WAVE_OK)
            return r;
        *sink = std::make_unique<AlsaSink>(std::move(pcm), format, setup, options.holdToPause);
        return WAVE_OK;
    }

private:
    // A PCM opened by a query is kept for a short while: the capability
    // probe and the open of the same device that follow use it.
    static constexpr auto kProbeLife = std::chrono::seconds(2);

    Pcm takeProbe(const std::string& address) {
        std::lock_guard lock(m_);
        Pcm pcm = std::move(probe_);
        if (pcm && (probeAddress_ != address || Clock::now() - probeTime_ > kProbeLife))
            pcm.reset();
        return pcm;
    }
    void keepProbe(const std::string& address, Pcm pcm) {
        Pcm old;
        {
            std::lock_guard lock(m_);
            old = std::move(probe_);
            probe_ = std::move(pcm);
            probeAddress_ = address;
            probeTime_ = Clock::now();
        }
    }

    const std::string pcm_;
    std::mutex m_;
    Pcm probe_;                   // guarded by m_: the PCM the last query opened
    std::string probeAddress_;    // guarded by m_
    Clock::time_point probeTime_; // guarded by m_
};

} // namespace

std::unique_ptr<Backend> MakeAlsaBackend(const std::string& pcm) {
    return std::make_unique<AlsaBackend>(pcm);
}

} // namespace platform::waveout
