/*
 * Turns audio frames of varying kinds into PCM bytes of one fixed destination format and hands
 * them to a ByteSink. push() first asks configure() for a setup, which is kept while sample
 * format, layout and rate stay the same and is rebuilt otherwise. The frames then go out as they
 * are or pass through libswresample in slices, and both ways end in emit(), the one place that
 * writes to the sink. flush() has to follow the last push() of a run, because the resampler's
 * filter still holds samples then. The methods share the setup and the buffers without a lock.
 */
#include "libs/msacm32/Converter.h"

extern "C" {
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>

namespace msacm {
namespace {

// Resampler output made at once, so that no rate ratio makes a large buffer.
constexpr int64_t kScratchBytes = 256 * 1024;
// Filter taps of the high-quality resampler, before a falling rate widens it.
constexpr int64_t kFilterTaps = 1536;

// Both 3- and 4-byte samples are made as S32; emit() cuts the 3-byte ones down afterwards.
AVSampleFormat OutFormat(const PcmFormat& f) {
    switch (f.sampleBytes) {
    case 1:
        return AV_SAMPLE_FMT_U8;
    case 2:
        return AV_SAMPLE_FMT_S16;
    default:
        return AV_SAMPLE_FMT_S32;
    }
}

// A negative result, an error of the comparison, also counts as different and so leads to a new
// setup.
bool SameKind(AVSampleFormat format, const AVChannelLayout& layout, int rate, AVSampleFormat f2,
              const AVChannelLayout& l2, int r2) {
    return format == f2 && rate == r2 && av_channel_layout_compare(&layout, &l2) == 0;
}

} // namespace

// outFrameBytes_ measures the resampler's frames, not the sink's: for 24-bit stereo it is 8, while
// emit() writes 6 bytes a frame.
Converter::Converter(const PcmFormat& destination, bool highQuality)
    : destination_(destination), highQuality_(highQuality), outFormat_(OutFormat(destination)),
      outFrameBytes_(av_get_bytes_per_sample(OutFormat(destination)) * destination.channels) {}

Converter::~Converter() {
    release();
}

void Converter::release() {
    swr_free(&swr_);
    av_channel_layout_uninit(&inLayout_);
    configured_ = usable_ = passThrough_ = false;
}

bool Converter::accepts(AVSampleFormat format, const AVChannelLayout& layout, int rate) {
    return configure(format, layout, rate);
}

// When no resampler opens for a kind of input, that answer is kept too: later batches of the same
// kind return usable_ == false at once instead of trying again.
bool Converter::configure(AVSampleFormat format, const AVChannelLayout& layout, int rate) {
    if (configured_ && SameKind(format, layout, rate, inFormat_, inLayout_, inRate_))
        return usable_;
    release();
    configured_ = true;
    const int inChannels = layout.nb_channels;
    // The channel limit also protects the fixed array of plane pointers in push(). The rate may
    // fall by 48 at most, so a destination of 1000 Hz takes no input above 48000 Hz.
    if (inChannels < 1 || inChannels > kMaxChannels || rate < static_cast<int>(kMinRate) ||
        rate > static_cast<int>(kMaxRate) ||
        static_cast<uint64_t>(rate) > kMaxRateFall * destination_.rate ||
        av_get_bytes_per_sample(format) <= 0 || av_channel_layout_copy(&inLayout_, &layout) < 0)
        return false;
    inFormat_ = format;
    inRate_ = rate;

    const int outChannels = destination_.channels;
    // A planar format with one channel lies in memory just like a packed one, so it can still pass
    // through.
    const bool planar = av_sample_fmt_is_planar(format) && inChannels > 1;
    passThrough_ = av_get_packed_sample_fmt(format) == outFormat_ && !planar &&
                   inChannels == outChannels && rate == static_cast<int>(destination_.rate);
    if (passThrough_)
        return usable_ = true;

    // The same number of channels keeps them as they are; other numbers mix
    // by speaker positions.
    AVChannelLayout out{};
    if (inChannels == outChannels)
        av_channel_layout_copy(&out, &layout);
    else if (destination_.channelMask == 0 ||
             av_channel_layout_from_mask(&out, destination_.channelMask) < 0)
        av_channel_layout_default(&out, outChannels);
    // The first try leaves the mixing to libswresample, which needs speaker positions it knows;
    // the second gives it a matrix built from channel numbers alone.
    usable_ = openResampler(layout, out, false) || openResampler(layout, out, true);
    av_channel_layout_uninit(&out);
    return usable_;
}

bool Converter::openResampler(const AVChannelLayout& in, const AVChannelLayout& out,
                              bool fallbackMatrix) {
    swr_free(&swr_);
    // The layouts are only copied, whatever the declaration says.
    if (swr_alloc_set_opts2(&swr_, const_cast<AVChannelLayout*>(&out), outFormat_,
                            static_cast<int>(destination_.rate), const_cast<AVChannelLayout*>(&in),
                            inFormat_, inRate_, 0, nullptr) < 0)
        return false;
    if (highQuality_) {
        // A longer filter and finer phases; when the rate falls steeply the
        // filter grows with the fall anyway, so its length stays bounded.
        const int64_t fall =
            std::max<int64_t>(1, inRate_ / static_cast<int64_t>(destination_.rate));
        // Up to a fall of 12 the length is 128 taps (1536 / 12); a fall of 24 gives 64 and the
        // largest, 48, gives 32. The options have to be set before swr_init(), which builds the
        // filter from them.
        av_opt_set_int(swr_, "filter_size", std::clamp<int64_t>(kFilterTaps / fall, 32, 128), 0);
        av_opt_set_int(swr_, "phase_shift", fall > 4 ? 10 : 12, 0);
        av_opt_set_double(swr_, "cutoff", 0.97, 0);
    }
    const int inChannels = in.nb_channels;
    const int outChannels = out.nb_channels;
    // One row per output, one column per input. If it stays empty, libswresample mixes by the
    // layouts.
    std::vector<double> matrix;
    if (inChannels == 1 && outChannels == 2) {
        matrix = {1.0, 1.0}; // mono on both sides
    } else if (inChannels == 2 && outChannels == 1) {
        matrix = {0.5, 0.5}; // the mean of both sides
    } else if (fallbackMatrix && inChannels != outChannels) {
        // Speaker positions unknown: channel i goes to output i mod n, each
        // output the mean of its inputs.
        matrix.assign(static_cast<size_t>(inChannels * outChannels), 0.0);
        for (int o = 0; o < outChannels; ++o) {
            // Counts the inputs o, o + n, o + 2n and so on. With 5 inputs and 2 outputs, output 0
            // takes inputs 0, 2 and 4 at 1/3 each, output 1 takes 1 and 3 at 1/2 each. Outputs
            // beyond the last input stay silent.
            const int count = (inChannels - o + outChannels - 1) / outChannels;
            for (int i = o; i < inChannels; i += outChannels)
                matrix[static_cast<size_t>(o * inChannels + i)] = 1.0 / std::max(count, 1);
        }
    } else if (fallbackMatrix) {
        // With equal channel counts there is nothing to mix, so a second try would only repeat the
        // first.
        return false;
    }
    if (!matrix.empty() && swr_set_matrix(swr_, matrix.data(), inChannels) < 0)
        return false;
    if (swr_init(swr_) < 0) {
        swr_free(&swr_);
        return false;
    }
    return true;
}

void Converter::push(const uint8_t* const* planes, int frames, AVSampleFormat format,
                     const AVChannelLayout& layout, int rate, ByteSink& sink) {
    if (frames <= 0 || !planes || !configure(format, layout, rate))
        return;
    if (passThrough_) {
        emit(planes[0], frames, sink);
        return;
    }
    const int channels = layout.nb_channels;
    const int sampleBytes = av_get_bytes_per_sample(format);
    const bool planar = av_sample_fmt_is_planar(format);
    const int64_t outFrames = std::max<int64_t>(1, kScratchBytes / outFrameBytes_);
    // Input frames per round, chosen so that their output about fills kScratchBytes. For 8000 Hz
    // to 24-bit stereo at 48000 Hz, 262144 / 8 = 32768 output frames need 5461 input frames.
    const int slice =
        static_cast<int>(std::clamp<int64_t>(outFrames * rate / destination_.rate, 1, 8192));
    const uint8_t* in[kMaxChannels];
    for (int done = 0; done < frames;) {
        const int n = std::min(slice, frames - done);
        if (planar) {
            for (int c = 0; c < channels; ++c)
                in[c] = planes[c] + static_cast<size_t>(done) * sampleBytes;
        } else {
            in[0] = planes[0] + static_cast<size_t>(done) * sampleBytes * channels;
        }
        // An upper bound that includes what the resampler already holds. The extra frame keeps the
        // buffer from being empty when the bound is 0.
        const int room = swr_get_out_samples(swr_, n);
        if (room < 0)
            return;
        scratch_.resize(std::max(scratch_.size(), static_cast<size_t>(room + 1) * outFrameBytes_));
        uint8_t* out[1] = {scratch_.data()};
        const int got = swr_convert(swr_, out, room + 1, in, n);
        // An error drops the rest of this batch; what earlier rounds wrote stays in the sink.
        if (got < 0)
            return;
        emit(scratch_.data(), got, sink);
        done += n;
    }
}

void Converter::flush(ByteSink& sink) {
    if (swr_) {
        // A few rounds at most: each gives out what the filter still holds.
        for (int round = 0; round < 8; ++round) {
            const int room = swr_get_out_samples(swr_, 0);
            if (room <= 0)
                break;
            scratch_.resize(
                std::max(scratch_.size(), static_cast<size_t>(room + 1) * outFrameBytes_));
            uint8_t* out[1] = {scratch_.data()};
            // Null input tells libswresample that the data has ended, so it releases the filter's
            // tail.
            const int got = swr_convert(swr_, out, room + 1, nullptr, 0);
            if (got <= 0)
                break;
            emit(scratch_.data(), got, sink);
        }
    }
    // Also clears configured_, so the next push() starts with an empty filter.
    release();
}

void Converter::emit(const uint8_t* data, int frames, ByteSink& sink) {
    if (frames <= 0)
        return;
    const size_t samples = static_cast<size_t>(frames) * destination_.channels;
    if (destination_.sampleBytes != 3) {
        sink.write(data, samples * destination_.sampleBytes);
        return;
    }
    // The high three bytes of each 32-bit sample.
    packed_.resize(samples * 3);
    uint8_t* p = packed_.data();
    for (size_t i = 0; i < samples; ++i, p += 3, data += 4) {
        // Little-endian: 0x12345678 lies as 78 56 34 12 and leaves as 56 34 12, which is 0x123456.
        // The low byte is cut off, not rounded.
        p[0] = data[1];
        p[1] = data[2];
        p[2] = data[3];
    }
    sink.write(packed_.data(), samples * 3);
}

} // namespace msacm
