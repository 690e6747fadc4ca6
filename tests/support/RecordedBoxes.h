#pragma once
// Message boxes for tests: installed for the life of the object, each box
// answered with OK at once and kept. Boxes may come from any thread.

#include "platform/MessageBox.h"

#include <mutex>
#include <string>
#include <vector>

class RecordedBoxes : public platform::MessageBoxes {
public:
    struct Box {
        std::string caption;
        std::string text;
        platform::MsgIcon icon;
        platform::MsgButtons buttons;
    };

    RecordedBoxes() { platform::SetMessageBoxes(this); }
    ~RecordedBoxes() override { platform::SetMessageBoxes(nullptr); }
    RecordedBoxes(const RecordedBoxes&) = delete;
    RecordedBoxes& operator=(const RecordedBoxes&) = delete;

    platform::MsgResult show(const std::string& caption, const std::string& text,
                             platform::MsgIcon icon, platform::MsgButtons buttons) override {
        std::lock_guard lock(m_);
        shown_.push_back({caption, text, icon, buttons});
        return platform::MsgResult::Ok;
    }

    // The boxes shown so far, in order.
    std::vector<Box> shown() const {
        std::lock_guard lock(m_);
        return shown_;
    }
    // Their texts.
    std::vector<std::string> texts() const {
        std::lock_guard lock(m_);
        std::vector<std::string> t;
        for (const Box& b : shown_)
            t.push_back(b.text);
        return t;
    }

private:
    mutable std::mutex m_;
    std::vector<Box> shown_; // guarded by m_
};
