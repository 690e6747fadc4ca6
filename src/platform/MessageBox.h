#pragma once
// Message boxes and the application's default error report.
//
// Everything the program tells the user goes through one MessageBoxes object:
// an information box with OK, a question with Yes and No, an error box, and
// the default report of an error that no handler caught. The window installs
// boxes that show on screen; tests install boxes that answer as scripted; the
// command-line modes keep the default, which writes to standard error and
// answers No.
//
// Thread: show() may be called from any thread; an implementation that draws
// on screen hands the box to the main thread and waits for the answer.
// Install and remove implementations on the main thread only, while no box is
// being shown.

#include <span>
#include <string>

namespace platform {

enum class MsgIcon { Information, Question, Warning, Error };
enum class MsgButtons { Ok, YesNo };
enum class MsgResult { Ok, Yes, No, Closed };

// A box with more than a text: a note below the text, a list of lines below
// the note (all of them reachable, however many), and the button that Enter
// presses on a box the user has not touched.
struct MsgBox {
    std::string caption = "Sonivue";
    std::string text;
    std::string note;                   // may be empty
    std::span<const std::string> lines; // may be empty; not owned, valid during show()
    MsgIcon icon = MsgIcon::Information;
    MsgButtons buttons = MsgButtons::Ok;
    // Ok for an OK box; Yes or No for a question.
    MsgResult defaultButton = MsgResult::Ok;
};

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // Shows a modal box and returns how it was closed. Texts are UTF-8. The
    // default button is OK, or Yes for a question.
    virtual MsgResult show(const std::string& caption, const std::string& text, MsgIcon icon,
                           MsgButtons buttons) = 0;
    // Shows a box with a note, lines and a default button of its own. An
    // implementation that shows plain texts only gets here the text, the
    // note and the lines as one text, one a line.
    virtual MsgResult showBox(const MsgBox& box);
};

// The boxes in use.
MessageBoxes& Messages();

// Installs `boxes` (not owned; it must outlive its use), or the default for nullptr.
void SetMessageBoxes(MessageBoxes* boxes);

// An information box with an OK button.
void ShowInformation(const std::string& text, const std::string& caption = "Sonivue");
// A question with Yes and No; true only for Yes.
bool AskYesNo(const std::string& text, const std::string& caption = "Sonivue");
// A question with Yes and No whose default is No, `note` and `lines` below
// its text; true only for Yes.
bool AskYesNoDefaultNo(const std::string& text, const std::string& note,
                       std::span<const std::string> lines, const std::string& caption = "Sonivue");
// An error box with an OK button.
void ShowError(const std::string& text, const std::string& caption = "Sonivue");
// The application's default report of an error that no handler caught: a box
// with the error's text; the program goes on.
void ReportError(const std::string& text);

} // namespace platform
