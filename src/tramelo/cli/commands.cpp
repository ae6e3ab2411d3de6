#include "tramelo/cli/commands.hpp"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "tramelo/cli/cli.hpp"
#include "tramelo/cli/interruption.hpp"
#include "tramelo/cli/progress.hpp"
#include "tramelo/cli/prompt.hpp"
#include "tramelo/cli/render_comparison.hpp"
#include "tramelo/cli/render_json.hpp"
#include "tramelo/cli/render_text.hpp"
#include "tramelo/cli/saved_plan.hpp"
#include "tramelo/core/analysis/apart_marks.hpp"
#include "tramelo/core/analysis/comparison.hpp"
#include "tramelo/core/organising/decisions.hpp"
#include "tramelo/core/organising/execute.hpp"
#include "tramelo/core/readers/extract.hpp"
#include "tramelo/core/organising/plan.hpp"
#include "tramelo/core/organising/undo.hpp"
#include "tramelo/core/presentation/messages.hpp"
#include "tramelo/core/records/safety.hpp"
#include "tramelo/core/semantic/model_download.hpp"
#include "tramelo/core/semantic/model_files.hpp"
#include "tramelo/core/util/paths.hpp"

namespace tramelo::cli {

namespace {

// What the user marked as not versions of each other in `folder`. Marks that cannot be read are said and
// done without: the analysis itself does not depend on them. Without a data folder there can be none.
std::vector<core::ApartPair> load_kept_apart(const std::filesystem::path& folder, Io& io) {
    std::optional<std::string> notice;
    std::vector<core::ApartPair> pairs = core::kept_apart_for(folder, &notice);
    if (notice) {
        error_line(io.err, *notice);
    }
    return pairs;
}

// "3 pares marcados como documentos distintos", when there are any.
std::string kept_apart_line(const core::AnalysisResult& result) {
    if (result.kept_apart.empty()) {
        return {};
    }
    std::string line = core::counted(result.kept_apart.size(), "par marcado", "pares marcados");
    line += " como documentos distintos\n";
    return line;
}

core::AnalysisResult run_analysis(const Options& options, Io& io) {
    Progress progress(io.err, io.err_is_terminal);
    core::enforce_offline();
    core::AnalyzeOptions analyze_options;
    analyze_options.recursive = options.recursive;
    analyze_options.prefer_semantic = options.semantic;
    analyze_options.watch.progress = progress.callback();
    // Absolute, as a folder picked in the window would be: the destination in the question, the report's
    // path and the JSON's paths then say exactly where things are, whatever the working directory.
    const std::filesystem::path folder = core::resolve_path(options.folder);
    analyze_options.kept_apart = load_kept_apart(folder, io);
    core::AnalysisResult result = core::analyze(folder, options.threshold, analyze_options);
    if (options.verbose) {
        for (const core::DocumentPtr& doc : result.unreadable) {
            if (doc->error_detail) {
                error_line(io.err, "detalle de " + doc->path.string() + ": " + *doc->error_detail);
            }
        }
    }
    return result;
}

// The exit status when the question was not answered yes: a no is a refusal (1), a question that could not
// be asked is a usage error (2); none when the command may go on.
std::optional<int> status_without_consent(Consent consent) {
    switch (consent) {
        case Consent::given:
            return std::nullopt;
        case Consent::refused:
            return EXIT_FAILED;
        case Consent::impossible:
            return EXIT_USAGE;
    }
    return EXIT_USAGE;
}

// `text` as one word of a shell command line, quoted only when it needs it.
std::string shell_quoted(const std::string& text) {
    if (!text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                                "_-./+,:@%") == std::string::npos) {
        return text;
    }
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

// The command that undoes the organisation recorded in `record`, as the user can paste it.
std::string undo_command_text(const std::filesystem::path& record) {
    return "tramelo --undo " + terminal_text(shell_quoted(record.string()), /*keep_newlines=*/false);
}

// The document an --exclude names, as the analysis names it: absolute, its folders resolved, and the name
// itself kept, so that a document that is a link is named by its link and not by what it leads to.
std::filesystem::path excluded_path(const std::string& written) {
    const std::filesystem::path path = std::filesystem::path(written).lexically_normal();
    std::error_code ec;
    if (!path.has_filename()) {
        return path;
    }
    const std::filesystem::path folder =
        core::resolve_path(path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path(), ec);
    if (ec) {
        return path;
    }
    return folder / path.filename();
}

}  // namespace

int analyze_command(const Options& options, Io& io) {
    const core::AnalysisResult result = run_analysis(options, io);
    io.out << (options.json ? render_json(result) : render_text(result) + kept_apart_line(result));
    return EXIT_OK;
}

int organize_command(const Options& options, Io& io) {
    core::AnalysisResult result;
    if (options.plan.empty()) {
        result = run_analysis(options, io);
    } else {
        // A saved plan stands for the analysis it came from, once every document in it is checked.
        try {
            result = read_saved_plan(core::resolve_path(options.plan), core::resolve_path(options.folder));
        } catch (const PlanRefusal& refusal) {
            for (const std::string& reason : refusal.reasons) {
                error_line(io.err, reason);
            }
            error_line(io.err, "no se ha cambiado nada.");
            return refusal.status;
        }
    }

    // Each --exclude names one of the documents just analysed, which stays where it is.
    core::Decisions decisions;
    for (const std::string& excluded : options.excluded) {
        try {
            decisions.leave_out(result, excluded_path(excluded));
        } catch (const core::InvalidValueError&) {
            error_line(io.err, "--exclude: «" + excluded + "» no es uno de los documentos analizados en " +
                                   result.folder.string() + "; no se ha cambiado nada.");
            return EXIT_USAGE;
        }
    }

    core::PlanOptions plan_options;
    plan_options.mode = options.move ? core::TransferMode::move : core::TransferMode::copy;
    plan_options.include_ungrouped = !options.no_loose;
    plan_options.layout = options.layout;
    const core::OrganizePlan plan = core::build_plan(result, plan_options, decisions);

    // The groups first, as the window shows them before its organise button is pressed, then the question;
    // none when nothing would be carried, so that nothing is created either.
    io.out << render_text(result, plan_options.include_ungrouped) << kept_apart_line(result) << "\n";
    // A run that was killed here before left its journal: said first, with the way to undo what it did.
    for (const std::filesystem::path& journal : core::journals_left(plan.base_dir)) {
        io.out << "Una organización anterior se interrumpió y dejó su diario; lo que llegó a hacer se deshace con: "
               << undo_command_text(journal) << "\n";
    }
    // What the user decided, before what is left to do is counted.
    io.out << terminal_text(core::decisions_text(plan));
    const std::size_t in_place = core::count_in_place(plan);
    if (in_place >= plan.count()) {
        io.out << terminal_text(core::nothing_to_organise_text(plan, in_place)) << "\n";
        return EXIT_OK;
    }
    if (in_place > 0) {
        io.out << terminal_text(core::partly_in_place_text(plan, in_place)) << "\n";
    }
    io.out << terminal_text(core::confirmation_text(plan));
    if (const auto stop = status_without_consent(ask_to_continue(io, options.yes))) {
        return *stop;
    }

    Interruption interruption;
    core::ExecuteOptions execute_options = core::execute_options_for(result);
    execute_options.watch = interruption.watch();
    const core::OrganizeResult done = core::execute_plan(plan, execute_options);
    io.out << '\n' << terminal_text(core::completion_text(done)) << '\n';
    if (done.stopped && done.report_path) {
        // What was done is kept; the way back is one command away.
        io.out << "Para deshacer lo hecho: " << undo_command_text(*done.report_path) << '\n';
    }
    io.out << std::flush;
    for (const auto& [failed_move, message] : done.failed) {
        error_line(io.err, "no se pudo procesar " + failed_move.source.string() + ": " + message);
    }
    if (done.report_error) {
        error_line(io.err, *done.report_error);
    }
    if (done.stopped) {
        return EXIT_STOPPED;
    }
    return done.failed.empty() && !done.report_error ? EXIT_OK : EXIT_FAILED;
}

int undo_command(const Options& options, Io& io) {
    const std::filesystem::path record_file = core::resolve_path(options.folder);
    const core::UndoPlan plan = core::plan_undo(core::read_organization_record(record_file));
    io.out << "Deshacer la organización de " << terminal_text(plan.record.base_dir.string(), /*keep_newlines=*/false)
           << "\n" << terminal_text(core::undo_plan_text(plan));
    if (!plan.has_work()) {
        io.out << "\n";
        // A later run that found everything in place changed nothing; the one that did is named.
        if (plan.record.done.empty()) {
            if (const auto earlier = core::earlier_record_with_work(record_file)) {
                io.out << "Esta organización no copió ni movió nada. La anterior que sí lo hizo se deshace con: "
                       << undo_command_text(*earlier) << "\n";
            }
        }
        // Every file that stays is named with why, as after an undo.
        bool stays = false;
        for (const core::UndoItem& item : plan.items) {
            if (item.step != core::UndoStep::already_undone) {
                error_line(io.err, "se queda " + item.move.dest.string() + ": " + core::undo_step_reason(item.step));
                stays = true;
            }
        }
        return stays ? EXIT_FAILED : EXIT_OK;
    }
    // The question on the line the answer goes on, as organising asks it.
    io.out << "\n¿Continuar?";
    if (const auto stop = status_without_consent(ask_to_continue(io, options.yes))) {
        return *stop;
    }
    Interruption interruption;
    const core::UndoResult done = core::execute_undo(plan, interruption.watch());
    io.out << '\n' << terminal_text(core::undo_completion_text(done)) << '\n' << std::flush;
    for (const auto& [file, why] : done.left) {
        error_line(io.err, "se queda " + file.string() + ": " + why);
    }
    if (done.report_error) {
        error_line(io.err, *done.report_error);
    }
    if (done.stopped) {
        return EXIT_STOPPED;
    }
    return done.left.empty() && !done.report_error ? EXIT_OK : EXIT_FAILED;
}

int diff_command(const Options& options, Io& io) {
    core::enforce_offline();
    const std::filesystem::path a = options.folder;
    const std::filesystem::path b = options.second_document;
    // A document that cannot be read is said as the analysis says it, "no legible" and why; nothing can be
    // compared then, as with a mistaken command line.
    std::string texts[2];
    for (int k = 0; k < 2; ++k) {
        const std::filesystem::path& path = k == 0 ? a : b;
        try {
            texts[k] = core::extract_text(path);
        } catch (...) {
            error_line(io.err, path.string() + " no legible: " + core::failure_text(std::current_exception()));
            if (const std::string detail = core::failure_detail(std::current_exception());
                options.verbose && !detail.empty()) {
                error_line(io.err, "detalle: " + detail);
            }
            return EXIT_USAGE;
        }
    }
    // Ctrl-C ends the comparison as it ends any program: it has nothing to finish or undo.
    core::Comparison comparison;
    try {
        comparison = core::compare_texts(texts[0], core::layout_of(a), texts[1], core::layout_of(b));
    } catch (const core::InvalidValueError& e) {
        error_line(io.err, "no se pueden comparar " + a.string() + " y " + b.string() + ": " + e.what());
        return EXIT_USAGE;
    }
    if (options.json) {
        std::error_code ec;
        const std::filesystem::path full_a = core::resolve_path(a, ec);
        const std::filesystem::path full_b = core::resolve_path(b, ec);
        io.out << render_comparison_json(comparison, (full_a.empty() ? a : full_a).string(),
                                         (full_b.empty() ? b : full_b).string());
    } else {
        // NO_COLOR with any value but the empty one turns colour off (no-color.org).
        const char* no_colour = std::getenv("NO_COLOR");
        const bool colour = io.out_is_terminal && (no_colour == nullptr || *no_colour == '\0');
        io.out << render_comparison_text(comparison, colour);
    }
    // As diff does: 0 for the same text, 1 for a different one.
    return comparison.changed() ? EXIT_FAILED : EXIT_OK;
}

int forget_marks_command(const Options& options, Io& io) {
    // The folder may have gone since it was marked: its name is resolved as far as it still exists.
    std::error_code ec;
    std::filesystem::path folder = core::resolve_path(options.folder, ec);
    if (ec || folder.empty()) {
        folder = std::filesystem::absolute(options.folder, ec).lexically_normal();
    }
    const std::size_t forgotten = core::forget_apart_marks(folder, core::apart_marks_home());
    const std::string shown = terminal_text(folder.string(), /*keep_newlines=*/false);
    if (forgotten == 0) {
        io.out << shown << " no tenía documentos marcados como distintos.\n";
    } else {
        io.out << core::verb_and_counted(forgotten, "Se olvidó", "Se olvidaron", "par marcado", "pares marcados")
               << " como documentos distintos en " << shown << ".\n";
    }
    return EXIT_OK;
}

int download_model_command(const Options&, Io& io) {
    namespace semantic = core::semantic;
    core::enforce_offline();
    // A copy that the intelligent detection can already use makes the download pointless: nothing is asked
    // of the network then.
    try {
        const semantic::ModelFiles found = semantic::find_model_files(semantic::DEFAULT_MODEL_NAME);
        io.out << "El modelo de la detección inteligente ya está en este equipo (" << found.folder.string()
               << "); no hace falta descargarlo.\n";
        return EXIT_OK;
    } catch (const core::ModelError&) {
    }
    const std::string hub = semantic::detail::hub_url();
    io.out << "Descargando el modelo " << semantic::DEFAULT_MODEL_NAME << " (90 MB) de " << hub << "…\n"
           << std::flush;
    DownloadProgress progress(io.err, io.err_is_terminal);
    core::WorkWatch watch;
    watch.progress = progress.callback();
    const semantic::ModelDownloadPermit permit;
    const semantic::DownloadResult done =
        semantic::download_model(permit, semantic::pinned_manifest(), watch);
    progress.finish();
    io.out << "Modelo descargado en " << done.files.folder.string()
           << ". La detección inteligente (--semantic, o la casilla de la ventana) ya puede usarlo.\n";
    return EXIT_OK;
}

}  // namespace tramelo::cli
