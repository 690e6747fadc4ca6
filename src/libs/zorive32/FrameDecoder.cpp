#include "FrameDecoder.h"

#include "abi/zorive32.h"

#include <algorithm>

namespace zorive {

namespace {

constexpr size_t kFeedBlock = 256u << 10;

// Frames decoded ahead of a seek target. The layer III bit reservoir reaches
// back 511 bytes in MPEG 1 (some 8 frames of 32 kbit/s) and 255 bytes in
// MPEG 2 and 2.5, whose frames can be far shorter; layers I and II need only
// the synthesis filter's history, less than two frames.
constexpr int kPreframesMpeg1 = 12;
constexpr int kPreframesLsf = 32;
constexpr int kPreframesLayer12 = 2;
// The synthesis filter runs through 16 phases; a whole number of rounds
// passes in every 8 frames of any layer.
constexpr int64_t kPhaseFrames = 8;

} // namespace

FrameDecoder::FrameDecoder(std::shared_ptr<const SourceFile> file, const StreamLayout& layout)
    : file_(std::move(file)),
      walker_(*file_, layout.end, layout.ref, layout.freeLength, kFeedBlock), index_(layout.index),
      begin_(layout.begin), frames_(layout.frames), freeLength_(layout.freeLength),
      feedIndex_(layout.feedIndex), rate_(layout.first.sampleRate),
      channels_(layout.first.channels()), samplesPerFrame_(layout.first.samplesPerFrame),
      preframes_(layout.first.layer != 3 ? kPreframesLayer12
                 : layout.first.lsf()    ? kPreframesLsf
                                         : kPreframesMpeg1) {}

int32_t FrameDecoder::Open(std::shared_ptr<const SourceFile> file, const StreamLayout& layout,
                           std::unique_ptr<FrameDecoder>* out) {
    out->reset();
    std::unique_ptr<FrameDecoder> d(new FrameDecoder(std::move(file), layout));
    const int32_t result = d->startAt(0);
    if (result == ZORIVE_OK)
        *out = std::move(d);
    return result;
}

int32_t FrameDecoder::errorOfHandle() const {
    if (walker_.failed())
        return ZORIVE_ERR_READ;
    return handle_ && mpg123_errcode(handle_.get()) == MPG123_OUT_OF_MEM ? ZORIVE_ERR_OUT_OF_MEMORY
                                                                         : ZORIVE_ERR_DECODER;
}

bool FrameDecoder::locate(int64_t frame) {
    int64_t at = 0;
    uint64_t offset = begin_;
    index_.before(frame, &at, &offset);
    walker_.seek(offset);
    // Walk the headers up to the frame, learning where frames start.
    uint64_t o = 0;
    int len = 0;
    const uint8_t* b = nullptr;
    for (; at < frame; ++at) {
        if (!walker_.next(&o, &len, &b))
            return false;
        index_.learn(at, o);
    }
    return true;
}

int32_t FrameDecoder::newDecoder(int64_t firstFed) {
    handle_.reset();
    start_ = firstFed;
    fed_ = 0;
    fedBytes_ = 0;
    fedFrames_.clear();
    decodedChannels_ = channels_;

    int err = MPG123_OK;
    handle_.reset(mpg123_new(nullptr, &err));
    if (!handle_)
        return err == MPG123_OUT_OF_MEM ? ZORIVE_ERR_OUT_OF_MEMORY : ZORIVE_ERR_DECODER;
    mpg123_handle* mh = handle_.get();
    // Every frame gives its whole PCM (no gapless trimming) at the stream's
    // own rate, and every frame fed is decoded as audio. Frames come whole,
    // so none waits for the next to be taken for a frame.
    const bool configured =
        mpg123_param(mh, MPG123_REMOVE_FLAGS, MPG123_GAPLESS | MPG123_AUTO_RESAMPLE, 0) ==
            MPG123_OK &&
        mpg123_param(mh, MPG123_ADD_FLAGS,
                     MPG123_QUIET | MPG123_SKIP_ID3V2 | MPG123_IGNORE_INFOFRAME |
                         MPG123_NO_READAHEAD,
                     0) == MPG123_OK &&
        // A free-format frame's size, as libmpg123 counts it: without the
        // header and the padding.
        (!freeLength_ || feedIndex_ ||
         mpg123_param(mh, MPG123_FREEFORMAT_SIZE, freeLength_ - 4, 0) == MPG123_OK) &&
        mpg123_format_none(mh) == MPG123_OK &&
        mpg123_format(mh, rate_, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16) == MPG123_OK &&
        mpg123_open_feed(mh) == MPG123_OK;
    return configured ? ZORIVE_OK : errorOfHandle();
}

int32_t FrameDecoder::startAt(int64_t frame) {
    held_ = nullptr;
    ended_ = false;
    expected_ = frame;
    dropBelow_ = frame;
    const int32_t result = newDecoder(frame);
    if (result != ZORIVE_OK)
        return result;
    if (!locate(frame))
        ended_ = true; // the stream ends before that frame
    return walker_.failed() ? ZORIVE_ERR_READ : ZORIVE_OK;
}

int32_t FrameDecoder::feed() {
    const uint8_t* bytes = nullptr;
    uint64_t at = 0;
    int len = 0;
    if (start_ + fed_ >= frames_ || !walker_.next(&at, &len, &bytes))
        return walker_.failed() ? ZORIVE_ERR_READ : 0;
    index_.learn(start_ + fed_, at);
    fedFrames_.push_back({fedBytes_, start_ + fed_});
    ++fed_;
    if (feedIndex_) {
        // The frame under a header of a known bit rate of its allocation
        // table, filled up to that rate's length.
        FrameHeader h;
        ParseFrameHeader(bytes, &h);
        const int rate = FrameHeader::Layer2Bitrate(feedIndex_);
        h.padding = 0;
        if (h.lengthAt(rate) < len)
            h.padding = 1;
        relabelled_.assign(size_t(h.lengthAt(rate)), 0);
        std::copy(bytes, bytes + len, relabelled_.begin());
        relabelled_[2] = uint8_t(feedIndex_ << 4 | (bytes[2] & 0x0D) | h.padding << 1);
        bytes = relabelled_.data();
        len = int(relabelled_.size());
    }
    if (mpg123_feed(handle_.get(), bytes, size_t(len)) != MPG123_OK)
        return errorOfHandle();
    fedBytes_ += len;
    return 1;
}

const int16_t* FrameDecoder::silence() {
    silence_.assign(size_t(samplesPerFrame_) * size_t(channels_), 0);
    return silence_.data();
}

int32_t FrameDecoder::next(const int16_t** pcm, size_t* sampleFrames, int64_t* frame) {
    *sampleFrames = size_t(samplesPerFrame_);
    // Silence for frames the decoder passed over, then the frame after them.
    if (held_ && expected_ < heldAt_) {
        *pcm = silence();
        *frame = expected_++;
        return 1;
    }
    if (held_) {
        *pcm = held_;
        *frame = heldAt_;
        held_ = nullptr;
        expected_ = heldAt_ + 1;
        return 1;
    }
    while (!ended_) {
        const int32_t r = decode();
        if (r < 0)
            return r;
        if (r == 0)
            ended_ = true;
        else if (held_)
            return next(pcm, sampleFrames, frame);
    }
    // Silence for frames fed that the decoder never gave.
    if (expected_ < start_ + fed_ && expected_ < frames_) {
        *pcm = silence();
        *frame = expected_++;
        return 1;
    }
    return 0;
}

int32_t FrameDecoder::decode() {
    off_t num = 0;
    unsigned char* audio = nullptr;
    size_t bytes = 0;
    const int r = mpg123_decode_frame(handle_.get(), &num, &audio, &bytes);
    if (r == MPG123_NEED_MORE)
        return feed();
    if (r == MPG123_NEW_FORMAT) {
        long rate = 0;
        int channels = 0, encoding = 0;
        mpg123_getformat(handle_.get(), &rate, &channels, &encoding);
        decodedChannels_ = channels;
        if (rate == rate_ && (channels == 1 || channels == 2) && encoding == MPG123_ENC_SIGNED_16)
            return 1;
    } else if (r == MPG123_OK) {
        take(audio, bytes);
        return 1;
    } else if (r == MPG123_DONE) {
        return 0;
    } else {
        const int32_t e = errorOfHandle();
        if (e != ZORIVE_ERR_DECODER)
            return e; // failed reads and memory
    }
    // What this decoder cannot get past: a new one goes on after the frames
    // fed to it, which become silence.
    if (fed_ == 0)
        return 0;
    return newDecoder(start_ + fed_) == ZORIVE_OK ? 1 : 0;
}

void FrameDecoder::take(const unsigned char* audio, size_t bytes) {
    // Which frame it was, by where it was fed: the decoder may pass over a
    // frame it does not take for one.
    const int64_t pos = int64_t(mpg123_framepos(handle_.get()));
    while (!fedFrames_.empty() && fedFrames_.front().offset < pos)
        fedFrames_.pop_front();
    if (fedFrames_.empty() || fedFrames_.front().offset != pos)
        return; // not a frame we fed
    const int64_t at = fedFrames_.front().frame;
    fedFrames_.pop_front();
    if (bytes == 0 || at < dropBelow_ || at >= frames_)
        return;
    const auto* pcm = reinterpret_cast<const int16_t*>(audio);
    const size_t got = bytes / (2 * size_t(decodedChannels_));
    const size_t spf = size_t(samplesPerFrame_);
    heldAt_ = at;
    if (decodedChannels_ == channels_ && got == spf) {
        held_ = pcm;
        return;
    }
    // To the stream's channel count and a whole frame's samples.
    converted_.assign(spf * size_t(channels_), 0);
    for (size_t i = 0; i < std::min(got, spf); ++i) {
        if (decodedChannels_ == channels_) {
            for (int c = 0; c < channels_; ++c)
                converted_[i * size_t(channels_) + size_t(c)] =
                    pcm[i * size_t(channels_) + size_t(c)];
        } else if (channels_ == 1) {
            converted_[i] = int16_t((int(pcm[2 * i]) + int(pcm[2 * i + 1])) >> 1);
        } else {
            converted_[2 * i] = converted_[2 * i + 1] = pcm[i];
        }
    }
    held_ = converted_.data();
}

int32_t FrameDecoder::seek(int64_t frame) {
    const int64_t from = std::max<int64_t>(frame - preframes_, 0) / kPhaseFrames * kPhaseFrames;
    const int32_t result = startAt(from);
    dropBelow_ = frame;
    expected_ = frame;
    return result;
}

} // namespace zorive
