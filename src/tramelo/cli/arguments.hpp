#pragma once
// The command line's options: what they are, which command each belongs to, and how the arguments become
// one record or a refusal.
#include <string>
#include <string_view>
#include <vector>

#include "tramelo/core/analysis/pipeline.hpp"

namespace tramelo::cli {

enum class Command { none, analyze, organize, undo, download_model, diff, forget_marks };

struct Options {
    Command command = Command::none;
    std::string command_name;  // "--analyze", "--organize", "--undo", "--download-model" or "--diff", for messages
    // The folder to analyse or organise; for --undo, the report (or journal) of the organisation to undo; for
    // --diff, the first document; for --forget-marks, the folder whose marks go.
    std::string folder;
    double threshold = core::DEFAULT_THRESHOLD;
    bool recursive = false;
    bool semantic = false;
    bool json = false;
    bool copy = false;
    bool move = false;
    bool no_loose = false;
    bool yes = false;
    // Errors also in the words of the library or server that raised them, for someone asking for help.
    bool verbose = false;
    // For --diff, the document the first is set against.
    std::string second_document;
    // For --organize: the documents left where they are (--exclude, repeatable), and the plan saved from
    // --analyze --json to carry out instead of analysing again (--plan).
    std::vector<std::string> excluded;
    std::string plan;
    // For --organize: how each group's folder is laid out (--layout plana or final-primero).
    core::OrganizeLayout layout = core::OrganizeLayout::flat;
};

// A refusal of the command line itself; its message is shown as it is.
struct UsageError {
    std::string message;
};

// True when some argument is one of the command line's commands or options: the user asked for the
// command line rather than the window.
bool asks_for_command_line(const std::vector<std::string>& args);

// True when `name` is among the arguments, wherever it stands.
bool has_argument(const std::vector<std::string>& args, std::string_view name);

// The arguments after the program's name as one record; throws UsageError for anything it cannot accept.
Options parse_arguments(const std::vector<std::string>& args);

}  // namespace tramelo::cli
