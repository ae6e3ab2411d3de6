#pragma once
// The Spanish texts that describe an analysis or an organisation to the user. The window and the headless
// command line show the same words, so they are built here, once.
#include <cstddef>
#include <optional>
#include <string>

#include "tramelo/core/models.hpp"
#include "tramelo/core/pipeline.hpp"

namespace tramelo::core {

// A fraction as a whole percentage, "93%": printf rounds an exact half to even, so every build agrees.
std::string whole_percent(double fraction);
// "—" when absent.
std::string whole_percent(const std::optional<double>& fraction);

// The icon shown before a document's file name, chosen by its extension (letter case ignored).
std::string document_icon(const std::string& file_name);

// The status text of an analysis step.
std::string phase_text(Phase phase);
// A count as Spanish writes it, thousands grouped with points: "1.234", "10.000".
std::string count_text(std::size_t n);
// The status line of an analysis step with its counts where it has them: "Leyendo 1.234 de 10.000…".
std::string progress_text(Phase phase, std::size_t current, std::size_t total);
// The status line while organising: "Organizando 3 de 40…" for the file being handled.
std::string organizing_text(std::size_t handled, std::size_t total);

// "Se agruparán 5 documentos en 2 carpetas. 1 sueltos irán a «Únicos» / «No legibles». Nada se ha movido
// todavía."; nullopt when the result has neither groups nor loose documents.
std::optional<std::string> confirmation_sentence(const AnalysisResult& result);

// The question asked before a plan is executed, ending in "¿Continuar?".
std::string confirmation_text(const OrganizePlan& plan);

// The message shown when an execution has finished: "Listo: {done} archivos organizados." and its counts.
std::string completion_text(const OrganizeResult& result);

}  // namespace tramelo::core
