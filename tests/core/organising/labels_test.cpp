// Group labels, the folder-name clean-up and destination file names.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tramelo/core/organising/labels.hpp"
#include "tramelo/core/util/utf8.hpp"

namespace tramelo::core {
namespace {

// Builds a group with an empty label whose documents all sit directly in "/datos/", so the rows
// differ only in their file names. An empty vector gives a group with no documents, which the
// table uses for the positional fallback.
Group group_of(const std::vector<std::string>& names) {
    Group g{""};
    for (const auto& name : names) {
        g.documents.push_back(std::make_shared<Document>(Document{"/datos/" + name}));
    }
    return g;
}

// One row of the label table: why is streamed when the row fails, names are the members' file
// names, index is the group's position passed to label_for_group, and label is the result
// expected.
struct LabelCase {
    const char* why;
    std::vector<std::string> names;
    // Zero-based; the numbered fallback adds one, so index 2 yields "Grupo 3" and 6 yields "Grupo
    // 7".
    std::size_t index;
    std::string label;
};

// Each row runs on its own through label_for_group. The rows cover words shared across members,
// removal of copy cues, version cues and blocked words, Unicode case and spacing, the 60-character
// and six-word caps, and the numbered fallback.
TEST(LabelForGroupTest, Table) {
    // 70 letters pass the 60-character cap, so the label is the first 60 and the next word is
    // dropped. 59 letters plus a space plus "beta" would make 64, so "beta" is dropped whole and
    // the label stays at 59.
    const std::string a70(70, 'a');
    const std::string a59(59, 'a');
    const std::vector<LabelCase> cases = {
        {"one word shared, blocked words out",
         {"informe_final_v2.pdf", "informe final v3.docx"},
         0,
         "informe"},
        {"shared words in the order of the first name that has them all",
         {"presupuesto obra.pdf", "obra presupuesto.pdf"},
         0,
         "presupuesto obra"},
        {"three docs: a word two of them carry counts",
         {"acta junta.pdf", "acta.docx", "junta anual.txt"},
         0,
         "acta junta"},
        {"copy cues and digits out, original case kept",
         {"Copia de CONTRATO (2).pdf", "contrato.docx"},
         0,
         "CONTRATO"},
        {"nothing tallied: numbered by position", {"v1.pdf", "final.docx", "12.txt"}, 2, "Grupo 3"},
        {"a word only one member carries is left out",
         {"gamma alfa beta.txt", "beta alfa.txt"},
         0,
         "alfa beta"},
        {"a word half the members carry gives way to one most carry",
         {"alfa beta.txt", "beta.txt", "alfa beta.txt", "beta.md"},
         0,
         "beta"},
        {"a word repeated within one name is written once", {"beta alfa alfa.txt"}, 0, "beta alfa"},
        {"only invalid characters: no word at all", {"???.txt"}, 0, "Grupo 1"},
        {"a word of 70 letters cut to 60, the next word gone", {a70 + " beta.txt"}, 0, std::string(60, 'a')},
        {"a word that would pass 60 characters is left out whole", {a59 + " beta.txt"}, 0, a59},
        {"decomposed accent is not the blocked word", {"versio\xCC\x81n.txt"}, 0, "versio\xCC\x81n"},
        {"precomposed blocked word", {"versión.txt"}, 0, "Grupo 1"},
        {"accented first letter as written", {"état.txt"}, 0, "état"},
        {"accented capitals as written", {"ÁRBOL GRANDE.pdf"}, 0, "ÁRBOL GRANDE"},
        {"a digraph as written", {"ǆungla.txt"}, 0, "ǆungla"},
        {"sharp s as written", {"ßabc.txt"}, 0, "ßabc"},
        {"no-break and ideographic spaces separate", {"alfa\u00A0beta\u3000gama.txt"}, 0, "alfa beta gama"},
        {"ASCII digits inside a word stay in it", {"abc123def.txt"}, 0, "abc123def"},
        {"other digits belong to words", {"abc\u0663def.txt"}, 0, "abc\u0663def"},
        {"words of two characters never stand alone", {"ab cd efg.txt"}, 0, "efg"},
        {"only the last extension is cut; full stops split words", {"acta.borrador.pdf"}, 0, "acta"},
        {"empty group", {}, 6, "Grupo 7"},
        {"a shared run with its joining words, in the case most members write",
         {"Contrato de alquiler piso Mayor.pdf", "contrato de alquiler local Sol.docx",
          "Contrato de alquiler v2.txt"},
         0,
         "Contrato de alquiler"},
        {"the most common written form of each word",
         {"acta Junta.txt", "Acta Junta v2.txt", "Acta junta final.txt"},
         0,
         "Acta Junta"},
        {"words differing only in case are one word", {"Straße nueva.txt", "STRASSE vieja.txt"}, 0, "Straße"},
        {"a joining word outside a shared run is left out",
         {"Acta de la junta.txt", "Acta de obra junta.txt"},
         0,
         "Acta junta"},
        {"shared joining words alone make no label: the most frequent tokens do",
         {"de la casa.txt", "de la mesa.txt"},
         0,
         "casa mesa"},
        {"the same name in two folders", {"igual.txt", "igual.txt"}, 0, "igual"},
        {"copy and version cues never make a label",
         {"Presupuesto obra (otra copia).txt", "Presupuesto obra - copia v2.txt",
          "Presupuesto obra rev3 (1).txt"},
         0,
         "Presupuesto obra"},
        {"Tramelo's own words never make a label",
         {"Únicos grupo clientes tramelo sueltos.txt", "únicos GRUPO clientes Tramelo sueltos.txt"},
         0,
         "clientes"},
        {"no shared word: the most frequent tokens, split finer",
         {"informe-ventas-2023.pdf", "informe-ventas-2024.pdf"},
         0,
         "informe ventas"},
        {"the fallback never takes a blocked word", {"suelto04731.txt", "suelto04732.txt"}, 4, "Grupo 5"},
        {"words most members carry win over a longer run few share",
         {"Acta junta enero.txt", "Acta junta febrero.txt", "Acta marzo.txt", "Acta abril.txt"},
         0,
         "Acta"},
        {"at most six words",
         {"alfa beta gama delta épsilon zeta eta theta v1.txt",
          "alfa beta gama delta épsilon zeta eta theta v2.txt"},
         0,
         "alfa beta gama delta épsilon zeta"},
        {"a joining word the six-word cap leaves at the end goes",
         {"Acta de la reunión ordinaria de propietarios.pdf",
          "Acta de la reunión ordinaria de propietarios (1).pdf"},
         0,
         "Acta de la reunión ordinaria"},
        {"whole words up to 60 characters",
         {"Convocatoria extraordinaria asamblea general propietarios urbanización v1.pdf",
          "Convocatoria extraordinaria asamblea general propietarios urbanización v2.pdf"},
         0,
         "Convocatoria extraordinaria asamblea general propietarios"},
        {"punctuation inside a word kept as written",
         {"Saint-Exupéry O'Brien notas.txt", "Saint-Exupéry O'Brien resumen.txt"},
         0,
         "Saint-Exupéry O'Brien"},
        // "::" keeps the word whole, so only names that carry all of it share it; the colon itself cannot
        // stand in a folder name on every platform and becomes a space like any invalid character.
        {"'::' inside a word",
         {"Package::Stash manual v1.txt", "Package::Stash manual v2.txt", "Package Moose manual.txt"},
         0,
         "Package Stash manual"},
    };
    // EXPECT rather than ASSERT, so every failing row is reported, each tagged with its why text.
    for (const auto& c : cases) {
        EXPECT_EQ(label_for_group(group_of(c.names), c.index), c.label) << c.why;
    }
}

// The true rows show the copy marks names_a_copy recognises in Spanish and English: "copia de",
// "(copia)", "(otra copia)", "- copia", "_copia", "copia 2", "Copy of" and short parenthesised
// numbers such as "(1)" or "(12)". The false rows show that "copia" inside a longer word, a four-
// or five-digit number in parentheses such as a year, and a bare trailing number or version are
// not copy marks.
TEST(NamesACopyTest, Table) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"Copia de ctime-manual v2.md", true},
        {"copia de informe.pdf", true},
        {"COPIA DE ACTA.TXT", true},
        {"Copia (2) de acta.txt", true},
        {"Acta reunión vecinos (copia).txt", true},
        {"Índice (otra copia).odt", true},
        {"Acta - copia.txt", true},
        {"Acta - copia (2).txt", true},
        {"Acta copia 2.txt", true},
        {"presupuesto_copia.xlsx", true},
        {"Acta (1).pdf", true},
        {"Acta (12).pdf", true},
        {"Acta(2).pdf", true},
        {"Acta (1)", true},
        {"Acta v1.2 (1)", true},
        {"Copy of report.docx", true},
        {"report (copy).docx", true},
        {"report - Copy.docx", true},
        {"report (another copy)", true},
        {"ctime-manual v2.md", false},
        {"Copiadora.txt", false},
        {"Copias de facturas.pdf", false},
        {"Recopilación.txt", false},
        {"Informe (2024).pdf", false},
        {"Informe (2024)", false},
        {"Informe (12345).pdf", false},
        {"Contrato v2.txt", false},
        {"Acta 2.txt", false},
        {"Acta (anexo).pdf", false},
        {"copyright.txt", false},
    };
    // Structured bindings name each pair's file name and expected flag; the name is streamed so a
    // failing row can be identified.
    for (const auto& [name, copy] : cases) {
        EXPECT_EQ(names_a_copy(name), copy) << name;
    }
}

// One sanitize row: the raw folder name and the name expected back.
struct SanitizeCase {
    std::string in;
    std::string out;
};

// detail::sanitize turns characters a folder name cannot hold into spaces. These are path
// separators, reserved punctuation and control characters, along with runs of any whitespace,
// including no-break and em spaces. It collapses runs to one space, trims outer spaces and full
// stops, cuts to 60 characters, and returns "Grupo" when nothing is left.
TEST(SanitizeTest, Table) {
    const std::vector<SanitizeCase> cases = {
        {"a<b>c", "a b c"},
        {"a/b\\c:d|e?f*g\"h", "a b c d e f g h"},
        {"  ..Informe..  ", "Informe"},
        {"\u00A0 Acta \u00A0", "Acta"},
        {"a\t\n b", "a b"},
        {"a\x01\x1F"
         "b",
         "a b"},
        {"a\u2003\u2003b", "a b"},
        // Full stops go after the spaces, so spaces inside them survive as one each.
        {". a .", " a "},
        {"", "Grupo"},
        {"...", "Grupo"},
        {"???", "Grupo"},
        {std::string(70, 'x'), std::string(60, 'x')},
        {[] {
             // 70 two-byte "é" characters; the cut counts characters, not bytes, so 60 of them
             // (120 bytes) remain.
             std::string s;
             for (int i = 0; i < 70; ++i)
                 s += "é";
             return s;
         }(),
         [] {
             std::string s;
             for (int i = 0; i < 60; ++i)
                 s += "é";
             return s;
         }()},
        {std::string(59, 'x') + "   y", std::string(59, 'x') + " "},
    };
    // The last row shows the order of steps: "x" times 59 plus "   y" collapses to 61 characters,
    // and the cut to 60 then leaves a trailing space that is not trimmed again.
    for (const auto& c : cases) {
        EXPECT_EQ(detail::sanitize(c.in), c.out) << "input: " << c.in;
    }
}

// One destination-name row: the document's path, whether it is marked as a clone, its optional
// saved date, and the file name expected.
struct NameCase {
    const char* path;
    bool clone;
    std::optional<LocalDateTime> saved;
    const char* name;
};

// destination_name puts a parenthesised tag before the last extension. It holds "clon" when
// clone_of is set and "guardado" plus the saved date as YYYY-MM-DD when saved_at is set, joined by
// a comma when both apply. A name with neither mark is unchanged. A name with no extension, a
// dot-file or a trailing full stop gets the tag at its end.
TEST(DestinationNameTest, Table) {
    // Only the date part reaches the name, so a time one microsecond before midnight still prints
    // as 2026-03-05.
    const LocalDateTime march5{2026, 3, 5, 23, 59, 59, 999999};
    const std::vector<NameCase> cases = {
        {"/d/Acta.PDF", false, march5, "Acta (guardado 2026-03-05).PDF"},
        {"/d/Acta.PDF", true, march5, "Acta (clon, guardado 2026-03-05).PDF"},
        {"/d/Acta.PDF", true, std::nullopt, "Acta (clon).PDF"},
        {"/d/sub/Acta.PDF", false, std::nullopt, "Acta.PDF"},
        {"/d/Acta.v2.pdf", false, march5, "Acta.v2 (guardado 2026-03-05).pdf"},
        {"/d/notas", false, march5, "notas (guardado 2026-03-05)"},
        {"/d/.oculto", false, march5, ".oculto (guardado 2026-03-05)"},
        {"/d/informe.", true, std::nullopt, "informe. (clon)"},
    };
    for (const auto& c : cases) {
        // Each row builds a fresh document, so a clone mark set for one row never carries into the
        // next.
        Document d{c.path};
        d.saved_at = c.saved;
        if (c.clone) {
            // The clone mark only needs to be set; the name it holds does not appear in the
            // result.
            d.clone_of = "otro.pdf";
        }
        EXPECT_EQ(destination_name(d), c.name) << c.path;
    }
}

// A name near the file-system limit still fits once its tag is added: the stem gives way, cut between
// characters, and the tag and extension stay whole.
TEST(DestinationNameTest, LongNamesAreShortenedToFit) {
    // The first stem is 240 ASCII bytes. The second is 120 two-byte "ñ" followed by "x", 241
    // bytes, so a cut at the wrong byte would split an "ñ".
    const std::string stem(120, 'a');
    std::string accented;
    for (int i = 0; i < 60; ++i) {
        accented += "ñ";  // two bytes each
    }
    // For each stem the result must fit the byte limit, end with the whole tag and extension, be
    // valid UTF-8, and begin with a leading slice of the original stem.
    for (const std::string& long_stem : {stem + stem, accented + accented + "x"}) {
        Document d{std::filesystem::path("/d") / (long_stem + ".txt")};
        d.saved_at = LocalDateTime{2026, 3, 5};
        const std::string name = destination_name(d);
        EXPECT_LE(name.size(), MAX_DESTINATION_NAME_BYTES);
        EXPECT_TRUE(name.ends_with(" (guardado 2026-03-05).txt")) << name;
        EXPECT_TRUE(utf8::is_valid(name)) << "no character is cut in half";
        // Strips the tag and extension from the result; what remains must be a prefix of the stem,
        // so shortening only drops characters from the stem's end.
        EXPECT_TRUE(long_stem.starts_with(
            name.substr(0, name.size() - std::string(" (guardado 2026-03-05).txt").size())));
    }
    // With no saved date and no clone mark, a short name passes through untouched.
    Document short_one{std::filesystem::path("/d") / "corto.txt"};
    EXPECT_EQ(destination_name(short_one), "corto.txt");
}

}  // namespace
}  // namespace tramelo::core
