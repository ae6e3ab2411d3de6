#include "tramelo/cli/arguments.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <set>
#include <system_error>

namespace tramelo::cli {

namespace {

// The options this command line owns, and which command each belongs to. Any of them, anywhere on the
// command line, means the user asked for the command line rather than the window.
struct KnownOption {
    std::string_view name;
    bool analyze;
    bool organize;
    // The switch it turns on; null for the option that takes a value.
    bool Options::*flag;
};
constexpr KnownOption KNOWN_OPTIONS[] = {
    {"--threshold", true, true, nullptr},
    {"--recursive", true, true, &Options::recursive},
    {"--semantic", true, false, &Options::semantic},
    {"--json", true, false, &Options::json},
    {"--copy", false, true, &Options::copy},
    {"--move", false, true, &Options::move},
    {"--no-loose", false, true, &Options::no_loose},
    {"--yes", false, true, &Options::yes},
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
    return arg == "--analyze" || arg == "--organize" || arg == "--help" || arg == "--version";
}

// The whole text must be a finite number from 0 to 1: "0.85" is accepted, "0.85x", "85", "nan" are not.
std::optional<double> parse_threshold(std::string_view text) {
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
            if (arg == "--analyze" || arg == "--organize") {
                take_command(arg);
            } else {
                take_option(arg);
            }
        }
        check_command();
        check_options_fit_command();
        check_transfer_mode();
        return options_;
    }

private:
    void take_command(const std::string& arg) {
        if (options_.command != Command::none) {
            throw UsageError{options_.command_name == arg
                                 ? twice(arg)
                                 : std::string("--analyze y --organize no pueden ir juntas")};
        }
        options_.command = arg == "--analyze" ? Command::analyze : Command::organize;
        options_.command_name = arg;
        // The folder is the argument that follows; an option there means it was forgotten (a folder whose
        // name begins with "--" can be given as "./--name").
        if (next_ >= args_.size() || std::string_view(args_[next_]).starts_with("--")) {
            throw UsageError{"falta la carpeta después de " + arg};
        }
        options_.folder = args_[next_++];
        if (options_.folder.empty()) {
            throw UsageError{"la carpeta después de " + arg + " está vacía"};
        }
    }

    void take_option(const std::string& arg) {
        const KnownOption* known = find_option(arg);
        if (known == nullptr) {
            throw UsageError{"opción desconocida: «" + arg + "»"};
        }
        if (!seen_.insert(arg).second) {
            throw UsageError{twice(arg)};
        }
        if (known->flag != nullptr) {
            options_.*known->flag = true;
        } else {
            options_.threshold = take_threshold();
        }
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
            throw UsageError{"falta --analyze CARPETA o --organize CARPETA"};
        }
    }

    // In the options' alphabetical order, so the same line always gets the same refusal.
    void check_options_fit_command() const {
        const bool analyze = options_.command == Command::analyze;
        for (const auto& name : seen_) {
            const KnownOption* known = find_option(name);
            if (!(analyze ? known->analyze : known->organize)) {
                throw UsageError{"la opción " + name + " no vale con " + options_.command_name +
                                 (known->analyze ? " (solo con --analyze)" : " (solo con --organize)")};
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

    const std::vector<std::string>& args_;
    std::size_t next_ = 0;
    Options options_;
    std::set<std::string> seen_;
};

}  // namespace

bool asks_for_command_line(const std::vector<std::string>& args) {
    return std::any_of(args.begin(), args.end(),
                       [](const std::string& arg) { return is_command(arg) || find_option(arg) != nullptr; });
}

bool has_argument(const std::vector<std::string>& args, std::string_view name) {
    return std::find(args.begin(), args.end(), name) != args.end();
}

Options parse_arguments(const std::vector<std::string>& args) {
    return Parser(args).parse();
}

}  // namespace tramelo::cli
