/*
 * Turns analysis results, plans, progress and run results into the Spanish text shown to the user.
 * Numbers pass through count_text, which groups thousands with dots, and counted, which picks
 * singular only for exactly one, so most sentences are built from these two. Progress lines share
 * nth_of for "k de total", and sizes and download amounts use decimal units. The confirmation
 * texts depend on the plan's transfer mode and layout. decisions_text writes one line per kind of
 * decision, and decided_confirmation_sentence flattens those lines into one sentence.
 */
#include "tramelo/core/presentation/messages.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <set>
#include <vector>

#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/records/layout.hpp"
#include "tramelo/core/records/safety.hpp"
#include "tramelo/core/util/join.hpp"
#include "tramelo/core/util/paths.hpp"

namespace tramelo::core {

// Rounded to a whole percent by printf: 0.456 gives "46%".
std::string whole_percent(double fraction) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f%%", fraction * 100.0);
    return buf;
}

// An empty value shows as a dash instead of a number.
std::string whole_percent(const std::optional<double>& fraction) {
    return fraction ? whole_percent(*fraction) : std::string("—");
}

// The extension is lowercased first, so "Informe.PDF" gets the same icon as ".pdf"; any extension
// not listed gets the generic page.
std::string document_icon(const std::string& file_name) {
    const std::string ext = ascii_lower(extension_of(file_name));
    if (ext == ".pdf") {
        return "📕";
    }
    if (ext == ".docx" || ext == ".odt" || ext == ".ott" || ext == ".rtf") {
        return "📘";
    }
    if (ext == ".html" || ext == ".htm") {
        return "🌐";
    }
    if (ext == ".md") {
        return "📝";
    }
    return "📄";
}

std::string skip_reason_text(SkipReason reason) {
    // Where the system has a word for the cause, it is the one every failure message uses.
    switch (reason) {
        case SkipReason::folder_unreadable:
            return "no se pudo leer la carpeta (" + os_error_text(EACCES) + ")";
        case SkipReason::folder_vanished:
            return "la carpeta desapareció durante la búsqueda";
        case SkipReason::file_unreachable:
            return "no se pudo acceder al archivo";
        case SkipReason::file_too_large:
            return TOO_LARGE_MESSAGE;
        case SkipReason::path_too_long:
            return os_error_text(ENAMETOOLONG);
        case SkipReason::link_outside_folder:
            return "enlace a un archivo fuera de la carpeta";
        case SkipReason::broken_link:
            return "enlace roto";
        case SkipReason::not_a_regular_file:
            return NOT_A_REGULAR_FILE_MESSAGE;
        case SkipReason::link_to_included:
            return "enlace a un documento que ya se incluye";
    }
    // Reached only for a value outside the listed enumerators.
    return {};
}

std::string phase_text(Phase phase) {
    switch (phase) {
        case Phase::discovering:
            return "Buscando documentos…";
        case Phase::extracting:
            return "Leyendo el contenido…";
        case Phase::comparing:
            return "Comparando documentos…";
        case Phase::done:
            return "Listo";
    }
    return {};
}

// Inserts a dot every three digits counting from the right; the loop stops once three or fewer
// digits remain ahead of the insertion point, so no leading dot appears. Example: 1234567 gives
// "1.234.567", and 123456 gives "123.456" after a single insertion.
std::string count_text(std::size_t n) {
    std::string digits = std::to_string(n);
    for (std::size_t at = digits.size(); at > 3; at -= 3) {
        digits.insert(at - 3, 1, '.');
    }
    return digits;
}

// The plural is used for every n except 1, so zero reads "0 archivos".
std::string counted(std::size_t n, std::string_view singular, std::string_view plural) {
    return count_text(n) + " " + std::string(n == 1 ? singular : plural);
}

// The verb agrees with n the same way as the noun: 1 gives "Se agrupará 1 documento".
std::string verb_and_counted(std::size_t n, std::string_view verb_singular, std::string_view verb_plural,
                             std::string_view singular, std::string_view plural) {
    return std::string(n == 1 ? verb_singular : verb_plural) + " " + counted(n, singular, plural);
}

// One subfolder reads "su subcarpeta tiene", several read "sus N subcarpetas tienen"; the text
// ends with the bare document count and no noun.
std::string documents_below_text(const DocumentsBelow& below) {
    std::string text = "Esta carpeta no tiene documentos, pero ";
    if (below.folders == 1) {
        text += "su subcarpeta tiene ";
    } else {
        text += "sus ";
        text += counted(below.folders, "subcarpeta", "subcarpetas");
        text += " tienen ";
    }
    text += count_text(below.documents);
    return text;
}

namespace {

// Said before organising final first, in both the command line's question and the window's.
std::string final_first_sentence() {
    std::string text = "Versión final arriba: en cada grupo con versión final propuesta, las demás irán a «";
    text.append(EARLIER_VERSIONS_FOLDER_NAME)
        .append("» y las copias idénticas a «")
        .append(IDENTICAL_COPIES_FOLDER_NAME)
        .append("».");
    return text;
}


// "{verb} {k} de {total}…" for the k-th of `total` items, k counted from 1 and never past the total.
std::string nth_of(const char* verb, std::size_t done, std::size_t total) {
    // done counts the items already finished, so the shown index is done + 1, capped at total:
    // with done 5 and total 5 it reads "5 de 5…", never "6 de 5".
    return std::string(verb) + " " + count_text(std::min(done + 1, total)) + " de " + count_text(total) + "…";
}

}  // namespace

// Reading shows the item position once a total is known. Comparing shows a whole percentage only
// when total exceeds one, with current capped at total: current 3 of 8 gives 300 / 8 = 37, so
// "Comparando documentos… 37 %". Every other case is the bare phase text.
std::string progress_text(Phase phase, std::size_t current, std::size_t total) {
    if (phase == Phase::extracting && total > 0) {
        return nth_of("Leyendo", current, total);
    }
    if (phase == Phase::comparing && total > 1) {
        std::string text = phase_text(phase);
        text += ' ';
        text += std::to_string(std::min(current, total) * 100 / total);
        text += " %";
        return text;
    }
    return phase_text(phase);
}

// Empty until the work is at least a twentieth done and three seconds have passed, and again once
// everything is done; total 0 also gives nothing. The estimate is linear: 10 s for 50 of 200
// leaves 10 × 150 / 50 = 30 s. From 60 s on it is whole minutes, so 150 s gives lround(2.5) = 3
// min. The leading " · " lets callers append it to a progress line.
std::string time_left_text(double elapsed_seconds, std::size_t done, std::size_t total) {
    if (total == 0 || done >= total || done * 20 < total || elapsed_seconds < 3.0) {
        return {};
    }
    const double left = elapsed_seconds * static_cast<double>(total - done) / static_cast<double>(done);
    std::string text = " · quedan unos ";
    if (left < 60.0) {
        // Whole seconds jump about; fives read calmer and say as much.
        text += std::to_string(std::max(5L, std::lround(left / 5.0) * 5));
        text += " s";
    } else {
        text += std::to_string(std::lround(left / 60.0));
        text += " min";
    }
    return text;
}

// With no known total only the bare verb is shown; the checking and undoing texts below follow the
// same rule.
std::string organizing_text(std::size_t handled, std::size_t total) {
    if (total == 0) {
        return "Organizando…";
    }
    return nth_of("Organizando", handled, total);
}

std::string undo_checking_text(std::size_t handled, std::size_t total) {
    if (total == 0) {
        return "Comprobando la organización…";
    }
    return nth_of("Comprobando", handled, total);
}

std::string undoing_text(std::size_t handled, std::size_t total) {
    if (total == 0) {
        return "Deshaciendo…";
    }
    return nth_of("Deshaciendo", handled, total);
}

// Uses decimal units of 1000. Below ten units a nonzero tenth is kept with a decimal comma,
// otherwise the value is rounded to a whole number: 1500 bytes give "1,5 kB", 12 345 678 give "12
// MB". Values past the petabyte stay in PB, grouped by count_text.
std::string size_text(std::uint64_t bytes) {
    if (bytes < 1000) {
        return counted(static_cast<std::size_t>(bytes), "byte", "bytes");
    }
    static constexpr const char* UNITS[] = {"kB", "MB", "GB", "TB", "PB"};
    constexpr std::size_t LAST = std::size(UNITS) - 1;
    std::size_t unit = 0;
    double value = static_cast<double>(bytes) / 1000.0;
    // A value that rounds to a thousand is said in the next unit: "1 MB", never "1.000 kB".
    while (unit < LAST && value >= 999.5) {
        value /= 1000.0;
        ++unit;
    }
    std::string text;
    const long long tenths = std::llround(value * 10.0);
    if (tenths < 100 && tenths % 10 != 0) {
        text = std::to_string(tenths / 10);
        text += ',';
        text += std::to_string(tenths % 10);
    } else {
        text = count_text(static_cast<std::size_t>(std::llround(value)));
    }
    text += ' ';
    text += UNITS[unit];
    return text;
}

std::string downloading_text(std::uint64_t done_bytes, std::uint64_t total_bytes) {
    // Done is capped at the total and a zero total shows 0 %. Megabytes are rounded decimal: 45
    // 600 000 of 120 000 000 bytes give "38 % (46 de 120 MB)".
    const std::uint64_t percent = total_bytes == 0 ? 0 : std::min(done_bytes, total_bytes) * 100 / total_bytes;
    const auto megabytes = [](std::uint64_t bytes) {
        return std::to_string(std::llround(static_cast<double>(bytes) / 1e6));
    };
    return "Descargando el modelo… " + std::to_string(percent) + " % (" + megabytes(done_bytes) + " de " +
           megabytes(total_bytes) + " MB)";
}

// When loose documents are not included they stay in place. Otherwise the destination names the
// singletons folder, adding the unreadable folder in parentheses when both lists have entries, or
// only the unreadable folder when there are no singletons.
std::string ungrouped_fate(const AnalysisResult& result, bool include_ungrouped, std::string_view singular,
                           std::string_view plural) {
    const std::string one(singular);
    const std::string many(plural);
    const std::size_t count = result.ungrouped_count();
    if (!include_ungrouped) {
        return counted(count, one + " se queda donde está", many + " se quedan donde están");
    }
    const std::string unpaired = "«" + std::string(SINGLETONS_FOLDER_NAME) + "»";
    const std::string unreadable = "«" + std::string(UNREADABLE_FOLDER_NAME) + "»";
    std::string places;
    if (!result.singletons.empty()) {
        places = unpaired + (result.unreadable.empty() ? "" : " (y " + unreadable + ")");
    } else if (!result.unreadable.empty()) {
        places = unreadable;
    }
    return counted(count, one + " irá a ", many + " irán a ") + places;
}

// Returns nothing only when there are neither groups nor loose documents. Example: "Se agruparán
// 12 documentos en 4 carpetas. 3 sueltos irán a «…». Nada se ha movido todavía."
std::optional<std::string> confirmation_sentence(const AnalysisResult& result, bool include_ungrouped) {
    const bool loose = result.ungrouped_count() > 0;
    // With loose documents there is always something to say, even when they are left where they are: the
    // bar that holds the option to include them stays on show.
    if (result.groups.empty() && !loose) {
        return std::nullopt;
    }
    std::vector<std::string> parts;
    if (!result.groups.empty()) {
        parts.push_back(verb_and_counted(result.grouped_count(), "Se agrupará", "Se agruparán", "documento",
                                         "documentos") +
                        " en " +
                        counted(result.groups.size(), "carpeta", "carpetas"));
    }
    if (loose) {
        parts.push_back(ungrouped_fate(result, include_ungrouped, "suelto", "sueltos"));
    }
    return join(parts, ". ") + ". Nada se ha movido todavía.";
}

std::string confirmation_text(const OrganizePlan& plan) {
    const bool move = plan.mode == TransferMode::move;
    const bool one = plan.count() == 1;
    // make_preferred works on a copy of the base folder and turns its separators into the
    // platform's own, so on Windows the path shows backslashes.
    std::string text = std::string(one ? "Se va a " : "Se van a ") + (move ? "mover" : "copiar") + " " +
                       counted(plan.count(), "archivo", "archivos") + " a:\n" +
                       std::filesystem::path(plan.base_dir).make_preferred().string() +
                       "\n\nCada archivo llevará su fecha de guardado en el nombre y las copias idénticas se "
                       "marcarán como (clon).\n";
    if (plan.layout == OrganizeLayout::final_first) {
        text.append(final_first_sentence()).append("\n");
    }
    if (move) {
        text += one ? "Ojo: si tenías accesos directos a este archivo, dejarán de funcionar al moverlo.\n"
                    : "Ojo: si tenías accesos directos a estos archivos, dejarán de funcionar al moverlos.\n";
        // Said before, because removing folders is the one thing a move does besides moving.
        text += "Las carpetas que queden vacías al mover se retirarán; las que ya estaban vacías, no.\n";
    }
    return text + "Tramelo nunca elimina ni sobrescribe archivos. ¿Continuar?";
}

std::string left_out_count_text(std::size_t n) {
    return counted(n, "documento queda fuera", "documentos quedan fuera");
}

// Writes one line for left-out documents, one for documents taken out of their group and one per
// chosen folder name, in that order; a plan with no decisions gives an empty string.
std::string decisions_text(const OrganizePlan& plan) {
    std::string text;
    if (const std::size_t n = plan.left_out.size(); n > 0) {
        const std::size_t by_group = static_cast<std::size_t>(
            std::count_if(plan.left_out.begin(), plan.left_out.end(),
                          [](const LeftOut& item) { return item.by == LeftOutBy::group; }));
        text += left_out_count_text(n);
        text += n == 1 ? ": se queda donde está" : ": se quedan donde están";
        // Splits the left-out documents between those left out on their own and those left out
        // with their group: 5 left out, 2 by group, reads "(3 por sí solos y 2 con su grupo)";
        // when all are by group it says only "con su grupo".
        if (by_group > 0 && by_group < n) {
            text += " (" + count_text(n - by_group) + " por sí " + (n - by_group == 1 ? "solo" : "solos") + " y " +
                    count_text(by_group) + " con su grupo)";
        } else if (by_group > 0) {
            text += " con su grupo";
        }
        text += ".\n";
    }
    if (const std::size_t n = plan.taken_out.size(); n > 0) {
        // A taken-out document counts as organised when its path is the source of some move in the
        // plan; the set turns each check into one lookup, and repeated sources count once per
        // taken-out item.
        std::set<std::filesystem::path> moved;
        for (const Move& m : plan.moves) {
            moved.insert(m.source);
        }
        std::size_t organised = 0;
        for (const TakenOut& item : plan.taken_out) {
            organised += moved.count(item.path);
        }
        text += counted(n, "documento sale de su grupo", "documentos salen de su grupo");
        const std::string singletons = "«" + std::string(SINGLETONS_FOLDER_NAME) + "»";
        // All organised, none organised and a mix each get their own wording; the mix gives both
        // counts, e.g. "2 irán a «…» y 1 se queda donde está".
        if (organised == n) {
            text += (n == 1 ? " e irá a " : " e irán a ") + singletons;
        } else if (organised == 0) {
            text += n == 1 ? " y se queda donde está, como los sueltos" : " y se quedan donde están, como los sueltos";
        } else {
            text += ": " + count_text(organised) + (organised == 1 ? " irá a " : " irán a ") + singletons + " y " +
                    count_text(n - organised) + (n - organised == 1 ? " se queda donde está" : " se quedan donde están");
        }
        text += ".\n";
    }
    for (const ChosenFolder& folder : plan.chosen_folders) {
        text += "El grupo «" + folder.proposed + "» irá a la carpeta «" + folder.chosen + "».\n";
    }
    return text;
}

std::string dropped_decisions_text(std::size_t dropped) {
    if (dropped == 0) {
        return {};
    }
    return counted(dropped, "decisión ya no se aplica a los nuevos grupos y se ha descartado.",
                   "decisiones ya no se aplican a los nuevos grupos y se han descartado.");
}

// The shorter form of the confirmation: the verb is plural by default and switched to singular for
// exactly one file, and a copy states that the originals stay where they are.
std::string confirmation_brief(const OrganizePlan& plan) {
    const bool move = plan.mode == TransferMode::move;
    const bool one = plan.count() == 1;
    std::string text = move ? "Se moverán " : "Se copiarán ";
    if (one) {
        text = move ? "Se moverá " : "Se copiará ";
    }
    text += counted(plan.count(), "archivo", "archivos");
    text += " a:\n";
    text += std::filesystem::path(plan.base_dir).make_preferred().string();
    text += "\n\n";
    if (plan.layout == OrganizeLayout::final_first) {
        text.append(final_first_sentence()).append("\n\n");
    }
    if (move) {
        text += one ? "Si tenías accesos directos a él, dejarán de funcionar. "
                    : "Si tenías accesos directos a ellos, dejarán de funcionar. ";
        text += "Las carpetas que queden vacías se retirarán. ";
    } else {
        text += "Tus originales se quedan donde están. ";
    }
    return text + "Nada se elimina ni se sobrescribe.";
}

std::string confirmation_action(const OrganizePlan& plan) {
    return std::string(plan.mode == TransferMode::move ? "Mover " : "Copiar ") +
           counted(plan.count(), "archivo", "archivos");
}

std::string earlier_organisation_text(const LocalDateTime& when) {
    char time[8];
    // Hour and minute are reduced modulo 100 so each prints at most two digits and "HH:MM" always
    // fits the eight-byte buffer.
    std::snprintf(time, sizeof time, "%02d:%02d", when.hour % 100, when.minute % 100);
    std::string text = "Esta carpeta ya se organizó el ";
    text += when.date_text();
    text += " a las ";
    text += time;
    return text + ". Lo que ya esté en su sitio se omitirá, sin crear duplicados.";
}

// A plan with no files gets its own sentence. Otherwise every file is reported as already in
// place, with singular wording when in_place is 1.
std::string nothing_to_organise_text(const OrganizePlan& plan, std::size_t in_place) {
    std::string text = "Nada que ordenar: ";
    if (plan.count() == 0) {
        return text + "no hay grupos ni documentos que llevar a una carpeta. No se ha creado nada.";
    }
    text += in_place == 1 ? "el archivo ya estaba organizado en "
                          : "los " + count_text(in_place) + " archivos ya estaban organizados en ";
    text += std::filesystem::path(plan.base_dir).make_preferred().string();
    return text + ".";
}

std::string partly_in_place_text(const OrganizePlan& plan, std::size_t in_place) {
    // in_place is capped at the plan's count, so an in_place larger than the plan gives 0 files
    // left instead of wrapping around.
    const std::size_t left = plan.count() - std::min(in_place, plan.count());
    std::string text = counted(in_place, "ya está organizado y se omitirá", "ya están organizados y se omitirán");
    text += left == 1 ? "; queda 1 por " : "; quedan " + count_text(left) + " por ";
    text += plan.mode == TransferMode::move ? "mover." : "copiar.";
    return text;
}

// Starts with "Listo" or, after a stop, "Detenido" plus the untried count, then adds one line for
// each non-empty list: skipped, failed, pruned folders, renamed, owner not kept. A report error,
// with the journal path when known, and the report path come last, each after a blank line.
std::string completion_text(const OrganizeResult& result) {
    const std::string done = counted(result.done.size(), "archivo organizado", "archivos organizados");
    std::string text;
    if (result.stopped) {
        // What the stop left undone, in the run's own terms: a copy leaves every original in place anyway.
        const bool copy = result.mode == TransferMode::copy;
        text = "Detenido: " + done + "; " +
               counted(result.untried, copy ? "no se copió" : "no se movió y sigue donde estaba",
                       copy ? "no se copiaron" : "no se movieron y siguen donde estaban") +
               ".";
    } else {
        text = "Listo: " + done + ".";
    }
    const auto add_line = [&text](const std::string& line) {
        text += '\n';
        text += line;
    };
    if (!result.skipped.empty()) {
        add_line(counted(result.skipped.size(), "ya estaba organizado y se omitió",
                         "ya estaban organizados y se omitieron") +
                 " (no se crean duplicados).");
    }
    if (!result.failed.empty()) {
        add_line(counted(result.failed.size(), "no se pudo procesar", "no se pudieron procesar") + " (ver reporte).");
    }
    if (!result.pruned_dirs.empty()) {
        add_line(verb_and_counted(result.pruned_dirs.size(), "Se retiró", "Se retiraron", "carpeta que quedó vacía",
                                  "carpetas que quedaron vacías") +
                 ".");
    }
    if (!result.renamed.empty()) {
        add_line(counted(result.renamed.size(), "nombre llevaba caracteres que el destino no admite y se adaptó",
                         "nombres llevaban caracteres que el destino no admite y se adaptaron") +
                 " (ver reporte).");
    }
    if (!result.owner_not_kept.empty()) {
        add_line(counted(result.owner_not_kept.size(),
                         "documento llegó como archivo nuevo y no conserva su propietario",
                         "documentos llegaron como archivos nuevos y no conservan su propietario") +
                 " (ver reporte).");
    }
    if (result.report_error) {
        text += "\n\nNo se pudo escribir el reporte: " + *result.report_error;
        if (result.journal_path) {
            text += "\nLo hecho queda anotado en " +
                    std::filesystem::path(*result.journal_path).make_preferred().string();
        }
    }
    if (result.report_path) {
        text += "\n\nReporte: " + std::filesystem::path(*result.report_path).make_preferred().string();
    }
    return text;
}

std::string comparison_summary_text(const Comparison& comparison) {
    if (!comparison.changed()) {
        return "Sin cambios: los dos documentos dicen lo mismo, palabra por palabra (parecido 100%).";
    }
    // A change never rounds to "100%".
    const double shown = std::min(comparison.similarity, 0.99);
    // Appended piece by piece: GCC 12 at -O3 warns falsely about a literal plus a temporary string.
    std::string text = "+";
    // Removed counts use the minus sign U+2212. The paragraph noun agrees with the added count
    // only, and the word total is added plus removed: "+1 párrafo, −3, 7 palabras cambiadas (+4
    // −3); parecido 85%".
    text.append(counted(comparison.added_paragraphs, "párrafo", "párrafos"))
        .append(", \u2212")
        .append(count_text(comparison.removed_paragraphs))
        .append(", ")
        .append(counted(comparison.added_words + comparison.removed_words, "palabra cambiada", "palabras cambiadas"))
        .append(" (+")
        .append(count_text(comparison.added_words))
        .append(" \u2212")
        .append(count_text(comparison.removed_words))
        .append("); parecido ")
        .append(whole_percent(shown));
    if (!comparison.exact) {
        text += "; algún tramo largo se muestra reemplazado entero, sin buscar lo que comparte";
    }
    return text + ".";
}

// Joins the decision lines into this one sentence by turning line breaks into spaces and trimming
// the trailing space. With no decisions the text reduces to "Se ordenarán 8 documentos. Nada se ha
// movido todavía."
std::string decided_confirmation_sentence(const OrganizePlan& plan) {
    std::string text = verb_and_counted(plan.count(), "Se ordenará", "Se ordenarán", "documento", "documentos");
    text += ". ";
    std::string decided = decisions_text(plan);
    std::replace(decided.begin(), decided.end(), '\n', ' ');
    text.append(decided);
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    text += " Nada se ha movido todavía.";
    return text;
}

}  // namespace tramelo::core
