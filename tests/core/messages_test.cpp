/*
 * Checks the exact Spanish texts the core builds for the user: rounded percentages, icons chosen
 * by extension, phase and progress lines, counts with thousands separators, and the sentences
 * shown before and after organizing. Each test calls one formatting function with fixed inputs and
 * compares whole strings, so a change of wording or punctuation in any message shows up here.
 */
#include "tramelo/core/messages.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace tramelo::core {
namespace {

// Only the first field of Document is filled; that is enough for functions that just count
// documents.
DocumentPtr doc(const char* name) {
    return std::make_shared<Document>(Document{name});
}

// Halves go to the even neighbour: 0.125 is 12.5 and gives 12, while 0.135 is 13.5 and gives 14.
// An empty optional gives a dash instead of a number.
TEST(MessagesTest, WholePercentRoundsHalfToEven) {
    EXPECT_EQ(whole_percent(0.934), "93%");
    EXPECT_EQ(whole_percent(0.125), "12%");
    EXPECT_EQ(whole_percent(0.135), "14%");
    EXPECT_EQ(whole_percent(1.0), "100%");
    EXPECT_EQ(whole_percent(std::optional<double>{}), "—");
}

// Only the last extension counts, whatever its case: "f.pdf.odt" is not a PDF. A name that is all
// extension (".pdf"), ends in a dot, or has no dot gets the plain icon.
TEST(MessagesTest, DocumentIcons) {
    const std::pair<const char*, const char*> cases[] = {
        {"a.pdf", "📕"}, {"A.PDF", "📕"}, {"b.docx", "📘"}, {"c.md", "📝"},      {"d.txt", "📄"},
        {".pdf", "📄"},  {"e.", "📄"},    {"LEEME", "📄"},  {"f.pdf.odt", "📄"},
    };
    for (const auto& [name, icon] : cases) {
        EXPECT_EQ(document_icon(name), icon) << name;
    }
}

TEST(MessagesTest, PhaseTexts) {
    EXPECT_EQ(phase_text(Phase::discovering), "Buscando documentos…");
    EXPECT_EQ(phase_text(Phase::extracting), "Leyendo el contenido…");
    EXPECT_EQ(phase_text(Phase::comparing), "Comparando documentos…");
    EXPECT_EQ(phase_text(Phase::done), "Listo");
}

// The dot is the thousands separator every three digits. Progress shows the file being handled,
// one past those done: 1233 done of 10000 reads "1.234", but 5 of 5 stays 5. With a total of zero,
// or while comparing, the plain phase text is shown; organizing_text counts the same way.
TEST(MessagesTest, CountsAndProgressLines) {
    const std::pair<std::size_t, const char*> counts[] = {
        {0, "0"}, {999, "999"}, {1000, "1.000"}, {1234, "1.234"}, {10000, "10.000"}, {1234567, "1.234.567"}};
    for (const auto& [n, text] : counts) {
        EXPECT_EQ(count_text(n), text) << n;
    }
    EXPECT_EQ(progress_text(Phase::extracting, 1233, 10000), "Leyendo 1.234 de 10.000…");
    EXPECT_EQ(progress_text(Phase::extracting, 5, 5), "Leyendo 5 de 5…") << "never past the total";
    EXPECT_EQ(progress_text(Phase::extracting, 0, 0), "Leyendo el contenido…");
    EXPECT_EQ(progress_text(Phase::comparing, 0, 1), "Comparando documentos…");
    EXPECT_EQ(organizing_text(2, 40), "Organizando 3 de 40…");
    EXPECT_EQ(organizing_text(0, 0), "Organizando…");
}

// With nothing to organize there is no sentence. Singletons and unreadable documents are counted
// together as loose: one of each makes 2. The group part counts documents across all groups (3
// then 3+2=5) and groups as folders, and the counts are not made singular.
TEST(MessagesTest, ConfirmationSentence) {
    AnalysisResult r{"/d"};
    EXPECT_FALSE(confirmation_sentence(r).has_value());
    r.singletons = {doc("a.txt")};
    EXPECT_EQ(confirmation_sentence(r),
              "1 sueltos irán a «Únicos» / «No legibles». Nada se ha movido todavía.");
    r.groups = {Group{"A", {doc("b"), doc("c"), doc("d")}}};
    r.unreadable = {doc("e")};
    EXPECT_EQ(
        confirmation_sentence(r),
        "Se agruparán 3 documentos en 1 carpetas. 2 sueltos irán a «Únicos» / «No legibles». Nada se ha "
        "movido todavía.");
    r.singletons.clear();
    r.unreadable.clear();
    r.groups.push_back(Group{"B", {doc("f"), doc("g")}});
    EXPECT_EQ(confirmation_sentence(r),
              "Se agruparán 5 documentos en 2 carpetas. Nada se ha movido todavía.");
}

// The shortcut warning appears only when moving, between the folder explanation and the closing
// question; copying goes straight from the explanation to the question.
TEST(MessagesTest, ConfirmationTextWarnsAboutShortcutsOnlyWhenMoving) {
    OrganizePlan plan{"/datos/Tramelo - Organizado", {Move{"/datos/a", "/x", "G"}}, TransferMode::copy};
    const std::string head =
        "Se van a copiar 1 archivos a:\n/datos/Tramelo - Organizado\n\nCada archivo llevará su fecha de "
        "guardado "
        "en el nombre y las copias idénticas se marcarán como (clon).\n";
    EXPECT_EQ(confirmation_text(plan), head + "Tramelo nunca elimina ni sobrescribe archivos. ¿Continuar?");
    plan.mode = TransferMode::move;
    const std::string text = confirmation_text(plan);
    EXPECT_EQ(text.rfind("Se van a mover 1 archivos a:\n", 0), 0u);
    EXPECT_NE(
        text.find("Ojo: si tenías accesos directos a estos archivos, dejarán de funcionar al moverlos.\n"
                  "Tramelo nunca elimina ni sobrescribe archivos. ¿Continuar?"),
        std::string::npos);
}

// An empty result gives only the first line. Lines for skipped, pruned and failed counts appear
// only when they are not zero, and the report path follows a blank line. A stop changes the first
// line to say the rest stayed where it was.
TEST(MessagesTest, CompletionTextListsOnlyNonZeroCounts) {
    OrganizeResult r;
    EXPECT_EQ(completion_text(r), "Listo: 0 archivos organizados.");
    const Move m{"/a", "/b", "G"};
    r.done = {m, m, m, m, m};
    r.skipped = {m};
    r.pruned_dirs = {"/x", "/y"};
    r.report_path = "/d/out/tramelo-reporte.json";
    EXPECT_EQ(
        completion_text(r),
        "Listo: 5 archivos organizados.\n1 ya estaban organizados y se omitieron (no se crean duplicados).\n"
        "Se retiraron 2 carpetas que quedaron vacías.\n\nReporte: /d/out/tramelo-reporte.json");
    r.failed = {{m, "fallo"}};
    EXPECT_NE(completion_text(r).find("\n1 no se pudieron procesar (ver reporte).\n"), std::string::npos);
    r.stopped = true;
    EXPECT_EQ(completion_text(r).substr(0, completion_text(r).find('\n')),
              "Detenido: 5 archivos organizados; el resto sigue donde estaba.");
}

}  // namespace
}  // namespace tramelo::core
