#pragma once
// What the MPEG tests share: a chain end that plays a source through, boxes
// that record what they show, and small RIFF WAVE files that claim to hold
// MPEG audio.

#include "audio/chain/MMDSPObj.h"
#include "audio/wave/RiffFixture.h"
#include "platform/MessageBox.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The end of a chain: opens and starts its section as a wave output does,
// and pulls buffers from the head.
class ChainEnd : public TMMCustomSoundComponent {
public:
    bool PublishesProperty(std::string_view PropName) const override { return PropName == "Input"; }

    struct Pull {
        int32_t bytes = 0;
        bool more = false;
        bool wrapped = false;
        std::string data;
    };

    // One buffer of `size` bytes, prepared as the sink prepares it.
    Pull pull(int32_t size) {
        reserve(size);
        header_->dwBufferLength = uint32_t(size);
        header_->dwBytesRecorded = 0;
        header_->LoopEnabled = loopCount_ >= 0 ? -1 : 0;
        header_->LoopCount = std::max(loopCount_, 0);
        header_->LoopWrapped = 0;
        Pull p;
        BufferLoad(header_.get(), p.more);
        p.bytes = int32_t(header_->dwBytesRecorded);
        p.wrapped = header_->LoopWrapped == -1;
        p.data.assign(header_->lpData, size_t(std::max(p.bytes, 0)));
        return p;
    }

    // Looping from now on: `count` more passes (0 endless), or -1 for none.
    void loop(int32_t count) {
        reserve(0);
        loopCount_ = count;
        header_->LoopsLeft = std::max(count, 0);
    }
    int32_t loopsLeft() const { return header_ ? header_->LoopsLeft : 0; }

    struct Play {
        std::string data;     // every byte delivered
        int buffers = 0;      // buffers that carried data
        int wrapped = 0;      // buffers in which the source went back to its start
        bool ended = false;   // the source said that no more follows
        bool partial = false; // a buffer before the last one was not full
    };

    // Opens and starts the chain, pulls buffers of `size` bytes until the
    // source has no more (at most `limit` buffers), then stops and closes it.
    Play play(int32_t size, int limit = 1 << 20) {
        SetBufferSize(size);
        Opened();
        Started();
        Play play = drain(GetBufferSize(), limit);
        Stopped();
        Closed();
        return play;
    }

    // Pulls from the open chain until the source has no more.
    Play drain(int32_t size, int limit = 1 << 20) {
        Play play;
        for (int i = 0; i < limit; ++i) {
            const Pull p = pull(size);
            if (p.bytes > 0) {
                play.partial = play.partial || (p.more && p.bytes < size);
                play.data += p.data;
                ++play.buffers;
            }
            play.wrapped += p.wrapped;
            if (!p.more) {
                play.ended = true;
                break;
            }
        }
        return play;
    }

private:
    // A header whose data area holds `size` bytes; the loop fields survive.
    void reserve(int32_t size) {
        if (header_ && capacity_ >= size)
            return;
        capacity_ = std::max(size, 65536);
        TMMBufferPtr header = AllocBufferHeader(uint32_t(capacity_));
        if (header_)
            header->LoopsLeft = header_->LoopsLeft;
        header_ = std::move(header);
    }

    TMMBufferPtr header_;
    int32_t capacity_ = 0;
    int32_t loopCount_ = -1;
};

// Message boxes that answer OK and remember what they showed.
class RecordedBoxes : public platform::MessageBoxes {
public:
    RecordedBoxes() { platform::SetMessageBoxes(this); }
    ~RecordedBoxes() override { platform::SetMessageBoxes(nullptr); }
    platform::MsgResult show(const std::string&, const std::string& text, platform::MsgIcon icon,
                             platform::MsgButtons buttons) override {
        shown.push_back({text, icon, buttons});
        return platform::MsgResult::Ok;
    }
    struct Box {
        std::string text;
        platform::MsgIcon icon;
        platform::MsgButtons buttons;
    };
    std::vector<Box> shown;
};

// A RIFF WAVE file of format tag `tag` (an MPEG wave format: no average byte
// rate) whose data chunk holds `data`.
inline std::string MpegWave(uint16_t tag, std::string_view data) {
    using namespace riff;
    return Riff(Chunk("fmt ", FmtEx(tag, 2, 44100, 0, 1, 0, 0, "")) + Chunk("data", data));
}
