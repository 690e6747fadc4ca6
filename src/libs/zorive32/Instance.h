#pragma once
// One decoder instance behind a TMpegHandle: the attached stream, its
// settings, and while the file is open the decoder and the PCM of the frame
// being read.
//
// Thread: one at a time (the caller's rule). Callbacks run on the calling
// thread inside the call that causes them, after the instance's state is
// final, so they may read it back.

#include "FrameDecoder.h"
#include "StreamLayout.h"
#include "abi/zorive32.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct TMpegDecoder {
public:
    TMpegDecoder(TMpegCallback callback, void* user) : changed_(callback), changedUser_(user) {}

    void setDecodeCallback(TMpegDecodeCallback callback, void* user) {
        progress_ = callback;
        progressUser_ = user;
    }
    void setTrailingBytes(uint64_t n) { trailing_ = n; }
    void setFileOffset(uint64_t n) { offset_ = n; }
    void setExact(bool exact) { exact_ = exact; }

    int32_t setFileName(const char* name);
    const std::string& fileName() const { return name_; }
    bool empty() const { return !layout_.has_value(); }
    int32_t info(TMpegInfo* out) const;
    int32_t scan();
    void clear();

    int32_t setChannelMode(int mode);
    int channelMode() const { return channelMode_; }

    int32_t open();
    void close();
    int32_t setPosition(int64_t frame);
    int64_t position() const;
    int32_t read(void* buffer, int32_t count);
    bool done();

private:
    int outChannels() const;
    int32_t decodeNext();
    void convert(size_t fromSample);
    void dropPcm();
    void notifyChanged();
    zorive::LayoutOptions options();

    // Settings.
    TMpegCallback changed_;
    void* changedUser_;
    TMpegDecodeCallback progress_ = nullptr;
    void* progressUser_ = nullptr;
    uint64_t trailing_ = 0;
    uint64_t offset_ = 0;
    bool exact_ = false;
    int channelMode_ = cmBoth;

    // The attached stream.
    std::string name_;
    std::shared_ptr<const zorive::SourceFile> file_;
    std::optional<zorive::StreamLayout> layout_;

    // Reading: the decoder exists while the file is open.
    std::unique_ptr<zorive::FrameDecoder> decoder_;
    int64_t closedPosition_ = 0; // where reading starts when the file opens
    int64_t nextFrame_ = 0;      // while open: the frame the decoder gives next
    std::vector<int16_t> raw_;   // the last frame decoded, as decoded
    int64_t rawFrame_ = 0;
    std::vector<uint8_t> pcm_; // its PCM in the channel mode from sample frame pcmBase_ on
    size_t pcmBase_ = 0;
    size_t pcmRead_ = 0; // bytes of pcm_ already read
    bool ended_ = false; // the decoder has no more frames
    int32_t deferredError_ = ZORIVE_OK;
};
