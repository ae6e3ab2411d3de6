/*
 * Builds every Spanish status and summary line from plain values and results, with no state of its
 * own. Numbers in the progress lines go through count_text, which groups thousands with points;
 * the confirmation and completion texts use plain to_string instead. progress_text and
 * organizing_text share nth_of, which turns a count of finished items into the 1-based position of
 * the current one. Callers pick the function that fits their moment: a progress line while
 * working, a confirmation before a plan runs, a completion text afterwards.
 */
#include "tramelo/core/messages.hpp"

#include <algorithm>
#include <cstdio>

#include "tramelo/core/paths.hpp"

namespace tramelo::core {

std::string whole_percent(double fraction) {
    char buf[32];
    // "%.0f" keeps no decimals and "%%" prints a literal percent sign, so 0.934 becomes 93.4 and
    // then "93%".
    std::snprintf(buf, sizeof buf, "%.0f%%", fraction * 100.0);
    return buf;
}

std::string whole_percent(const std::optional<double>& fraction) {
    // An absent fraction shows as a dash rather than "0%", so a missing value is not read as zero.
    return fraction ? whole_percent(*fraction) : std::string("—");
}

std::string document_icon(const std::string& file_name) {
    const std::string ext = ascii_lower(extension_of(file_name));
    if (ext == ".pdf") {
        return "📕";
    }
    if (ext == ".docx") {
        return "📘";
    }
    if (ext == ".md") {
        return "📝";
    }
    return "📄";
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
    // Reached only if `phase` holds a value outside the listed enumerators; the caller then gets
    // an empty string.
    return {};
}

std::string count_text(std::size_t n) {
    std::string digits = std::to_string(n);
    // The dots are inserted from the right, so positions further left stay valid. For 1234567:
    // at=7 inserts at 4 to give "1234.567", then at=4 inserts at 1 to give "1.234.567", and at=1
    // stops. Numbers up to 999 come back unchanged.
    for (std::size_t at = digits.size(); at > 3; at -= 3) {
        digits.insert(at - 3, 1, '.');
    }
    return digits;
}

namespace {

// "{verb} {k} de {total}…" for the k-th of `total` items, k counted from 1 and never past the total.
std::string nth_of(const char* verb, std::size_t done, std::size_t total) {
    // `done` counts finished items, so done+1 is the item being worked on. The min keeps the last
    // report in range: done=40 with total=40 still shows "40 de 40".
    return std::string(verb) + " " + count_text(std::min(done + 1, total)) + " de " + count_text(total) + "…";
}

}  // namespace

std::string progress_text(Phase phase, std::size_t current, std::size_t total) {
    // Only extraction reports counts. With total 0, nth_of would print "0 de 0", so the plain
    // phase text is used instead.
    if (phase == Phase::extracting && total > 0) {
        return nth_of("Leyendo", current, total);
    }
    return phase_text(phase);
}

std::string organizing_text(std::size_t handled, std::size_t total) {
    // The same guard: with nothing to count, no "0 de 0" is shown.
    if (total == 0) {
        return "Organizando…";
    }
    return nth_of("Organizando", handled, total);
}

std::optional<std::string> confirmation_sentence(const AnalysisResult& result) {
    std::size_t grouped = 0;
    for (const auto& g : result.groups) {
        grouped += g.size();
    }
    // Singletons and unreadable documents are counted together, which is why the sentence names
    // both folders.
    const std::size_t loose = result.singletons.size() + result.unreadable.size();
    if (result.groups.empty() && loose == 0) {
        return std::nullopt;
    }
    std::string text;
    if (!result.groups.empty()) {
        text = "Se agruparán " + std::to_string(grouped) + " documentos en " +
               std::to_string(result.groups.size()) + " carpetas";
    }
    if (loose > 0) {
        // The ". " separator is added only after a group sentence. With no groups and 3 loose
        // documents, the text starts at "3 sueltos…".
        text +=
            (text.empty() ? "" : ". ") + std::to_string(loose) + " sueltos irán a «Únicos» / «No legibles»";
    }
    return text + ". Nada se ha movido todavía.";
}

std::string confirmation_text(const OrganizePlan& plan) {
    const bool move = plan.mode == TransferMode::move;
    // make_preferred shows the base folder with the platform's own separators.
    std::string text = std::string("Se van a ") + (move ? "mover" : "copiar") + " " +
                       std::to_string(plan.count()) + " archivos a:\n" +
                       std::filesystem::path(plan.base_dir).make_preferred().string() +
                       "\n\nCada archivo llevará su fecha de guardado en el nombre y las copias idénticas se "
                       "marcarán como (clon).\n";
    if (move) {
        text += "Ojo: si tenías accesos directos a estos archivos, dejarán de funcionar al moverlos.\n";
    }
    return text + "Tramelo nunca elimina ni sobrescribe archivos. ¿Continuar?";
}

std::string completion_text(const OrganizeResult& result) {
    std::string text = result.stopped
                           ? "Detenido: " + std::to_string(result.done.size()) +
                                 " archivos organizados; el resto sigue donde estaba."
                           : "Listo: " + std::to_string(result.done.size()) + " archivos organizados.";
    if (!result.skipped.empty()) {
        text += "\n" + std::to_string(result.skipped.size()) +
                " ya estaban organizados y se omitieron (no se crean duplicados).";
    }
    if (!result.failed.empty()) {
        text += "\n" + std::to_string(result.failed.size()) + " no se pudieron procesar (ver reporte).";
    }
    if (!result.pruned_dirs.empty()) {
        text +=
            "\nSe retiraron " + std::to_string(result.pruned_dirs.size()) + " carpetas que quedaron vacías.";
    }
    if (result.report_path) {
        text += "\n\nReporte: " + std::filesystem::path(*result.report_path).make_preferred().string();
    }
    return text;
}

}  // namespace tramelo::core
