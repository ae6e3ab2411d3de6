#include "tramelo/cli/arguments.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tramelo/core/organising/plan.hpp"

namespace tramelo::cli {

namespace {

// The options this command line owns, and which command each belongs to. Any of them, anywhere on the
// command line, means the user asked for the command line rather than the window.
struct KnownOption {
    std::string_view name;
    bool analyze;
    bool organize;
    bool undo;
    bool download;
    bool diff;
    // The switch it turns on; null for the option that takes a value.
    bool Options::*flag;
    bool forget_marks = false;
};
constexpr KnownOption KNOWN_OPTIONS[] = {
    {"--threshold", true, true, false, false, false, nullptr},
    {"--recursive", true, true, false, false, false, &Options::recursive},
    {"--semantic", true, true, false, false, false, &Options::semantic},
    {"--json", true, false, false, false, true, &Options::json},
    {"--copy", false, true, false, false, false, &Options::copy},
    {"--move", false, true, false, false, false, &Options::move},
    {"--no-loose", false, true, false, false, false, &Options::no_loose},
    {"--yes", false, true, true, false, false, &Options::yes},
    {"--verbose", true, true, true, true, true, &Options::verbose, true},
    {"--exclude", false, true, false, false, false, nullptr},
    {"--plan", false, true, false, false, false, nullptr},
    {"--layout", false, true, false, false, false, nullptr},
};

const KnownOption* find_option(std::string_view arg) {
    for (const auto& known : KNOWN_OPTIONS) {
        if (known.name == arg) {
            return &known;
        }
    }
    return nullptr;
}

bool is_command(std::string_view arg) {
    return arg == "--analyze" || arg == "--organize" || arg == "--undo" || arg == "--download-model" ||
           arg == "--diff" || arg == "--forget-marks" || arg == "--help" || arg == "--version";
}

// Every long option a user may mean, the headless checks' included.
constexpr std::string_view EVERY_NAME[] = {"--analyze",   "--organize",  "--undo",     "--download-model", "--diff",
                                           "--help",      "--version",   "--selftest", "--guitest",
                                           "--threshold", "--recursive", "--semantic", "--json",
                                           "--copy",      "--move",      "--no-loose", "--yes",
                                           "--verbose",   "--forget-marks",
                                           "--exclude",   "--plan",      "--layout"};

// Edits (insert, delete, replace a character) that turn `a` into `b`.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// "opción desconocida: «--analyse»", with the option the user most likely meant when one is close.
std::string unknown_option(const std::string& arg) {
    std::string message = "opción desconocida: «" + arg + "»";
    const std::string_view written = std::string_view(arg).substr(0, arg.find('='));
    if (written.size() != arg.size() &&
        std::find(std::begin(EVERY_NAME), std::end(EVERY_NAME), written) != std::end(EVERY_NAME)) {
        return message + "; el valor va separado por un espacio: " + std::string(written) + " " +
               arg.substr(written.size() + 1);
    }
    std::string_view nearest;
    std::size_t best = 3;  // more edits than this is another word, not a slip
    for (std::string_view name : EVERY_NAME) {
        if (const std::size_t d = edit_distance(written, name); d < best || (d == best && nearest.empty())) {
            best = d;
            nearest = name;
        }
    }
    return nearest.empty() ? message : message + "; ¿quisiste decir " + std::string(nearest) + "?";
}

// The whole text must be a finite number from 0 to 1: "0.85" is accepted, "0.85x", "85", "nan" are not.
std::optional<double> parse_threshold(std::string_view written) {
    // Spanish writes the decimal comma: "0,9" is the same as "0.9". Only one separator is a number.
    std::string text(written);
    if (text.find('.') == std::string::npos && std::count(text.begin(), text.end(), ',') == 1) {
        std::replace(text.begin(), text.end(), ',', '.');
    }
    double value = 0.0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    const auto [end, ec] = std::from_chars(first, last, value);
    if (text.empty() || ec != std::errc() || end != last || !std::isfinite(value) || value < 0.0 ||
        value > 1.0) {
        return std::nullopt;
    }
    return value;
}

std::string twice(const std::string& arg) {
    return "la opción " + arg + " se ha indicado dos veces";
}

// Reads the arguments left to right into one record; the checks that need the whole line come after.
class Parser {
public:
    explicit Parser(const std::vector<std::string>& args) : args_(args) {}

    Options parse() {
        while (next_ < args_.size()) {
            const std::string& arg = args_[next_++];
            if (arg == "--analyze" || arg == "--organize" || arg == "--undo" || arg == "--download-model" ||
                arg == "--diff" || arg == "--forget-marks") {
                take_command(arg);
            } else {
                take_option(arg);
            }
        }
        check_command();
        check_options_fit_command();
        check_transfer_mode();
        check_plan();
        return options_;
    }

private:
    void take_command(const std::string& arg) {
        if (options_.command != Command::none) {
            throw UsageError{options_.command_name == arg
                                 ? twice(arg)
                                 : options_.command_name + " y " + arg + " no pueden ir juntas"};
        }
        options_.command = arg == "--analyze"    ? Command::analyze
                           : arg == "--organize" ? Command::organize
                           : arg == "--undo"     ? Command::undo
                           : arg == "--diff"     ? Command::diff
                           : arg == "--forget-marks" ? Command::forget_marks
                                                 : Command::download_model;
        options_.command_name = arg;
        if (options_.command == Command::download_model) {
            return;  // it takes nothing: what is fetched, and where to, is fixed
        }
        if (options_.command == Command::diff) {
            options_.folder = take_path(arg, "el primer documento", false);
            options_.second_document = take_path(arg, "el segundo documento", false);
            return;
        }
        options_.folder = options_.command == Command::undo ? take_path(arg, "el reporte", false)
                                                            : take_path(arg, "la carpeta", true);
    }

    // The path that follows a command; an option there means it was forgotten (a name that begins with "--"
    // can be given as "./--name").
    std::string take_path(const std::string& command, const std::string& what, bool feminine) {
        if (next_ >= args_.size() || std::string_view(args_[next_]).starts_with("--")) {
            throw UsageError{"falta " + what + " después de " + command};
        }
        std::string path = args_[next_++];
        if (path.empty()) {
            throw UsageError{what + " después de " + command + (feminine ? " está vacía" : " está vacío")};
        }
        return path;
    }

    void take_option(const std::string& arg) {
        const KnownOption* known = find_option(arg);
        if (known == nullptr) {
            throw UsageError{unknown_option(arg)};
        }
        // --exclude names one document each time it is given.
        if (!seen_.insert(arg).second && arg != "--exclude") {
            throw UsageError{twice(arg)};
        }
        if (known->flag != nullptr) {
            options_.*known->flag = true;
        } else if (arg == "--exclude") {
            options_.excluded.push_back(take_value(arg, "el documento", "--exclude informe.pdf"));
        } else if (arg == "--plan") {
            options_.plan = take_value(arg, "el plan", "--plan plan.json");
        } else if (arg == "--layout") {
            options_.layout = take_layout();
        } else {
            options_.threshold = take_threshold();
        }
    }

    // The value after an option; another option there means it was forgotten.
    std::string take_value(const std::string& option, const std::string& what, const std::string& example) {
        if (next_ >= args_.size() || std::string_view(args_[next_]).starts_with("--") || args_[next_].empty()) {
            throw UsageError{"falta " + what + " después de " + option + " (por ejemplo " + example + ")"};
        }
        return args_[next_++];
    }

    core::OrganizeLayout take_layout() {
        std::string accepted = "«";
        accepted.append(core::FLAT_LAYOUT_NAME).append("» o «").append(core::FINAL_FIRST_LAYOUT_NAME).append("»");
        const std::string value = take_value("--layout", "la disposición", "--layout final-primero");
        if (const auto layout = core::layout_named(value)) {
            return *layout;
        }
        throw UsageError{"la disposición de --layout debe ser " + accepted + ", no «" + value + "»"};
    }

    double take_threshold() {
        if (next_ >= args_.size()) {
            throw UsageError{"falta el valor después de --threshold (por ejemplo --threshold 0.85)"};
        }
        const std::string& value = args_[next_++];
        const auto parsed = parse_threshold(value);
        if (!parsed) {
            throw UsageError{"el umbral debe ser un número entre 0 y 1 (por ejemplo 0.85), no «" + value +
                             "»"};
        }
        return *parsed;
    }

    void check_command() const {
        if (options_.command == Command::none) {
            throw UsageError{"falta --analyze CARPETA, --organize CARPETA, --undo REPORTE o --diff A B"};
        }
    }

    // In the options' alphabetical order, so the same line always gets the same refusal.
    void check_options_fit_command() const {
        for (const auto& name : seen_) {
            const KnownOption* known = find_option(name);
            const bool fits = options_.command == Command::analyze    ? known->analyze
                              : options_.command == Command::organize ? known->organize
                              : options_.command == Command::undo     ? known->undo
                              : options_.command == Command::diff     ? known->diff
                              : options_.command == Command::forget_marks ? known->forget_marks
                                                                      : known->download;
            if (!fits) {
                std::string with;
                for (const auto& [allowed, command] : {std::pair{known->analyze, "--analyze"},
                                                       std::pair{known->organize, "--organize"},
                                                       std::pair{known->undo, "--undo"},
                                                       std::pair{known->download, "--download-model"},
                                                       std::pair{known->diff, "--diff"},
                                                       std::pair{known->forget_marks, "--forget-marks"}}) {
                    if (allowed) {
                        with += (with.empty() ? "" : " o ") + std::string(command);
                    }
                }
                throw UsageError{"la opción " + name + " no vale con " + options_.command_name + " (solo con " +
                                 with + ")"};
            }
        }
    }

    void check_transfer_mode() const {
        if (options_.command != Command::organize) {
            return;
        }
        if (options_.copy && options_.move) {
            throw UsageError{"--copy y --move no pueden ir juntas: elige una"};
        }
        if (!options_.copy && !options_.move) {
            throw UsageError{"--organize necesita --copy o --move"};
        }
    }

    // A saved plan already says which documents go where: how they would be grouped again does not apply.
    void check_plan() const {
        if (options_.plan.empty()) {
            return;
        }
        for (const char* grouping : {"--recursive", "--semantic", "--threshold"}) {
            if (seen_.count(grouping) != 0) {
                throw UsageError{std::string("la opción ") + grouping +
                                 " no vale con --plan: el plan ya dice qué va en cada grupo"};
            }
        }
    }

    const std::vector<std::string>& args_;
    std::size_t next_ = 0;
    Options options_;
    std::set<std::string> seen_;
};

}  // namespace

bool asks_for_command_line(const std::vector<std::string>& args) {
    // Any long option, known or not, and -h: a mistyped option must get an answer on the terminal, not a
    // window that cannot open there. Single-dash options are the toolkit's own (-platform, -style).
    return std::any_of(args.begin(), args.end(), [](const std::string& arg) {
        return is_command(arg) || find_option(arg) != nullptr || arg.starts_with("--") || arg == "-h";
    });
}

bool has_argument(const std::vector<std::string>& args, std::string_view name) {
    return std::find(args.begin(), args.end(), name) != args.end();
}

Options parse_arguments(const std::vector<std::string>& args) {
    return Parser(args).parse();
}

}  // namespace tramelo::cli
