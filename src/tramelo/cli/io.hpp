#pragma once
// Where a command reads and writes: the process's standard streams, or strings when a test runs the
// commands in-process.
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>

namespace tramelo::cli {

struct Io {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
    // Only a terminal can answer a question, and only a terminal shows the progress line.
    bool in_is_terminal = false;
    bool err_is_terminal = false;
    // Whether whoever read the output has gone (a pipe into `head` that has all it wanted): the work is done
    // then, and output that could not be written is no failure. Unset: never.
    std::function<bool()> reader_gone = {};
    // Only output to a terminal is coloured.
    bool out_is_terminal = false;
};

// `text` safe to show on a terminal: a file name can hold any byte but "/", and an escape sequence or a
// carriage return in one would otherwise repaint the screen or fake a line of ours (the question, say).
// Every control character (C0, DEL and the C1 range of UTF-8) is shown as ls shows it, "\" and three
// octal digits ("\033"). With `keep_newlines` the line breaks of a composed text stay; a name itself is
// shown without. Showing a shown text again changes nothing.
std::string terminal_text(std::string_view text, bool keep_newlines = true);

// "tramelo: {text}" on a line of its own, written at once; control characters shown as terminal_text
// shows them.
void error_line(std::ostream& err, std::string_view text);

}  // namespace tramelo::cli
