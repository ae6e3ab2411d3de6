#pragma once
// The Spanish texts that describe an analysis or an organisation to the user. The window and the headless
// command line show the same words, so they are built here, once.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tramelo/core/analysis/comparison.hpp"
#include "tramelo/core/analysis/pipeline.hpp"
#include "tramelo/core/records/models.hpp"

namespace tramelo::core {

// A fraction as a whole percentage, "93%": printf rounds an exact half to even, so every build agrees.
std::string whole_percent(double fraction);
// "—" when absent.
std::string whole_percent(const std::optional<double>& fraction);

// The icon shown before a document's file name, chosen by its extension (letter case ignored).
std::string document_icon(const std::string& file_name);

// Why the search passed something over, said after its path: "no se pudo leer la carpeta (permiso
// denegado)", "supera el tamaño máximo de 100 MiB".
std::string skip_reason_text(SkipReason reason);

// The status text of an analysis step.
std::string phase_text(Phase phase);
// A count as Spanish writes it, thousands grouped with points: "1.234", "10.000".
std::string count_text(std::size_t n);
// A count and what it counts, in the singular for exactly one and the plural otherwise: "1 carpeta",
// "0 carpetas", "1.234 documentos", "1 suelto irá", "2 sueltos irán". Every text that says a count says it
// through this, so no text ever reads "1 carpetas".
std::string counted(std::size_t n, std::string_view singular, std::string_view plural);
// The same after a verb that agrees with the count: "Se retiró 1 carpeta", "Se retiraron 2 carpetas".
std::string verb_and_counted(std::size_t n, std::string_view verb_singular, std::string_view verb_plural,
                             std::string_view singular, std::string_view plural);
// The status line of an analysis step with its counts where it has them: "Leyendo 1.234 de 10.000…",
// "Comparando documentos… 45 %".
std::string progress_text(Phase phase, std::size_t current, std::size_t total);
// How long a step that has done `done` of `total` units in `elapsed_seconds` still needs, as a tail for its
// status line (" · quedan unos 3 min"); empty until an estimate means something: a twentieth of the work
// done, and three seconds of it seen.
std::string time_left_text(double elapsed_seconds, std::size_t done, std::size_t total);
// The status line while organising: "Organizando 3 de 40…" for the file being handled.
std::string organizing_text(std::size_t handled, std::size_t total);
// The status lines while an organisation's record is checked before undoing it, and while it is undone:
// "Comprobando 3 de 40…", "Deshaciendo 3 de 40…" for the file being handled; without a count while there
// is none yet.
std::string undo_checking_text(std::size_t handled, std::size_t total);
std::string undoing_text(std::size_t handled, std::size_t total);
// A size as a person reads it, in units of 1000 as the download's megabytes are: "512 bytes", "340 kB",
// "12 MB", "1,2 GB"; one decimal, after a comma, below ten of a unit and none when it is zero.
std::string size_text(std::uint64_t bytes);
// The status line while the sentence model is fetched: "Descargando el modelo… 45 % (41 de 91 MB)", the
// percentage whole (rounded down) and the megabytes (of 10^6 bytes) to the nearest.
std::string downloading_text(std::uint64_t done_bytes, std::uint64_t total_bytes);

// What becomes of the documents without a group, counted as `singular` or `plural`. When they are organised
// (`include_ungrouped`) only the reserved folders that will receive some are named: "2 sueltos irán a
// «Únicos» (y «No legibles»)", "1 documento irá a «No legibles»"; otherwise "3 sueltos se quedan donde
// están".
std::string ungrouped_fate(const AnalysisResult& result, bool include_ungrouped, std::string_view singular,
                           std::string_view plural);

// What a folder without documents of its own has below it: "Esta carpeta no tiene documentos, pero sus 86
// subcarpetas tienen 1.000" (no closing stop, so the window can ask and the command line can say).
std::string documents_below_text(const DocumentsBelow& below);
// Said instead of the groups when a folder had no document at all that Tramelo reads.
inline constexpr const char* NO_DOCUMENTS_TEXT =
    "No hay documentos en esta carpeta: Tramelo lee PDF, DOCX, ODT, RTF, HTML, TXT y Markdown.";

// "Se agruparán 5 documentos en 2 carpetas. 1 suelto irá a «Únicos». Nada se ha movido todavía."; nullopt
// when organising would do nothing: no groups, and no loose documents or they are left where they are.
std::optional<std::string> confirmation_sentence(const AnalysisResult& result, bool include_ungrouped = true);

// The question asked before a plan is executed, ending in "¿Continuar?".
std::string confirmation_text(const OrganizePlan& plan);

// The window's shorter question before a plan is executed: where the files go and what a move changes,
// the buttons naming the action ("Copiar 44 archivos").
std::string confirmation_brief(const OrganizePlan& plan);
// "Copiar 44 archivos", "Mover 1 archivo": the button that carries out the plan.
std::string confirmation_action(const OrganizePlan& plan);
// Said before organising a folder organised before: "Esta carpeta ya se organizó el 2026-12-14 a las 10:32.
// Lo que ya esté en su sitio se omitirá, sin crear duplicados."
std::string earlier_organisation_text(const LocalDateTime& when);

// Said instead of asking when organising would carry nothing: "Nada que ordenar: …", with why (an empty
// plan, or every file already in place, `in_place` of them).
std::string nothing_to_organise_text(const OrganizePlan& plan, std::size_t in_place);
// Said before asking when part of the plan is already in place: "12 ya están organizados y se omitirán;
// queda 1 por copiar."
std::string partly_in_place_text(const OrganizePlan& plan, std::size_t in_place);

// How many documents the user's decisions leave out of the organisation: "3 documentos quedan fuera",
// "1 documento queda fuera".
std::string left_out_count_text(std::size_t n);
// What the user's decisions change in a plan, said before the question, one sentence a line: "3 documentos
// quedan fuera: se quedan donde están (1 por sí solo y 2 con su grupo).", "1 documento sale de su grupo e
// irá a «Únicos».", "El grupo «Actas» irá a la carpeta «Reuniones».". Empty for a plan without decisions.
std::string decisions_text(const OrganizePlan& plan);
// The confirmation bar's sentence once the user has decided something: how many documents the plan
// carries, what the decisions change, and that nothing has moved yet, on one line.
std::string decided_confirmation_sentence(const OrganizePlan& plan);
// Said after grouping again at another threshold when some decisions no longer had their document or
// group: "1 decisión ya no se aplica a los nuevos grupos y se ha descartado."; empty when none.
std::string dropped_decisions_text(std::size_t dropped);

// The message shown when an execution has finished: "Listo: {done} archivos organizados." and its counts.
std::string completion_text(const OrganizeResult& result);

// The first line of a comparison of two documents: "+3 párrafos, −1, 27 palabras cambiadas (+15 −12);
// parecido 94%", or that nothing changed.
std::string comparison_summary_text(const Comparison& comparison);

}  // namespace tramelo::core
