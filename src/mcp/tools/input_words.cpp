#include "mcp/tools/input_words.h"

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>

namespace mcp::tools {

namespace {

// A key and what it does at a shell prompt, as the terminal's program receives it.
struct Key {
    std::string name;
    std::string_view does;
    bool depends_on_shell = false;
};

constexpr std::string_view DEPENDS = "depends on the program";

// C0 controls, by their byte.
std::optional<Key> control_key(unsigned char byte)
{
    struct Row {
        std::string_view name;
        std::string_view does;
        bool depends = false;
    };
    static constexpr std::array<Row, 32> ROWS = { {
        { "Ctrl+@", "a control key; what it does depends on the program" },
        { "Ctrl+A", "moves to the start of the line" },
        { "Ctrl+B", "moves back one character" },
        { "Ctrl+C", "interrupts the running program" },
        { "Ctrl+D", "ends the input: on an empty line the shell or the program reading it exits" },
        { "Ctrl+E", "moves to the end of the line" },
        { "Ctrl+F", "moves forward one character" },
        { "Ctrl+G", "cancels the editing command under way" },
        { "Ctrl+H", "deletes the character before the cursor" },
        { "Tab", "lets the shell complete the text", true },
        { "Ctrl+J (line feed)", "submits the line, as Enter does" },
        { "Ctrl+K", "deletes from the cursor to the end of the line" },
        { "Ctrl+L", "clears the screen" },
        { "Enter", "submits the line: the shell runs it" },
        { "Ctrl+N", "recalls the next command of the history", true },
        { "Ctrl+O", "runs the recalled command and recalls the one after it", true },
        { "Ctrl+P", "recalls an earlier command", true },
        { "Ctrl+Q", "resumes output stopped with Ctrl+S" },
        { "Ctrl+R", "searches the command history for what follows", true },
        { "Ctrl+S", "stops the output, or searches the history forward", true },
        { "Ctrl+T", "swaps the two characters before the cursor" },
        { "Ctrl+U", "deletes the line before the cursor" },
        { "Ctrl+V", "takes the next key as it is, even a control key" },
        { "Ctrl+W", "deletes the word before the cursor" },
        { "Ctrl+X", "starts a two-key command (Ctrl+X Ctrl+E opens the line in an editor and runs it)", true },
        { "Ctrl+Y", "pastes text deleted earlier", true },
        { "Ctrl+Z", "stops the running program and puts it in the background" },
        { "Escape", "starts a key with Alt, or leaves a mode (as in vi)" },
        { "Ctrl+\\", "quits the running program" },
        { "Ctrl+]", "a control key; what it does depends on the program" },
        { "Ctrl+^", "a control key; what it does depends on the program" },
        { "Ctrl+_", "undoes the last edit of the line" },
    } };
    if (byte >= ROWS.size())
        return std::nullopt;
    const Row& row = ROWS[byte];
    return Key { std::string(row.name), row.does, row.depends };
}

// Cursor and editing keys of an arrow, Home or End, by the final byte of their sequence.
std::optional<Key> cursor_key(char final_byte)
{
    switch (final_byte) {
    case 'A':
        return Key { "Up", "recalls an earlier command", true };
    case 'B':
        return Key { "Down", "recalls the next command of the history", true };
    case 'C':
        return Key { "Right", "moves the cursor right" };
    case 'D':
        return Key { "Left", "moves the cursor left" };
    case 'H':
        return Key { "Home", "moves to the start of the line" };
    case 'F':
        return Key { "End", "moves to the end of the line" };
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
        return Key { "F" + std::to_string(final_byte - 'P' + 1), "a function key; what it does depends on the program" };
    default:
        return std::nullopt;
    }
}

// "~" keys by their number.
std::optional<Key> tilde_key(int number)
{
    switch (number) {
    case 1:
    case 7:
        return Key { "Home", "moves to the start of the line" };
    case 2:
        return Key { "Insert", "switches between inserting and overwriting" };
    case 3:
        return Key { "Delete", "deletes the character under the cursor" };
    case 4:
    case 8:
        return Key { "End", "moves to the end of the line" };
    case 5:
        return Key { "Page Up", "scrolls or pages up; in some shells recalls an earlier command", true };
    case 6:
        return Key { "Page Down", "scrolls or pages down; in some shells recalls a later command", true };
    case 200:
        return Key { "Start of a paste", "what follows is taken as pasted text until the end of the paste" };
    case 201:
        return Key { "End of a paste", "ends the pasted text" };
    default:
        break;
    }
    // F5 is 15; F6 to F10 are 17 to 21; F11 and F12 are 23 and 24.
    static constexpr std::array<std::pair<int, int>, 8> FUNCTIONS = { { { 15, 5 }, { 17, 6 }, { 18, 7 }, { 19, 8 },
        { 20, 9 }, { 21, 10 }, { 23, 11 }, { 24, 12 } } };
    for (const auto& [code, f] : FUNCTIONS)
        if (code == number)
            return Key { "F" + std::to_string(f), "a function key; what it does depends on the program" };
    return std::nullopt;
}

std::string modifier_names(int modifier)
{
    // xterm's modifier parameter: 1 plus Shift 1, Alt 2, Ctrl 4.
    const int bits = modifier - 1;
    std::string names;
    if (bits & 4)
        names += "Ctrl+";
    if (bits & 2)
        names += "Alt+";
    if (bits & 1)
        names += "Shift+";
    return names;
}

// Alt with a printable key, as ESC and the key.
Key alt_key(char key)
{
    const std::string name = key == 0x7f ? "Alt+Backspace" : std::string("Alt+") + key;
    switch (key) {
    case 'b':
        return { name, "moves back one word" };
    case 'f':
        return { name, "moves forward one word" };
    case 'd':
        return { name, "deletes the word after the cursor" };
    case 0x7f:
        return { name, "deletes the word before the cursor" };
    case '.':
    case '_':
        return { name, "inserts the last word of the previous command", true };
    case 'y':
        return { name, "swaps the pasted text for text deleted before it", true };
    case '<':
    case '>':
        return { name, key == '<' ? "recalls the first command of the history" : "returns to the line being typed", true };
    case 'r':
        return { name, "undoes every change to the recalled line" };
    case 'u':
    case 'l':
    case 'c':
        return { name, "changes the case of the next word" };
    case '#':
        return { name, "turns the line into a comment and submits it" };
    default:
        return { name, "a key with Alt; what it does depends on the program" };
    }
}

// The key a sequence starting at `at` (an ESC) sends, and where it ends.
std::pair<Key, std::size_t> escape_key(std::string_view input, std::size_t at)
{
    const std::size_t next = at + 1;
    if (next >= input.size() || input[next] == '\x1b')
        return { *control_key(0x1b), next };
    const char kind = input[next];
    if (kind == '[' || kind == 'O') {
        // Parameters, intermediates, then one final byte (ECMA-48).
        std::size_t end = next + 1;
        while (end < input.size() && input[end] >= 0x30 && input[end] <= 0x3f)
            ++end;
        const std::string_view parameters = input.substr(next + 1, end - next - 1);
        while (end < input.size() && input[end] >= 0x20 && input[end] <= 0x2f)
            ++end;
        if (end >= input.size() || input[end] < 0x40 || input[end] > 0x7e)
            return { Key { "An unfinished escape sequence", DEPENDS }, end };
        const char final_byte = input[end];
        int first = 0, second = 0;
        const auto semicolon = parameters.find(';');
        const auto number = [](std::string_view text) {
            int value = 0;
            for (const char c : text) {
                if (c < '0' || c > '9' || value > 100000)
                    return -1;
                value = value * 10 + (c - '0');
            }
            return value;
        };
        first = number(parameters.substr(0, semicolon));
        second = semicolon == std::string_view::npos ? 1 : number(parameters.substr(semicolon + 1));
        std::optional<Key> key;
        if (final_byte == '~' && first >= 0)
            key = tilde_key(first);
        else if (final_byte == 'Z' && kind == '[')
            key = Key { "Shift+Tab", "moves back through completions", true };
        else if (first >= 0 && first <= 1)
            key = cursor_key(final_byte);
        if (key && second > 1) {
            key->name = modifier_names(second) + key->name;
            if (key->name.ends_with("Left") || key->name.ends_with("Right"))
                key->does = key->name.ends_with("Left") ? "moves back one word" : "moves forward one word";
        }
        if (!key)
            key = Key { "An escape sequence (ESC " + std::string(input.substr(next, end - next + 1)) + ")",
                "what it does depends on the program" };
        return { *key, end + 1 };
    }
    if (kind == ']' || kind == 'P' || kind == '_' || kind == '^' || kind == 'X') {
        // A string sequence: up to BEL or ESC \.
        std::size_t end = next + 1;
        while (end < input.size() && input[end] != '\x07' && !(input[end] == '\x1b' && end + 1 < input.size() && input[end + 1] == '\\'))
            ++end;
        end = end < input.size() ? end + (input[end] == '\x07' ? 1 : 2) : end;
        return { Key { "A terminal control string", "what it does depends on the program" }, end };
    }
    if (static_cast<unsigned char>(kind) >= 0x20 && static_cast<unsigned char>(kind) <= 0x7f)
        return { alt_key(kind), next + 1 };
    return { *control_key(0x1b), next };
}

// Whether a line holds a history expansion ("!!", "!-2", "!$", "!word") or a quick
// substitution ("^old^new" at its start), which the shell replaces with earlier commands.
bool expands_history(std::string_view text)
{
    if (text.starts_with('^'))
        return true;
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '!') {
            const char next = text[i + 1];
            if (next != ' ' && next != '\t' && next != '=' && next != '(' && next != '"')
                return true;
        }
    return false;
}

// Whether a word of the text is "fc", which runs commands again from the history.
bool runs_fc(std::string_view text)
{
    for (std::size_t at = text.find("fc"); at != std::string_view::npos; at = text.find("fc", at + 1)) {
        const bool starts = at == 0 || std::string_view(" \t;&|(`").find(text[at - 1]) != std::string_view::npos;
        const bool ends = at + 2 == text.size() || std::string_view(" \t;&|)").find(text[at + 2]) != std::string_view::npos;
        if (starts && ends)
            return true;
    }
    return false;
}

} // namespace

InputWords describe_input(std::string_view input, std::string_view on_line)
{
    InputWords words;
    struct Seen {
        std::string name;
        std::string does;
        int count = 0;
    };
    std::vector<Seen> seen;
    std::unordered_map<std::string, std::size_t> place; // where a name is in `seen`
    const auto note = [&](const Key& key) {
        words.depends_on_shell = words.depends_on_shell || key.depends_on_shell;
        const auto [it, added] = place.try_emplace(key.name, seen.size());
        if (added)
            seen.push_back({ key.name, std::string(key.does), 1 });
        else
            ++seen[it->second].count;
    };
    // The line's printable text so far, for the history checks: what is on it already, then the
    // input's, a line at a time.
    std::string text(on_line);
    const auto check_text = [&] {
        if (expands_history(text) || runs_fc(text))
            words.depends_on_shell = true;
        text.clear();
    };
    for (std::size_t i = 0; i < input.size();) {
        const auto byte = static_cast<unsigned char>(input[i]);
        if (byte == 0x1b) {
            const auto [key, end] = escape_key(input, i);
            note(key);
            i = end;
            continue;
        }
        if (byte < 0x20 && byte != '\t') {
            note(*control_key(byte));
            if (byte == '\r' || byte == '\n')
                check_text();
            ++i;
            continue;
        }
        if (byte == '\t') {
            note(*control_key(byte));
            text += ' ';
            ++i;
            continue;
        }
        if (byte == 0x7f) {
            note(Key { "Backspace", "deletes the character before the cursor" });
            ++i;
            continue;
        }
        if (byte == 0xc2 && i + 1 < input.size() && static_cast<unsigned char>(input[i + 1]) >= 0x80
            && static_cast<unsigned char>(input[i + 1]) <= 0x9f) {
            note(Key { "A C1 control character", "a terminal may take it as the start of an escape sequence" });
            i += 2;
            continue;
        }
        text += static_cast<char>(byte);
        ++i;
    }
    check_text();
    // However many different sequences an input holds, the prompt stays readable.
    constexpr std::size_t MOST = 30;
    for (std::size_t i = 0; i < seen.size() && i < MOST; ++i) {
        const Seen& s = seen[i];
        words.keys.push_back(s.name + (s.count > 1 ? " (" + std::to_string(s.count) + " times)" : "") + ": " + s.does);
    }
    if (seen.size() > MOST)
        words.keys.push_back("And " + std::to_string(seen.size() - MOST) + " more kinds of keys and sequences.");
    return words;
}

} // namespace mcp::tools
