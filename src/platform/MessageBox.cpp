/*
 * Routes each message through one replaceable MessageBoxes object, whose pointer sits in an
 * atomic. The free functions fetch it through Messages() at each call, so a newly installed object
 * takes effect with the next box. Plain boxes go to show directly; boxes with a note or lines go
 * to showBox, which falls back on show unless overridden.
 */
#include "MessageBox.h"

#include <atomic>
#include <cstdio>

namespace platform {

namespace {

// The command-line default: a line on standard error; questions are No.
class StderrBoxes final : public MessageBoxes {
public:
    MsgResult show(const std::string& caption, const std::string& text, MsgIcon,
                   MsgButtons buttons) override {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        return buttons == MsgButtons::YesNo ? MsgResult::No : MsgResult::Ok;
    }
};

StderrBoxes gDefault;
std::atomic<MessageBoxes*> gCurrent{&gDefault};

} // namespace

// Text "A", no note and lines "b" and "c" become "A\nb\nc". The default button is lost here,
// because show has no parameter for it.
MsgResult MessageBoxes::showBox(const MsgBox& box) {
    std::string text = box.text;
    if (!box.note.empty())
        text += "\n" + box.note;
    for (const std::string& line : box.lines)
        text += "\n" + line;
    return show(box.caption, text, box.icon, box.buttons);
}

MessageBoxes& Messages() {
    return *gCurrent.load();
}

void SetMessageBoxes(MessageBoxes* boxes) {
    // Null is turned into the default, so Messages() can dereference the pointer without a check.
    gCurrent.store(boxes ? boxes : &gDefault);
}

void ShowInformation(const std::string& text, const std::string& caption) {
    Messages().show(caption, text, MsgIcon::Information, MsgButtons::Ok);
}

bool AskYesNo(const std::string& text, const std::string& caption) {
    // Closing the box without an answer counts as not Yes.
    return Messages().show(caption, text, MsgIcon::Question, MsgButtons::YesNo) == MsgResult::Yes;
}

bool AskYesNoDefaultNo(const std::string& text, const std::string& note,
                       std::span<const std::string> lines, const std::string& caption) {
    MsgBox box;
    box.caption = caption;
    box.text = text;
    box.note = note;
    // Only the view is copied; the caller's strings must last until showBox returns.
    box.lines = lines;
    box.icon = MsgIcon::Question;
    box.buttons = MsgButtons::YesNo;
    box.defaultButton = MsgResult::No;
    return Messages().showBox(box) == MsgResult::Yes;
}

void ShowError(const std::string& text, const std::string& caption) {
    Messages().show(caption, text, MsgIcon::Error, MsgButtons::Ok);
}

void ReportError(const std::string& text) {
    Messages().show("Sonivue", text, MsgIcon::Error, MsgButtons::Ok);
}

} // namespace platform
