// The headless command line: analyse a folder and print its groups (as text or JSON), or organise it into
// folders, without a window. It drives the core exactly as the window does and shows the window's words.
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "tramelo/cli/cli.hpp"
#include "tramelo/core/errors.hpp"
#include "tramelo/core/execute.hpp"
#include "tramelo/core/messages.hpp"
#include "tramelo/core/models.hpp"
#include "tramelo/core/paths.hpp"
#include "tramelo/core/pipeline.hpp"
#include "tramelo/core/plan.hpp"
#include "tramelo/core/safety.hpp"
#include "tramelo/version.hpp"

namespace tramelo::cli {

namespace {

namespace fs = std::filesystem;
using core::AnalysisResult;
using core::Document;
using core::DocumentPtr;
using core::Group;

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

constexpr const char* HELP_TEXT =
    "Tramelo agrupa los documentos parecidos de una carpeta (PDF, DOCX, TXT y Markdown) y, si se lo\n"
    "pides, los ordena en una carpeta por grupo. Sin opciones abre la ventana.\n"
    "\n"
    "Uso:\n"
    "  tramelo --analyze CARPETA [--threshold 0.NN] [--recursive] [--semantic] [--json]\n"
    "  tramelo --organize CARPETA (--copy | --move) [--threshold 0.NN] [--recursive] [--no-loose] [--yes]\n"
    "  tramelo --help\n"
    "  tramelo --version\n"
    "\n"
    "Analizar (--analyze) muestra los grupos como la ventana; no cambia nada en el disco.\n"
    "  --threshold 0.NN  parecido mínimo para compartir grupo, de 0 a 1 (0.9 si no se indica)\n"
    "  --recursive       incluye también las subcarpetas\n"
    "  --semantic        usa la detección inteligente cuando hay un modelo local (si no, TF-IDF)\n"
    "  --json            escribe el resultado como un único documento JSON\n"
    "\n"
    "Ordenar (--organize) copia o mueve los documentos a «Tramelo - Organizado» dentro de la carpeta.\n"
    "  --copy | --move   copia o mueve los documentos (una de las dos, obligatoria)\n"
    "  --threshold 0.NN  como en --analyze\n"
    "  --recursive       como en --analyze\n"
    "  --no-loose        deja en su sitio los documentos sin grupo y los no legibles\n"
    "  --yes             no pregunta antes de ordenar; sin un terminal es obligatoria\n"
    "\n"
    "Tramelo nunca elimina ni sobrescribe archivos, y nada sale de tu equipo.\n"
    "\n"
    "Estado de salida: 0 si todo fue bien; 1 si la operación falló o algún archivo no se pudo procesar\n"
    "(o si respondes que no); 2 si la orden está mal escrita o falta --yes sin un terminal.\n";

enum class Command { none, analyze, organize };

struct Options {
    Command command = Command::none;
    std::string command_name;  // "--analyze" or "--organize", for messages
    std::string folder;
    double threshold = core::DEFAULT_THRESHOLD;
    bool recursive = false;
    bool semantic = false;
    bool json = false;
    bool copy = false;
    bool move = false;
    bool no_loose = false;
    bool yes = false;
};

// A refusal of the command line itself; its message is shown as it is.
struct UsageError {
    std::string message;
};

// The options this command line owns, and which command each belongs to. Any of them, anywhere on the
// command line, means the user asked for the command line rather than the window.
struct KnownOption {
    std::string_view name;
    bool analyze;
    bool organize;
};
constexpr KnownOption KNOWN_OPTIONS[] = {
    {"--threshold", true, true}, {"--recursive", true, true}, {"--semantic", true, false},
    {"--json", true, false},     {"--copy", false, true},     {"--move", false, true},
    {"--no-loose", false, true}, {"--yes", false, true},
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

Options parse_arguments(int argc, char** argv) {
    Options options;
    std::set<std::string> seen;
    auto once = [&](const std::string& arg) {
        if (!seen.insert(arg).second) {
            throw UsageError{"la opción " + arg + " se ha indicado dos veces"};
        }
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--analyze" || arg == "--organize") {
            if (options.command != Command::none) {
                throw UsageError{options.command_name == arg
                                     ? "la opción " + arg + " se ha indicado dos veces"
                                     : std::string("--analyze y --organize no pueden ir juntas")};
            }
            options.command = arg == "--analyze" ? Command::analyze : Command::organize;
            options.command_name = arg;
            // The folder is the argument that follows; an option there means it was forgotten (a folder
            // whose name begins with "--" can be given as "./--name").
            if (i + 1 >= argc || std::string_view(argv[i + 1]).starts_with("--")) {
                throw UsageError{"falta la carpeta después de " + arg};
            }
            options.folder = argv[++i];
            if (options.folder.empty()) {
                throw UsageError{"la carpeta después de " + arg + " está vacía"};
            }
            continue;
        }
        const KnownOption* known = find_option(arg);
        if (known == nullptr) {
            throw UsageError{"opción desconocida: «" + arg + "»"};
        }
        once(arg);
        if (arg == "--threshold") {
            if (i + 1 >= argc) {
                throw UsageError{"falta el valor después de --threshold (por ejemplo --threshold 0.85)"};
            }
            const std::string value = argv[++i];
            const auto parsed = parse_threshold(value);
            if (!parsed) {
                throw UsageError{"el umbral debe ser un número entre 0 y 1 (por ejemplo 0.85), no «" + value +
                                 "»"};
            }
            options.threshold = *parsed;
        } else if (arg == "--recursive") {
            options.recursive = true;
        } else if (arg == "--semantic") {
            options.semantic = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--copy") {
            options.copy = true;
        } else if (arg == "--move") {
            options.move = true;
        } else if (arg == "--no-loose") {
            options.no_loose = true;
        } else if (arg == "--yes") {
            options.yes = true;
        }
    }

    if (options.command == Command::none) {
        throw UsageError{"falta --analyze CARPETA o --organize CARPETA"};
    }
    const bool analyze = options.command == Command::analyze;
    for (const auto& name : seen) {
        const KnownOption* known = find_option(name);
        if (!(analyze ? known->analyze : known->organize)) {
            throw UsageError{"la opción " + name + " no vale con " + options.command_name +
                             (known->analyze ? " (solo con --analyze)" : " (solo con --organize)")};
        }
    }
    if (!analyze) {
        if (options.copy && options.move) {
            throw UsageError{"--copy y --move no pueden ir juntas: elige una"};
        }
        if (!options.copy && !options.move) {
            throw UsageError{"--organize necesita --copy o --move"};
        }
    }
    return options;
}

// ---- output ----

void out(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void err_line(const std::string& text) {
    const std::string line = "tramelo: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// One updating line on a terminal's standard error; silent when standard error is a file or a pipe, so
// logs and scripts get only the result.
class Progress {
public:
    Progress() : enabled_(::isatty(STDERR_FILENO) == 1) {}
    ~Progress() { finish(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    core::ProgressFn callback() {
        if (!enabled_) {
            return {};
        }
        return [this](core::Phase phase, std::size_t current, std::size_t total) {
            std::string line = "\r" + core::phase_text(phase);
            if (phase == core::Phase::extracting && total != 0) {
                line += " " + std::to_string(current) + "/" + std::to_string(total);
            }
            line += "\033[K";  // clears what a longer previous text left on the line
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::fflush(stderr);
            shown_ = true;
        };
    }

    // Clears the line, so what follows starts on a clean one.
    void finish() {
        if (shown_) {
            std::fputs("\r\033[K", stderr);
            std::fflush(stderr);
            shown_ = false;
        }
    }

private:
    bool enabled_;
    bool shown_ = false;
};

constexpr const char* SEP = " · ";
constexpr const char* ROW = "   ";

std::string group_card(const Group& group) {
    std::string text = "📦 " + group.label + SEP + std::to_string(group.size()) + " documentos" + SEP +
                       core::whole_percent(group.avg_similarity) + " similares\n";
    for (const DocumentPtr& doc : group.documents) {
        std::string row = ROW + core::document_icon(doc->name()) + " " + doc->name();
        if (doc->is_clone()) {
            row += SEP + std::string("CLON idéntico a");
            if (!doc->clone_of->empty()) {
                row += " " + *doc->clone_of;
            }
        } else if (doc->similarity) {
            row += SEP + core::whole_percent(*doc->similarity) + " similar";
        }
        if (const std::string date = doc->saved_date(); !date.empty()) {
            row += SEP + std::string("guardado ") + date;
        }
        text += row + "\n";
    }
    return text;
}

std::string loose_card(const AnalysisResult& result) {
    const std::size_t loose = result.singletons.size() + result.unreadable.size();
    std::string text = "🗂 Sin grupo" + std::string(SEP) + std::to_string(loose) + " documentos" + SEP +
                       "irán a «Únicos» (y «No legibles»)\n";
    for (const DocumentPtr& doc : result.singletons) {
        text += ROW + core::document_icon(doc->name()) + " " + doc->name();
        if (const std::string date = doc->saved_date(); !date.empty()) {
            text += SEP + std::string("guardado ") + date;
        }
        text += "\n";
    }
    for (const DocumentPtr& doc : result.unreadable) {
        text +=
            ROW + std::string("• ") + doc->name() + SEP + "no legible (" + doc->error.value_or("") + ")\n";
    }
    return text;
}

// The window's result view as plain text: chips, engine, group cards, loose card and the sentence of the
// confirmation bar.
std::string render_text(const AnalysisResult& result) {
    std::size_t clones = 0;
    for (const Group& g : result.groups) {
        for (const DocumentPtr& d : g.documents) {
            clones += d->is_clone() ? 1 : 0;
        }
    }
    const std::size_t groups = result.groups.size();
    const std::size_t loose = result.singletons.size() + result.unreadable.size();

    std::vector<std::string> chips{"📄 " + std::to_string(result.total_documents()) + " documentos"};
    if (groups >= 1) {
        chips.push_back("📦 " + std::to_string(groups) + " grupo" + (groups == 1 ? "" : "s"));
    }
    if (clones >= 1) {
        chips.push_back("👯 " + std::to_string(clones) + " clon" + (clones == 1 ? "" : "es"));
    }
    if (loose >= 1) {
        chips.push_back("🗂 " + std::to_string(loose) + " sin grupo");
    }
    chips.emplace_back("🔒 nada salió de tu equipo");

    std::string text;
    for (std::size_t i = 0; i < chips.size(); ++i) {
        text += (i > 0 ? "   " : "") + chips[i];
    }
    text += "\nMotor de comparación: " + (result.backend.empty() ? std::string("—") : result.backend) + "\n";

    if (result.groups.empty()) {
        text += "\nNo se encontraron documentos similares para agrupar.\n";
    }
    for (const Group& g : result.groups) {
        text += "\n" + group_card(g);
    }
    if (loose >= 1) {
        text += "\n" + loose_card(result);
    }
    if (const auto sentence = core::confirmation_sentence(result)) {
        text += "\n" + *sentence + "\n";
    }
    return text;
}

nlohmann::ordered_json optional_json(const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json optional_json(const std::optional<double>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json date_json(const Document& doc) {
    const std::string date = doc.saved_date();
    return date.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(date);
}

std::string render_json(const AnalysisResult& result) {
    nlohmann::ordered_json root;
    root["folder"] = result.folder.string();
    root["threshold"] = result.threshold;
    root["backend"] =
        result.backend.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(result.backend);
    root["groups"] = nlohmann::ordered_json::array();
    for (const Group& g : result.groups) {
        nlohmann::ordered_json group;
        group["label"] = g.label;
        group["avg_similarity"] = optional_json(g.avg_similarity);
        group["members"] = nlohmann::ordered_json::array();
        for (const DocumentPtr& d : g.documents) {
            nlohmann::ordered_json member;
            member["path"] = d->path.string();
            member["name"] = d->name();
            member["similarity"] = optional_json(d->similarity);
            member["clone_of"] = optional_json(d->clone_of);
            member["saved_date"] = date_json(*d);
            group["members"].push_back(std::move(member));
        }
        root["groups"].push_back(std::move(group));
    }
    root["singletons"] = nlohmann::ordered_json::array();
    for (const DocumentPtr& d : result.singletons) {
        root["singletons"].push_back(
            {{"path", d->path.string()}, {"name", d->name()}, {"saved_date", date_json(*d)}});
    }
    root["unreadable"] = nlohmann::ordered_json::array();
    for (const DocumentPtr& d : result.unreadable) {
        root["unreadable"].push_back(
            {{"path", d->path.string()}, {"name", d->name()}, {"error", optional_json(d->error)}});
    }
    // File names need not be valid UTF-8 on this platform; such bytes become U+FFFD instead of making the
    // whole document impossible to write.
    return root.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string failure_message(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        const std::string what = e.what();
        return what.empty() ? std::string("error sin descripción") : what;
    } catch (...) {
        return "error desconocido";
    }
}

AnalysisResult run_analysis(const Options& options, Progress& progress) {
    core::enforce_offline();
    core::AnalyzeOptions analyze_options;
    analyze_options.recursive = options.recursive;
    analyze_options.prefer_semantic = options.semantic;
    analyze_options.progress = progress.callback();
    // Absolute, as a folder picked in the window would be: the destination in the question, the report's
    // path and the JSON's paths then say exactly where things are, whatever the working directory.
    const fs::path folder = core::resolve_path(options.folder);
    AnalysisResult result = core::analyze(folder, options.threshold, analyze_options);
    progress.finish();
    return result;
}

int analyze_command(const Options& options) {
    Progress progress;
    const AnalysisResult result = run_analysis(options, progress);
    out(options.json ? render_json(result) : render_text(result));
    return EXIT_OK;
}

// True for "s", "si" and "sí" in any letter case; everything else, an empty line included, is no.
bool is_yes(std::string answer) {
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r' || answer.back() == ' ')) {
        answer.pop_back();
    }
    while (!answer.empty() && answer.front() == ' ') {
        answer.erase(answer.begin());
    }
    const std::string lower = core::ascii_lower(answer);
    return lower == "s" || lower == "si" || lower == "sí" || lower == "sÍ";
}

int organize_command(const Options& options) {
    const bool move = options.move;
    AnalysisResult result;
    {
        Progress progress;
        result = run_analysis(options, progress);
    }

    core::PlanOptions plan_options;
    plan_options.mode = move ? core::TransferMode::move : core::TransferMode::copy;
    plan_options.include_ungrouped = !options.no_loose;
    const core::OrganizePlan plan = core::build_plan(result, plan_options);

    out(core::confirmation_text(plan));
    if (!options.yes) {
        if (::isatty(STDIN_FILENO) != 1) {
            out("\n");
            std::fflush(stdout);
            err_line(
                "sin un terminal no se puede preguntar; no se ha cambiado nada. Añade --yes para ordenar "
                "sin preguntar.");
            return EXIT_USAGE;
        }
        out(" [s/N] ");
        std::fflush(stdout);
        std::string answer;
        char buf[256];
        while (std::fgets(buf, sizeof buf, stdin) != nullptr) {
            answer += buf;
            if (!answer.empty() && answer.back() == '\n') {
                break;
            }
        }
        if (!is_yes(answer)) {
            if (answer.empty() || answer.back() != '\n') {
                out("\n");
            }
            std::fflush(stdout);
            err_line("cancelado; no se ha cambiado nada.");
            return EXIT_FAILED;
        }
    } else {
        out("\n");
    }
    std::fflush(stdout);

    const core::OrganizeResult done = core::execute_plan(plan, core::execute_options_for(result));
    out("\n" + core::completion_text(done) + "\n");
    std::fflush(stdout);
    for (const auto& [failed_move, message] : done.failed) {
        err_line("no se pudo procesar " + failed_move.source.string() + ": " + message);
    }
    return done.failed.empty() ? EXIT_OK : EXIT_FAILED;
}

// A result that could not be written in full (a closed pipe, a full disk) is a failure, not a success.
int finish_output(int status) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        err_line("no se pudo escribir la salida");
        return status == EXIT_OK ? EXIT_FAILED : status;
    }
    return status;
}

}  // namespace

int run_cli(int argc, char** argv, bool& handled) {
    bool ours = false;
    bool help = false;
    bool version = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        ours = ours || is_command(arg) || find_option(arg) != nullptr;
        help = help || arg == "--help";
        version = version || arg == "--version";
    }
    handled = ours;
    if (!ours) {
        return 0;
    }
    // Asking for help or the version always answers, whatever else is on the line.
    if (help) {
        out(HELP_TEXT);
        return finish_output(EXIT_OK);
    }
    if (version) {
        out(std::string("Tramelo ") + VERSION + "\n");
        return finish_output(EXIT_OK);
    }

    Options options;
    try {
        options = parse_arguments(argc, argv);
    } catch (const UsageError& e) {
        err_line(e.message);
        err_line("«tramelo --help» muestra cómo se usa.");
        return EXIT_USAGE;
    }

    int status = EXIT_FAILED;
    try {
        status = options.command == Command::analyze ? analyze_command(options) : organize_command(options);
    } catch (...) {
        std::fflush(stdout);
        err_line(failure_message(std::current_exception()));
        status = EXIT_FAILED;
    }
    return finish_output(status);
}

}  // namespace tramelo::cli
