/*
 * Attaches a file to a decoder handle, finds its MPEG audio and hands out the PCM in reads of
 * whatever size is asked. file_ and layout_ are set and reset together; open() builds the decoder
 * from them, and read() copies from pcm_, which decodeNext() refills through convert() one frame
 * at a time. raw_ keeps that frame as decoded, so that a new channel mode can rebuild what is
 * still unread. Positions count MPEG frames, and close() saves the current one for the next
 * open().
 */
#include "Instance.h"

#include <algorithm>
#include <cstring>
#include <limits>

using zorive::FrameDecoder;
using zorive::LayoutOptions;
using zorive::SourceFile;
using zorive::StreamLayout;

namespace {

// Only the upper end is capped, which suits the counts, rates and times passed here: 3,000,000,000
// becomes 2,147,483,647.
int32_t Clamp32(int64_t v) {
    return int32_t(std::min<int64_t>(v, std::numeric_limits<int32_t>::max()));
}

} // namespace

LayoutOptions TMpegDecoder::options() {
    LayoutOptions o;
    o.offset = offset_;
    o.trailing = trailing_;
    o.exact = exact_;
    // The lambda holds this instance, so the options must not outlive it. Without a callback,
    // o.progress stays empty, which CountFrames tests for.
    if (progress_)
        o.progress = [this](int percent) { progress_(percent, progressUser_); };
    return o;
}

void TMpegDecoder::notifyChanged() {
    if (!changed_)
        return;
    try {
        changed_(empty() ? 0 : 1, changedUser_);
    } catch (...) {
        // Nothing may unwind through the C interface; the change stands.
    }
}

int32_t TMpegDecoder::setFileName(const char* name) {
    close();
    // Read before the reset: losing the old stream is a change to report even if the new file
    // fails.
    const bool wasAttached = !empty();
    layout_.reset();
    file_.reset();
    name_.clear();
    // close() may just have saved a position in the old file, which means nothing in the next one.
    closedPosition_ = 0;

    int32_t result = ZORIVE_OK;
    if (name && *name) {
        std::shared_ptr<const SourceFile> file;
        result = SourceFile::Open(name, &file);
        StreamLayout layout;
        if (result == ZORIVE_OK)
            result = zorive::FindStreamCached(*file, options(), &layout);
        // The members are filled only after both steps succeed, so a failure leaves the instance
        // empty.
        if (result == ZORIVE_OK) {
            file_ = std::move(file);
            layout_ = std::move(layout);
            name_ = name;
        }
    }
    if (wasAttached || !empty())
        notifyChanged();
    return result;
}

int32_t TMpegDecoder::scan() {
    if (empty())
        return ZORIVE_ERR_NO_STREAM;
    // Counting works on a copy, so a failed scan leaves the attached layout and an open decoder as
    // they were.
    StreamLayout layout = *layout_;
    const int32_t result = zorive::CountFrames(*file_, options().progress, &layout);
    if (result != ZORIVE_OK)
        return result;
    if (layout.frames <= 0)
        return ZORIVE_ERR_NO_MPEG_AUDIO;
    // An open file goes on from where it was, with the new count.
    const bool wasOpen = decoder_ != nullptr;
    close();
    layout_ = std::move(layout);
    // A new count may be lower than the saved position: 1000 with 900 frames becomes 900, the end.
    closedPosition_ = std::min(closedPosition_, layout_->frames);
    // If reopening fails, its error is returned, but the new layout stands and is still announced.
    const int32_t reopened = wasOpen ? open() : ZORIVE_OK;
    notifyChanged();
    return reopened;
}

// Unlike setFileName() with an empty name, this does not call the changed callback.
void TMpegDecoder::clear() {
    close();
    layout_.reset();
    file_.reset();
    name_.clear();
    closedPosition_ = 0;
}

int32_t TMpegDecoder::info(TMpegInfo* out) const {
    TMpegInfo i{};
    i.version = v1;
    // *out is written here too: zeros apart from the version, along with the error.
    if (empty()) {
        *out = i;
        return ZORIVE_ERR_NO_STREAM;
    }
    const StreamLayout& s = *layout_;
    i.version = s.first.lsf() ? v2LSF : v1;
    i.layer = s.first.layer;
    i.sampleRate = s.first.sampleRate;
    i.playbackRate = s.first.sampleRate;
    // Rounds bits to the nearest thousand: 127,600 gives 128.
    i.bitRate = Clamp32((s.meanBitrate() + 500) / 1000);
    i.mode = uint8_t(s.first.mode);
    i.frames = Clamp32(s.frames);
    i.time = Clamp32(s.timeMs());
    i.frameTime = s.frameTimeMs();
    i.standard = uint8_t(s.first.standard);
    i.flags = uint8_t((s.vbr ? ZORIVE_INFO_VBR : 0) | (s.fromHeader ? ZORIVE_INFO_FROM_HEADER : 0) |
                      (s.riff ? ZORIVE_INFO_RIFF : 0));
    i.samplesPerFrame = uint16_t(s.first.samplesPerFrame);
    *out = i;
    return ZORIVE_OK;
}

// Gives 1 even with no stream, so sizes computed from it are never zero. A mono stream stays mono
// in every channel mode.
int TMpegDecoder::outChannels() const {
    if (empty() || layout_->first.channels() == 1 || channelMode_ != cmBoth)
        return 1;
    return 2;
}

int32_t TMpegDecoder::setChannelMode(int mode) {
    if (mode < cmLeft || mode > cmDownMix)
        return ZORIVE_ERR_INVALID_ARGUMENT;
    if (mode == channelMode_)
        return ZORIVE_OK;
    // PCM of the current frame not read yet follows the new mode, from the
    // first sample frame not (or not wholly) read.
    const size_t oldBlock = size_t(outChannels()) * 2;
    // This must come before channelMode_ changes, since outChannels() depends on it. pcmBase_ is
    // added because pcm_ may start partway into the frame after an earlier change: base 100 and
    // 400 stereo bytes read give sample frame 200.
    const size_t fromSample = pcmBase_ + (pcmRead_ + oldBlock - 1) / oldBlock;
    const bool pending = pcmRead_ < pcm_.size();
    channelMode_ = mode;
    if (pending)
        convert(fromSample);
    return ZORIVE_OK;
}

void TMpegDecoder::convert(size_t fromSample) {
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the PCM is little-endian");
    const int inCh = decoder_ ? decoder_->channels() : 1;
    const int outCh = outChannels();
    const size_t frames = raw_.size() / size_t(inCh);
    // The sizes are unsigned, so a start past the end has to give 0 instead of wrapping round.
    const size_t n = frames > fromSample ? frames - fromSample : 0;
    pcm_.resize(n * size_t(outCh) * 2);
    pcmBase_ = fromSample;
    pcmRead_ = 0;
    if (n == 0)
        return; // nothing of the frame is left
    const int16_t* in = raw_.data() + fromSample * size_t(inCh);
    if (inCh == outCh) {
        std::memcpy(pcm_.data(), in, pcm_.size());
        return;
    }
    std::vector<int16_t> one(n);
    for (size_t i = 0; i < n; ++i) {
        const int l = in[2 * i], r = in[2 * i + 1];
        // The sum is taken in int, so two samples of 30,000 average to 30,000 without overflowing
        // 16 bits.
        one[i] = int16_t(channelMode_ == cmLeft ? l : channelMode_ == cmRight ? r : (l + r) >> 1);
    }
    std::memcpy(pcm_.data(), one.data(), pcm_.size());
}

// The end mark and the held error go too, as they belong to the place read before; left set, they
// would stop reading after a seek back.
void TMpegDecoder::dropPcm() {
    raw_.clear();
    pcm_.clear();
    pcmBase_ = 0;
    pcmRead_ = 0;
    ended_ = false;
    deferredError_ = ZORIVE_OK;
}

int32_t TMpegDecoder::open() {
    if (empty())
        return ZORIVE_ERR_NO_STREAM;
    if (decoder_)
        return ZORIVE_OK;
    // The decoder stays local until its seek succeeds, so a failure leaves the instance closed
    // with its position kept.
    std::unique_ptr<FrameDecoder> decoder;
    int32_t result = FrameDecoder::Open(file_, *layout_, &decoder);
    if (result == ZORIVE_OK && closedPosition_ > 0)
        result = decoder->seek(closedPosition_);
    if (result != ZORIVE_OK)
        return result;
    decoder_ = std::move(decoder);
    dropPcm();
    nextFrame_ = closedPosition_;
    return ZORIVE_OK;
}

void TMpegDecoder::close() {
    if (!decoder_)
        return;
    // Must come before the reset and dropPcm(), because position() looks at the decoder and the
    // PCM counters.
    closedPosition_ = position();
    decoder_.reset();
    dropPcm();
}

int32_t TMpegDecoder::setPosition(int64_t frame) {
    if (empty())
        return ZORIVE_ERR_NO_STREAM;
    // The frame count itself is allowed and means the end: a stream of 100 frames takes 0 to 100.
    if (frame < 0 || frame > layout_->frames)
        return ZORIVE_ERR_POSITION;
    if (!decoder_) {
        closedPosition_ = frame;
        return ZORIVE_OK;
    }
    dropPcm();
    const int32_t result = decoder_->seek(frame);
    nextFrame_ = frame;
    return result;
}

// done() may decode ahead. With frame 9 read and frame 10 decoded but untouched, nextFrame_ is 11,
// yet the position is 10.
int64_t TMpegDecoder::position() const {
    if (!decoder_)
        return closedPosition_;
    // A frame none of whose PCM has been read still counts as not decoded.
    if (pcmRead_ == 0 && !pcm_.empty())
        return rawFrame_;
    return nextFrame_;
}

// Needs an open decoder and a pcm_ that is fully read, since a new frame replaces it. The
// decoder's result is negative for an error, 0 at the end and positive for a frame.
int32_t TMpegDecoder::decodeNext() {
    const int16_t* pcm = nullptr;
    size_t frames = 0;
    int64_t frame = 0;
    const int32_t r = decoder_->next(&pcm, &frames, &frame);
    if (r < 0)
        return r;
    if (r == 0) {
        ended_ = true;
        pcm_.clear();
        pcmRead_ = 0;
        return ZORIVE_OK;
    }
    raw_.assign(pcm, pcm + frames * size_t(decoder_->channels()));
    rawFrame_ = frame;
    nextFrame_ = frame + 1;
    convert(0);
    return ZORIVE_OK;
}

// Returns the bytes copied, which may span several frames, 0 at the end, or an error code.
int32_t TMpegDecoder::read(void* buffer, int32_t count) {
    if (!decoder_)
        return ZORIVE_ERR_FILE_NOT_OPEN;
    if (count < 0 || (!buffer && count > 0))
        return ZORIVE_ERR_INVALID_ARGUMENT;
    auto* out = static_cast<uint8_t*>(buffer);
    int32_t filled = 0;
    while (filled < count) {
        if (pcmRead_ < pcm_.size()) {
            const size_t take = std::min(pcm_.size() - pcmRead_, size_t(count - filled));
            std::memcpy(out + filled, pcm_.data() + pcmRead_, take);
            pcmRead_ += take;
            filled += int32_t(take);
            continue;
        }
        // Bytes already copied are not lost to an error: if decoding fails after 4,608 of 10,000
        // bytes, this call returns 4608 and the next one the error. Reporting clears it, so the
        // read after that tries to decode again.
        if (deferredError_ != ZORIVE_OK) {
            if (filled > 0)
                break; // the error comes with the next read
            const int32_t e = deferredError_;
            deferredError_ = ZORIVE_OK;
            return e;
        }
        if (ended_)
            break;
        const int32_t r = decodeNext();
        if (r != ZORIVE_OK)
            deferredError_ = r;
    }
    return filled;
}

// A held error gives false, so a caller looping until done() reads once more and receives it.
bool TMpegDecoder::done() {
    if (!decoder_)
        return false;
    if (pcmRead_ < pcm_.size())
        return false;
    // A frame decoded here stays in pcm_ for the next read().
    if (!ended_ && deferredError_ == ZORIVE_OK) {
        // Look one frame ahead: the stream may have ended with the last read.
        const int32_t r = decodeNext();
        if (r != ZORIVE_OK)
            deferredError_ = r;
    }
    return ended_ && pcmRead_ >= pcm_.size();
}
