// The prompt facility: keystroke prompts on a terminal, plain lines otherwise.
#include <iostream>
#include <memory>

#include "base/format.hpp"
#include "base/text.hpp"
#include "controller/prompt/prompt.hpp"
#include "platform/platform.hpp"

namespace kmt::controller::prompt {

namespace {

// Byte values that readKey compares with its input. Backspace has two of them, 0x08 and 0x7f,
// because terminals differ in which one the key sends.
constexpr int k_ctrlC = 0x03;
constexpr int k_ctrlD = 0x04;
constexpr int k_backspace = 0x08;
constexpr int k_escape = 0x1b;
constexpr int k_delete = 0x7f;

// The carriage return comes first so that the erase, which runs from the cursor to the end of the
// screen, also takes the start of the current line.
constexpr const char* k_clearBelow = "\r\x1b[J";
constexpr const char* k_hideCursor = "\x1b[?25l";
constexpr const char* k_showCursor = "\x1b[?25h";
constexpr const char* k_done = "\xE2\x9C\x94 ";  // check mark

class StandardTerminal final : public Terminal {
public:
    bool Interactive() override { return platform::StdinIsTerminal(); }
    void BeginKeys() override {
        std::cout.flush();
        raw_ = std::make_unique<platform::RawTerminal>();
    }
    void EndKeys() override {
        std::cout.flush();
        raw_.reset();
    }
    int ReadByte() override {
        std::cout.flush();
        return platform::ReadByte();
    }
    std::optional<std::string> ReadLine() override {
        std::cout.flush();
        std::string line;
        if (!std::getline(std::cin, line)) return std::nullopt;
        // getline removes the "\n" alone. With CRLF input the answer "1" would otherwise arrive as
        // "1\r" and match no item number.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
    }
    void Write(std::string_view text) override {
        std::cout << text;
        std::cout.flush();
    }

private:
    // Set between BeginKeys and EndKeys and empty otherwise; resetting it is how keystroke mode is
    // left.
    std::unique_ptr<platform::RawTerminal> raw_;
};

// Not owned: the object given to SetTerminal must stay alive until another one, or nullptr,
// replaces it.
Terminal* g_terminal = nullptr;

// Keystroke mode for the length of one prompt.
class Keys {
public:
    // Begin and end are tied to scope, so each return inside the key loops, and an exception too,
    // leaves keystroke mode.
    explicit Keys(Terminal& t) : t_(t) { t_.BeginKeys(); }
    ~Keys() { t_.EndKeys(); }
    Keys(const Keys&) = delete;
    Keys& operator=(const Keys&) = delete;

private:
    Terminal& t_;
};

enum class Key { None, Up, Down, Enter, Backspace, Interrupt, End, Char };

// `byte` has a meaning for Key::Char alone. A default KeyPress is None, which the key loops
// ignore.
struct KeyPress {
    Key key = Key::None;
    char byte = 0;
};

// Reads one key; escape sequences other than the arrows are swallowed whole.
KeyPress readKey(Terminal& t) {
    const int c = t.ReadByte();
    if (c < 0) return {Key::End};
    switch (c) {
        case k_ctrlC:
            return {Key::Interrupt};
        case k_ctrlD:
            return {Key::End};
        case '\r':
        case '\n':
            return {Key::Enter};
        case k_delete:
        case k_backspace:
            return {Key::Backspace};
        default:
            break;
    }
    if (c == k_escape) {
        const int next = t.ReadByte();
        if (next < 0) return {Key::End};
        // Arrow keys come as ESC [ A or as ESC O A, depending on the terminal's mode, so both
        // introducers lead into the same loop.
        if (next != '[' && next != 'O') return {Key::None};
        for (;;) {
            const int b = t.ReadByte();
            if (b < 0) return {Key::End};
            // A byte in this range ends the sequence, and parameter bytes before it are passed
            // over. ESC [ 1 ; 5 A therefore still counts as Up, while ESC [ 3 ~ is read up to the
            // "~" and gives None, so no stray characters reach the input.
            if (b >= 0x40 && b <= 0x7e) {
                if (b == 'A') return {Key::Up};
                if (b == 'B') return {Key::Down};
                return {Key::None};
            }
        }
    }
    // Remaining control bytes, Tab among them, are ignored. Bytes from 0x80 up pass as Char, so
    // one UTF-8 character arrives as several key presses.
    if (c < 0x20) return {Key::None};
    return {Key::Char, static_cast<char>(c)};
}

// Removes UTF-8 continuation bytes (10xxxxxx) until a byte that starts a character has gone too.
// For "é", stored as C3 A9, the loop pops A9, goes on, pops C3 and stops. Empty text stays empty.
void dropLastCodePoint(std::string& text) {
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text.back());
        text.pop_back();
        if ((c & 0xC0) != 0x80) break;
    }
}

std::string shown(const std::string& input, bool mask) {
    return mask ? Stars(input) : input;
}

Error interrupted() {
    return Error{k_interrupted};
}
Error ended() {
    return Error{k_endOfInput};
}

Result<std::string> selectLine(Terminal& t, const SelectPrompt& p) {
    std::string menu = "? " + p.Label + "\n";
    for (std::size_t i = 0; i < p.Items.size(); ++i)
        menu += Sprintf("  %d) %s\n", static_cast<int>(i + 1), p.Items[i]);
    t.Write(menu);
    const auto line = t.ReadLine();
    if (!line) return ended();
    // With no items an empty line falls through to the "invalid choice" error, since there is no
    // first item to return.
    if (line->empty() && !p.Items.empty()) return p.Items.front();
    // Item texts are tried before numbers: if the first item is itself called "2", the answer 2
    // gives that item and not the second one.
    for (const auto& item : p.Items)
        if (*line == item) return item;
    // The number is compared as text, so "1" matches but "01" or " 1" does not.
    for (std::size_t i = 0; i < p.Items.size(); ++i)
        if (*line == std::to_string(i + 1)) return p.Items[i];
    return Errorf("invalid choice: %s", *line);
}

Result<std::string> selectKeys(Terminal& t, const SelectPrompt& p) {
    Keys keys(t);
    // Stays below Items.size() for a list with items and at 0 for an empty one. Moves stop at
    // either end and do not wrap round.
    std::size_t cursor = 0;
    // No newline follows the last item, so the cursor rests Items.size() lines below the label.
    // `erase` depends on that: with three items it moves up three lines before clearing.
    auto draw = [&] {
        std::string block = "? " + p.Label + ":";
        for (std::size_t i = 0; i < p.Items.size(); ++i)
            block += (i == cursor ? "\n\xE2\x96\xB8 " : "\n  ") + p.Items[i];
        return block;
    };
    // From the last item line back to the label line, and clear everything drawn.
    const std::string erase =
        (p.Items.empty() ? std::string() : Sprintf("\x1b[%dA", static_cast<int>(p.Items.size()))) +
        k_clearBelow;
    t.Write(std::string(k_hideCursor) + draw());
    for (;;) {
        const auto press = readKey(t);
        switch (press.key) {
            case Key::Up:
                if (cursor > 0) --cursor;
                break;
            case Key::Down:
                // Written as cursor + 1 < size because size - 1 would wrap to a huge unsigned
                // value for an empty list.
                if (cursor + 1 < p.Items.size()) ++cursor;
                break;
            case Key::Char:
                if (press.byte == 'k' && cursor > 0) --cursor;
                if (press.byte == 'j' && cursor + 1 < p.Items.size()) ++cursor;
                break;
            case Key::Enter: {
                // An empty list has nothing to choose, and Items[cursor] would be out of range;
                // the prompt stays open until it is interrupted or input ends.
                if (p.Items.empty()) break;
                std::string out = erase;
                if (!p.HideSelected) out += k_done + p.Label + ": " + p.Items[cursor] + "\n";
                // The cursor was hidden before the first drawing, so each way out of the loop has
                // to show it again.
                t.Write(out + k_showCursor);
                return p.Items[cursor];
            }
            case Key::Interrupt:
                t.Write(erase + k_showCursor);
                return interrupted();
            case Key::End:
                t.Write(erase + k_showCursor);
                return ended();
            default:
                break;
        }
        t.Write(erase + draw());
    }
}

Result<std::string> textLine(Terminal& t, const TextPrompt& p) {
    t.Write("? " + p.Label + ": ");
    auto line = t.ReadLine();
    // Ends the question's line on the output, since the answer's own line end is not echoed there.
    // It is written before the end-of-input test, so that case leaves a finished line as well.
    t.Write("\n");
    if (!line) return ended();
    if (p.Check)
        if (auto r = p.Check(*line); !r) return r.error();
    return *line;
}

// The line of a text prompt as it stands on the screen. Keys change it at its end only, so each
// key writes what it changed: a long line costs its length once, not once per key.
class EditLine {
public:
    EditLine(Terminal& t, const TextPrompt& p) : t_(t), p_(p), head_("? " + p.Label + ": ") {
        // Start value for the running cursor column. Append and DropLast keep it in step with the
        // input, and backToInput uses it to find the way back from the message line.
        columns_ = CharacterCount(head_);
    }

    const std::string& Input() const { return input_; }
    bool Refused() const { return message_.has_value(); }

    // Does not run the check, so a prompt that would refuse empty input shows no message before
    // the first key.
    void Draw() {
        std::string out = k_clearBelow + head_ + shown(input_, p_.Mask);
        if (message_) out += "\n>> " + *message_ + backToInput();
        t_.Write(out);
    }

    void Append(char byte) {
        input_ += byte;
        // A byte that continues a character adds no column; a masked character is one star.
        const bool starts_character = (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
        // Must be counted before check() runs, because the text check() returns may move the
        // cursor to this column. For a masked "é" the byte C3 adds a star and a column, and A9
        // adds neither.
        if (starts_character) ++columns_;
        std::string out = p_.Mask ? std::string(starts_character ? "*" : "") : std::string(1, byte);
        t_.Write(out + check());
    }

    void DropLast() {
        // Nothing to delete, but the check still runs, so Backspace on an untouched prompt can
        // bring up its message.
        if (input_.empty()) return t_.Write(check());
        dropLastCodePoint(input_);
        --columns_;
        // Steps back over the dropped character and erases from there to the end of the line; the
        // column count is already reduced when check() uses it.
        t_.Write("\b\x1b[K" + check());
    }

    // Runs the check and returns what redraws the message under the line when it changed.
    std::string check() {
        std::optional<std::string> message;
        if (p_.Check)
            if (auto r = p_.Check(input_); !r) message = r.error().message;
        // An unchanged message needs no output, which keeps most keystrokes down to the character
        // itself.
        if (message == message_) return {};
        message_ = std::move(message);
        // Moves to the line below, clears it, writes the new message if there is one and returns.
        // With the label "Port" and "44" typed, the head has 8 characters and columns_ is 10, so
        // the cursor goes up one line, to its start and 10 columns right.
        return "\n\r\x1b[K" + (message_ ? ">> " + *message_ : std::string()) + backToInput();
    }

private:
    // From the line under the input back up to the input's end.
    std::string backToInput() const { return Sprintf("\x1b[1A\r\x1b[%dC", static_cast<int>(columns_)); }

    Terminal& t_;
    // A reference to the caller's prompt, which must outlive this object.
    const TextPrompt& p_;
    std::string head_;
    std::string input_;
    std::size_t columns_ = 0;  // of the head and the input as shown
    std::optional<std::string> message_;
};

Result<std::string> textKeys(Terminal& t, const TextPrompt& p) {
    Keys keys(t);
    EditLine line(t, p);
    line.Draw();
    for (;;) {
        const auto press = readKey(t);
        switch (press.key) {
            case Key::Char:
                line.Append(press.byte);
                break;
            case Key::Backspace:
                line.DropLast();
                break;
            case Key::Enter:
                // Enter checks again because nothing has been checked when it is the first key
                // pressed. A refused input keeps the loop going with the text intact.
                t.Write(line.check());
                if (line.Refused()) break;
                t.Write(std::string(k_clearBelow) +
                        (p.HideEntered ? "" : k_done + p.Label + ": " + shown(line.Input(), p.Mask) + "\n"));
                return line.Input();
            case Key::Interrupt:
                t.Write(std::string(k_clearBelow) + "\n");
                return interrupted();
            case Key::End:
                t.Write(std::string(k_clearBelow) + "\n");
                return ended();
            default:
                break;
        }
    }
}

}  // namespace

std::string Stars(std::string_view text) {
    return std::string(CharacterCount(text), '*');
}

StreamTerminal::StreamTerminal(std::istream& in, std::ostream& out, bool interactive)
    : in_(in), out_(out), interactive_(interactive) {}

int StreamTerminal::ReadByte() {
    const int c = in_.get();
    // get() yields bytes as values from 0 to 255, so a byte such as 0xFF is not mistaken for the
    // end of input.
    return c == std::char_traits<char>::eof() ? -1 : c;
}

std::optional<std::string> StreamTerminal::ReadLine() {
    std::string line;
    // A last line without a line end is still returned; the read fails once there is nothing left
    // to take.
    if (!std::getline(in_, line)) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

void StreamTerminal::Write(std::string_view text) {
    out_ << text;
    out_.flush();
}

Terminal& CurrentTerminal() {
    static StandardTerminal standard;
    return g_terminal != nullptr ? *g_terminal : standard;
}

void SetTerminal(Terminal* terminal) {
    g_terminal = terminal;
}

Result<std::string> Select(const SelectPrompt& prompt) {
    Terminal& t = CurrentTerminal();
    return t.Interactive() ? selectKeys(t, prompt) : selectLine(t, prompt);
}

Result<std::string> Text(const TextPrompt& prompt) {
    Terminal& t = CurrentTerminal();
    return t.Interactive() ? textKeys(t, prompt) : textLine(t, prompt);
}

Result<bool> Confirm(const ConfirmPrompt& prompt) {
    // Built on Text without a check, so Enter accepts whatever was typed. Interruption and end of
    // input come back as errors and are not turned into "no".
    auto answer = Text({prompt.Label + " [y/N]", nullptr, false, prompt.HideEntered});
    if (!answer) return answer.error();
    return *answer == "y" || *answer == "Y";
}

}  // namespace kmt::controller::prompt
