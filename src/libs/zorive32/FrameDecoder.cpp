#include "FrameDecoder.h"

#include "libs/zorive32/zorive32.h"

#include <algorithm>
#include <cstring>

namespace zorive {

namespace {

constexpr size_t kReadAhead = 64u << 10;

// Frames decoded ahead of a seek target in layer III. The bit reservoir
// reaches back 511 bytes in MPEG 1 (some 8 frames of 32 kbit/s) and 255
// bytes in MPEG 2 and 2.5, whose frames can be far shorter.
constexpr int kPreframesMpeg1 = 12;
constexpr int kPreframesLsf = 32;
// The synthesis filter runs through 16 phases; a whole number of them passes
// in every 8 frames of any layer, so decoding that starts on a multiple of 8
// frames from the target sums in the same order as decoding from the start.
constexpr int kPhaseFrames = 8;

mpg123_ssize_t ReadThunk(void* handle, void* dst, size_t n) {
    return static_cast<mpg123_ssize_t>(static_cast<RangeReader*>(handle)->read(dst, n));
}

off_t SeekThunk(void* handle, off_t offset, int whence) {
    return static_cast<off_t>(static_cast<RangeReader*>(handle)->seek(offset, whence));
}

} // namespace

RangeReader::RangeReader(std::shared_ptr<const SourceFile> file, uint64_t begin, uint64_t end,
                         const uint8_t (&tail)[4])
    : file_(std::move(file)), begin_(begin), size_(end > begin ? end - begin : 0),
      block_(kReadAhead) {
    std::memcpy(tail_, tail, sizeof tail_);
}

int64_t RangeReader::read(void* dst, size_t n) {
    const uint64_t total = size_ + sizeof tail_;
    if (pos_ >= total)
        return 0;
    if (n > total - pos_)
        n = size_t(total - pos_);
    auto* out = static_cast<uint8_t*>(dst);
    size_t done = 0;
    while (done < n) {
        if (pos_ + done >= size_) {
            const size_t at = size_t(pos_ + done - size_);
            const size_t take = std::min(sizeof tail_ - at, n - done);
            std::memcpy(out + done, tail_ + at, take);
            done += take;
            continue;
        }
        const uint64_t at = pos_ + done;
        if (at >= blockStart_ && at < blockStart_ + blockFill_) {
            const size_t have = size_t(blockStart_ + blockFill_ - at);
            const size_t take = have < n - done ? have : n - done;
            std::memcpy(out + done, block_.data() + (at - blockStart_), take);
            done += take;
            continue;
        }
        const size_t want = size_t(std::min<uint64_t>(size_ - at, block_.size()));
        const int64_t got = file_->readAt(block_.data(), want, begin_ + at);
        if (got < 0) {
            failed_ = true;
            blockFill_ = 0;
            return -1;
        }
        blockStart_ = at;
        blockFill_ = size_t(got);
        if (got == 0) {
            size_ = at; // the file shrank: the stream ends here
            continue;
        }
    }
    pos_ += done;
    return int64_t(done);
}

int64_t RangeReader::seek(int64_t offset, int whence) {
    int64_t base = 0;
    if (whence == SEEK_CUR)
        base = int64_t(pos_);
    else if (whence == SEEK_END)
        base = int64_t(size_ + sizeof tail_);
    else if (whence != SEEK_SET)
        return -1;
    const int64_t to = base + offset;
    if (to < 0)
        return -1;
    pos_ = uint64_t(to);
    return to;
}

int32_t FrameDecoder::Open(std::shared_ptr<const SourceFile> file, const StreamLayout& layout,
                           std::unique_ptr<FrameDecoder>* out) {
    out->reset();
    std::unique_ptr<FrameDecoder> d(new FrameDecoder);
    d->file_ = std::move(file);
    d->begin_ = layout.begin;
    d->end_ = layout.end;
    d->frames_ = layout.frames;
    const int64_t got = d->file_->readAt(d->firstHeader_, sizeof d->firstHeader_, layout.begin);
    if (got != int64_t(sizeof d->firstHeader_))
        return ZORIVE_ERR_READ;
    d->index_.assign(layout.index.begin(), layout.index.end());
    d->indexStep_ = layout.indexStep;
    d->rate_ = layout.first.sampleRate;
    d->channels_ = layout.first.channels();
    d->layer_ = layout.first.layer;
    d->preframes_ = layout.first.lsf() ? kPreframesLsf : kPreframesMpeg1;
    const int32_t result = d->restart();
    if (result == ZORIVE_OK)
        *out = std::move(d);
    return result;
}

int32_t FrameDecoder::restart() {
    handle_.reset();
    reader_ = std::make_unique<RangeReader>(file_, begin_, end_, firstHeader_);
    dropBelow_ = 0;
    int err = MPG123_OK;
    handle_.reset(mpg123_new(nullptr, &err));
    if (!handle_)
        return err == MPG123_OUT_OF_MEM ? ZORIVE_ERR_OUT_OF_MEMORY : ZORIVE_ERR_DECODER;
    mpg123_handle* mh = handle_.get();
    // Every frame gives its whole PCM (no gapless trimming), at the stream's
    // own rate: positions are frame indexes and sample counts follow them.
    // The stream has no tags and no end to peek at, but it can seek.
    const bool configured =
        mpg123_param(mh, MPG123_REMOVE_FLAGS, MPG123_GAPLESS | MPG123_AUTO_RESAMPLE, 0) ==
            MPG123_OK &&
        mpg123_param(mh, MPG123_ADD_FLAGS,
                     MPG123_QUIET | MPG123_NO_PEEK_END | MPG123_FORCE_SEEKABLE | MPG123_SKIP_ID3V2,
                     0) == MPG123_OK &&
        mpg123_param(mh, MPG123_RESYNC_LIMIT, -1, 0) == MPG123_OK &&
        mpg123_param(mh, MPG123_PREFRAMES, preframes_, 0) == MPG123_OK &&
        mpg123_format_none(mh) == MPG123_OK &&
        mpg123_format(mh, rate_, channels_ == 1 ? MPG123_MONO : MPG123_STEREO,
                      MPG123_ENC_SIGNED_16) == MPG123_OK &&
        mpg123_replace_reader_handle(mh, ReadThunk, SeekThunk, nullptr) == MPG123_OK;
    if (!configured)
        return ZORIVE_ERR_DECODER;
    if (mpg123_open_handle(mh, reader_.get()) != MPG123_OK)
        return errorOf(MPG123_ERR);
    // The frame offsets we counted: seeking goes straight to them.
    if (!index_.empty() &&
        mpg123_set_index(mh, index_.data(), off_t(indexStep_), index_.size()) != MPG123_OK)
        return errorOf(MPG123_ERR);
    return ZORIVE_OK;
}

int32_t FrameDecoder::errorOf(int result) const {
    if (reader_->failed())
        return ZORIVE_ERR_READ;
    const int code = result == MPG123_ERR ? mpg123_errcode(handle_.get()) : result;
    return code == MPG123_OUT_OF_MEM ? ZORIVE_ERR_OUT_OF_MEMORY : ZORIVE_ERR_DECODER;
}

int32_t FrameDecoder::next(const int16_t** pcm, size_t* sampleFrames, int64_t* frame) {
    for (;;) {
        off_t num = 0;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        const int r = mpg123_decode_frame(handle_.get(), &num, &audio, &bytes);
        if (r == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0, encoding = 0;
            mpg123_getformat(handle_.get(), &rate, &channels, &encoding);
            // A stream of another kind glued on is not this stream.
            if (rate != rate_ || channels != channels_ || encoding != MPG123_ENC_SIGNED_16)
                return 0;
            continue;
        }
        if (r == MPG123_DONE || r == MPG123_NEED_MORE)
            return 0;
        if (r != MPG123_OK) {
            const int32_t e = errorOf(r);
            // A damaged stream ends where the damage starts; failed reads and
            // memory are errors.
            return e == ZORIVE_ERR_DECODER ? 0 : e;
        }
        if (int64_t(num) >= frames_)
            return 0; // the stream has no more frames than it was counted to have
        if (bytes == 0 || int64_t(num) < dropBelow_)
            continue;
        *pcm = reinterpret_cast<const int16_t*>(audio);
        *sampleFrames = bytes / (2 * size_t(channels_));
        *frame = int64_t(num);
        return 1;
    }
}

int32_t FrameDecoder::seek(int64_t frame) {
    if (frame < preframes_) {
        // libmpg123 would start from the first frame anyway.
        const int32_t result = restart();
        dropBelow_ = frame;
        return result;
    }
    int64_t start = frame;
    if (layer_ == 3)
        start = frame - (frame - preframes_) % kPhaseFrames;
    const off_t r = mpg123_seek_frame(handle_.get(), off_t(start), SEEK_SET);
    dropBelow_ = frame;
    if (r < 0 && r != MPG123_DONE)
        return errorOf(int(r));
    return ZORIVE_OK;
}

} // namespace zorive
