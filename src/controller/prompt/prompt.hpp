// The wizard: the terminal prompt facility (select lists, text prompts with a check, masked input,
// yes/no confirmation), the record of the wizard's answers and the operation menu.
//
// On a terminal the prompts read keys one by one in raw mode and redraw themselves. When standard
// input is not a terminal, each prompt reads one plain line instead (nothing is echoed), so a
// script can drive the wizard:
//   select list   the item's text or its number (1 for the first); an empty line takes the first
//   text prompt   the line is the answer; when the check fails the prompt fails with its message
//   confirmation  "y" or "Y" is yes, anything else no
// A prompt interrupted by Ctrl+C fails with "^C"; one whose input ends fails with "^D".
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace kmt::controller::prompt {

inline constexpr const char* k_interrupted = "^C";
inline constexpr const char* k_endOfInput = "^D";

// Where the prompts read and draw. The standard one is the process's standard input and output.
class Terminal {
public:
    virtual ~Terminal() = default;
    // True: keystrokes one at a time with redrawing; false: one plain line per prompt.
    virtual bool Interactive() = 0;
    // Keystroke mode on and off around one prompt.
    virtual void BeginKeys() {}
    virtual void EndKeys() {}
    // One byte of input; -1 when input has ended.
    virtual int ReadByte() = 0;
    // One line without its line end; nothing when input has ended.
    virtual std::optional<std::string> ReadLine() = 0;
    virtual void Write(std::string_view text) = 0;
};

// A terminal over streams, for tests and scripted runs: `interactive` chooses keystroke mode.
class StreamTerminal final : public Terminal {
public:
    StreamTerminal(std::istream& in, std::ostream& out, bool interactive);
    bool Interactive() override { return interactive_; }
    int ReadByte() override;
    std::optional<std::string> ReadLine() override;
    void Write(std::string_view text) override;

private:
    std::istream& in_;
    std::ostream& out_;
    bool interactive_;
};

// The terminal the prompts use: standard input and output unless a test set another.
Terminal& CurrentTerminal();
// Makes the prompts use `terminal`; nullptr goes back to standard input and output.
void SetTerminal(Terminal* terminal);

// The check of a text prompt: no error when the input is acceptable, else the message to show.
using Validate = std::function<Result<void>(const std::string&)>;

struct SelectPrompt {
    std::string Label;
    std::vector<std::string> Items;
    bool HideSelected = false;  // erase the list once answered instead of leaving the choice shown
};

struct TextPrompt {
    std::string Label;
    Validate Check;            // run on every keystroke and on Enter; none: anything goes
    bool Mask = false;         // echo each typed character as "*"
    bool HideEntered = false;  // erase the answered line
};

struct ConfirmPrompt {
    std::string Label;
    bool HideEntered = false;
};

// The chosen item's text. The cursor starts on the first item; arrow keys or j/k move it, Enter
// chooses.
Result<std::string> Select(const SelectPrompt& prompt);
// The typed text; Enter is refused while the check fails, and its message is shown under the input.
Result<std::string> Text(const TextPrompt& prompt);
// True for "y" or "Y", false for any other answer, the empty one included.
Result<bool> Confirm(const ConfirmPrompt& prompt);

// One "*" per character of the text, as a masked prompt shows it.
std::string Stars(std::string_view text);

// The wizard's answers: the export path fills the source fields, the import path the dest ones.
class Prompt {
public:
    std::string sourceScheme;
    std::string sourcePort;
    std::string sourceUsername;
    std::string sourcePassword;
    std::string destScheme;
    std::string destPort;
    std::string destUsername;
    std::string destPassword;

    // The wizard's export path: questions, confirmation, the whole export, final report.
    void Export();
    // The wizard's import path: questions, confirmation, the whole import, final report.
    void Import();
};

// The operation menu, then the chosen wizard path to its end.
void NewPrompt();

}  // namespace kmt::controller::prompt
