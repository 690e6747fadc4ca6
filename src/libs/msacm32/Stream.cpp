#include "libs/msacm32/Stream.h"

#include <algorithm>
#include <cstring>

namespace msacm {
namespace {

// Source bytes handed on at once at most, and the output they may make.
constexpr uint64_t kFeedBytes = 16384;
constexpr uint64_t kFeedOutput = 1u << 20;
// Frames widened at once.
constexpr size_t kWidenFrames = 4096;

AVSampleFormat NativeFormat(const PcmFormat& f) {
    if (f.sampleBytes != f.containerBytes)
        return AV_SAMPLE_FMT_NONE;
    switch (f.coding) {
    case PcmFormat::Coding::Unsigned:
        return f.sampleBytes == 1 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_NONE;
    case PcmFormat::Coding::Signed:
        return f.sampleBytes == 2   ? AV_SAMPLE_FMT_S16
               : f.sampleBytes == 4 ? AV_SAMPLE_FMT_S32
                                    : AV_SAMPLE_FMT_NONE;
    case PcmFormat::Coding::Float:
        return f.sampleBytes == 4 ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_DBL;
    }
    return AV_SAMPLE_FMT_NONE;
}

void LayoutFor(AVChannelLayout* layout, int channels, uint64_t mask) {
    if (mask == 0 || av_channel_layout_from_mask(layout, mask) < 0)
        av_channel_layout_default(layout, channels);
}

} // namespace

Stream::Stream(const SourceFormat& source, const PcmFormat& destination, bool highQuality)
    : source_(source), destination_(destination),
      blockAlign_(static_cast<size_t>(source.blockAlign())), feedBytes_(blockAlign_),
      converter_(destination, highQuality) {}

Stream::~Stream() {
    av_channel_layout_uninit(&layout_);
}

std::unique_ptr<Stream> Stream::Open(const SourceFormat& source, const PcmFormat& destination,
                                     bool highQuality) {
    std::unique_ptr<Stream> s(new Stream(source, destination, highQuality));
    if (source.coded) {
        s->decoder_ = Decoder::Open(source.codec);
        if (!s->decoder_)
            return nullptr;
        const AVCodecContext& c = s->decoder_->context();
        if (c.sample_fmt != AV_SAMPLE_FMT_NONE && c.ch_layout.nb_channels > 0 &&
            c.sample_rate > 0 && !s->converter_.accepts(c.sample_fmt, c.ch_layout, c.sample_rate))
            return nullptr;
        return s->sizeFeeds() ? std::move(s) : nullptr;
    }
    const PcmFormat& p = source.pcm;
    s->sampleFormat_ = NativeFormat(p);
    LayoutFor(&s->layout_, p.channels, p.channelMask);
    const AVSampleFormat in =
        s->sampleFormat_ == AV_SAMPLE_FMT_NONE ? AV_SAMPLE_FMT_S32 : s->sampleFormat_;
    if (!s->converter_.accepts(in, s->layout_, static_cast<int>(p.rate)))
        return nullptr;
    return s->sizeFeeds() ? std::move(s) : nullptr;
}

bool Stream::sizeFeeds() {
    // One block must fit the largest destination; beyond that, blocks are
    // fed in groups whose output stays near kFeedOutput, so that output kept
    // for later is checked often enough to stay bounded.
    if (bound(blockAlign_) > kMaxOutputBound)
        return false;
    const uint64_t perFeed = std::max<uint64_t>(1, bound(kFeedBytes));
    const uint64_t bytes = std::clamp<uint64_t>(kFeedBytes * kFeedOutput / perFeed, blockAlign_,
                                                std::max(blockAlign_, kFeedBytes));
    feedBytes_ = static_cast<size_t>(bytes / blockAlign_ * blockAlign_);
    held_.reserve(blockAlign_);
    return true;
}

uint64_t Stream::bound(uint64_t sourceBytes) const {
    const uint64_t frames = source_.coded ? MaxDecodedFrames(source_.codec, sourceBytes)
                                          : (sourceBytes + blockAlign_) / blockAlign_;
    if (frames > (uint64_t{1} << 40))
        return UINT64_MAX;
    // With frames and rates within their limits no product here overflows.
    const uint64_t out =
        (frames + Converter::kHeldFrames) * destination_.rate / source_.rate() + 16;
    return out * static_cast<uint64_t>(destination_.frameBytes());
}

bool Stream::outputBound(uint32_t sourceBytes, uint32_t* destinationBytes) const {
    const uint64_t bytes = bound(sourceBytes);
    if (bytes > kMaxOutputBound)
        return false;
    *destinationBytes = static_cast<uint32_t>(bytes);
    return true;
}

void Stream::convert(const uint8_t* source, uint32_t sourceLength, uint8_t* destination,
                     uint32_t destinationLength, uint32_t flags, uint32_t* sourceUsed,
                     uint32_t* destinationUsed) {
    out_ = destination;
    outRoom_ = destinationLength;
    outUsed_ = 0;
    drainPending();

    const bool end = flags & ACM_STREAMCONVERTF_END;
    const bool blockAlign = flags & ACM_STREAMCONVERTF_BLOCKALIGN;
    const size_t length = sourceLength;
    size_t pos = 0;

    // A partial block kept from before is completed first.
    if (!held_.empty()) {
        const size_t take = std::min(blockAlign_ - held_.size(), length);
        held_.insert(held_.end(), source, source + take);
        pos = take;
        if (held_.size() == blockAlign_) {
            feed(held_.data(), held_.size());
            held_.clear();
        }
    }
    // Whole blocks, while the output kept for later stays within bounds;
    // blocks not taken are reported unused.
    bool stopped = false;
    while (length - pos >= blockAlign_) {
        if (pendingBytes() > kPendingLimit) {
            stopped = true;
            break;
        }
        const size_t n = std::min(feedBytes_, (length - pos) / blockAlign_ * blockAlign_);
        feed(source + pos, n);
        pos += n;
    }
    // The rest of a block is left unused when only whole blocks are asked
    // for, else kept to lead the next conversion or the end.
    if (!stopped && pos < length && (end || !blockAlign)) {
        held_.insert(held_.end(), source + pos, source + length);
        pos = length;
    }
    if (end && !stopped) {
        if (!held_.empty())
            feedPartial(held_.data(), held_.size());
        held_.clear();
        endOfData();
    }
    *sourceUsed = static_cast<uint32_t>(pos);
    *destinationUsed = static_cast<uint32_t>(outUsed_);
    out_ = nullptr;
    outRoom_ = outUsed_ = 0;
}

void Stream::feed(const uint8_t* data, size_t size) {
    if (!decoder_) {
        feedSamples(data, size / blockAlign_);
        return;
    }
    const size_t piece = decoder_->maxPacket();
    for (size_t pos = 0; pos < size; pos += piece)
        decoder_->decode(data + pos, std::min(piece, size - pos), *this);
}

void Stream::feedPartial(const uint8_t* data, size_t size) {
    // A partial frame of samples has nothing to give; a partial block of a
    // codec gives what the decoder makes of it.
    if (decoder_)
        decoder_->decode(data, size, *this);
}

void Stream::feedSamples(const uint8_t* data, size_t frames) {
    const int rate = static_cast<int>(source_.pcm.rate);
    if (sampleFormat_ != AV_SAMPLE_FMT_NONE) {
        for (size_t done = 0; done < frames;) {
            const size_t n = std::min(frames - done, size_t{1} << 20);
            const uint8_t* planes[1] = {data + done * blockAlign_};
            converter_.push(planes, static_cast<int>(n), sampleFormat_, layout_, rate, *this);
            done += n;
        }
        return;
    }
    // Samples of 3 bytes, or in wider containers: each to the high bytes of
    // a 32-bit sample.
    const PcmFormat& p = source_.pcm;
    const int channels = p.channels;
    const int sampleBytes = p.sampleBytes;
    const int shift = 8 * (4 - sampleBytes);
    const bool isUnsigned = p.coding == PcmFormat::Coding::Unsigned;
    widened_.resize(kWidenFrames * static_cast<size_t>(channels) * 4);
    for (size_t done = 0; done < frames;) {
        const size_t n = std::min(frames - done, kWidenFrames);
        const uint8_t* in = data + done * blockAlign_;
        auto* out = reinterpret_cast<int32_t*>(widened_.data());
        for (size_t i = 0; i < n * static_cast<size_t>(channels); ++i, in += p.containerBytes) {
            uint32_t v = 0;
            for (int b = 0; b < sampleBytes; ++b)
                v |= static_cast<uint32_t>(in[b]) << (8 * b);
            v <<= shift;
            if (isUnsigned)
                v ^= 0x80000000u;
            out[i] = static_cast<int32_t>(v);
        }
        const uint8_t* planes[1] = {widened_.data()};
        converter_.push(planes, static_cast<int>(n), AV_SAMPLE_FMT_S32, layout_, rate, *this);
        done += n;
    }
}

void Stream::endOfData() {
    if (decoder_)
        decoder_->finish(*this);
    converter_.flush(*this);
}

void Stream::frame(const AVFrame& f) {
    if (f.nb_samples <= 0 || !f.extended_data)
        return;
    converter_.push(f.extended_data, f.nb_samples, static_cast<AVSampleFormat>(f.format),
                    f.ch_layout, f.sample_rate, *this);
}

void Stream::write(const uint8_t* data, size_t size) {
    size_t direct = 0;
    if (pendingBytes() == 0) {
        direct = std::min(size, outRoom_ - outUsed_);
        if (direct > 0) {
            std::memcpy(out_ + outUsed_, data, direct);
            outUsed_ += direct;
        }
    }
    pending_.insert(pending_.end(), data + direct, data + size);
}

void Stream::drainPending() {
    const size_t n = std::min(pendingBytes(), outRoom_ - outUsed_);
    if (n > 0) {
        std::memcpy(out_ + outUsed_, pending_.data() + pendingHead_, n);
        outUsed_ += n;
        pendingHead_ += n;
    }
    // What was given out is dropped once it is most of the buffer, so each
    // byte moves at most once more.
    if (pendingHead_ == pending_.size()) {
        pending_.clear();
        pendingHead_ = 0;
    } else if (pendingHead_ > pending_.size() / 2) {
        pending_.erase(pending_.begin(),
                       pending_.begin() + static_cast<std::ptrdiff_t>(pendingHead_));
        pendingHead_ = 0;
    }
}

} // namespace msacm
