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

Group group_of(const std::vector<std::string>& names) {
    Group g{""};
    for (const auto& name : names) {
        g.documents.push_back(std::make_shared<Document>(Document{"/datos/" + name}));
    }
    return g;
}

struct LabelCase {
    const char* why;
    std::vector<std::string> names;
    std::size_t index;
    std::string label;
};

TEST(LabelForGroupTest, Table) {
    const std::string a70(70, 'a');
    const std::string a59(59, 'a');
    const std::vector<LabelCase> cases = {
        {"one token shared, stop words out", {"informe_final_v2.pdf", "informe final v3.docx"}, 0, "Informe"},
        {"equal tallies keep first-seen order",
         {"presupuesto obra.pdf", "obra presupuesto.pdf"},
         0,
         "Presupuesto Obra"},
        {"three docs", {"acta junta.pdf", "acta.docx", "junta anual.txt"}, 0, "Acta Junta"},
        {"upper-case stop words and digits", {"Copia de CONTRATO (2).pdf", "contrato.docx"}, 0, "Contrato"},
        {"nothing tallied: numbered by position", {"v1.pdf", "final.docx", "12.txt"}, 2, "Grupo 3"},
        {"tallies 2, 2, 1", {"gamma alfa beta.txt", "beta alfa.txt"}, 0, "Alfa Beta"},
        {"a tally of 3 seen later comes first",
         {"alfa beta.txt", "beta.txt", "alfa beta.txt", "beta.md"},
         0,
         "Beta Alfa"},
        {"repeats within one name count", {"beta alfa alfa.txt"}, 0, "Alfa Beta"},
        {"only invalid characters: sanitised to nothing", {"???.txt"}, 0, "Grupo"},
        {"70 letters cut to 60, second token gone", {a70 + " beta.txt"}, 0, "A" + std::string(59, 'a')},
        {"59 letters then a second token ends in a space",
         {a59 + " beta.txt"},
         0,
         "A" + std::string(58, 'a') + " "},
        {"decomposed accent is not the stop word", {"versio\xCC\x81n.txt"}, 0, "Versio\xCC\x81n"},
        {"precomposed stop word", {"versión.txt"}, 0, "Grupo 1"},
        {"accented first letter", {"état.txt"}, 0, "État"},
        {"full lower-case of accented capitals", {"ÁRBOL GRANDE.pdf"}, 0, "Árbol Grande"},
        {"title case, not upper case", {"ǆungla.txt"}, 0, "ǅungla"},
        {"full title-case mapping", {"ßabc.txt"}, 0, "Ssabc"},
        {"no-break and ideographic spaces separate", {"alfa\u00A0beta\u3000gama.txt"}, 0, "Alfa Beta"},
        {"ASCII digits separate", {"abc123def.txt"}, 0, "Abc Def"},
        {"other digits belong to tokens", {"abc\u0663def.txt"}, 0, "Abc\u0663def"},
        {"tokens of two characters are ignored", {"ab cd efg.txt"}, 0, "Efg"},
        {"only the last extension is cut", {"acta.borrador.pdf"}, 0, "Acta"},
        {"empty group", {}, 6, "Grupo 7"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(label_for_group(group_of(c.names), c.index), c.label) << c.why;
    }
}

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
    for (const auto& [name, copy] : cases) {
        EXPECT_EQ(names_a_copy(name), copy) << name;
    }
}

struct SanitizeCase {
    std::string in;
    std::string out;
};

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
    for (const auto& c : cases) {
        EXPECT_EQ(detail::sanitize(c.in), c.out) << "input: " << c.in;
    }
}

struct NameCase {
    const char* path;
    bool clone;
    std::optional<LocalDateTime> saved;
    const char* name;
};

TEST(DestinationNameTest, Table) {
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
        Document d{c.path};
        d.saved_at = c.saved;
        if (c.clone) {
            d.clone_of = "otro.pdf";
        }
        EXPECT_EQ(destination_name(d), c.name) << c.path;
    }
}

// A name near the file-system limit still fits once its tag is added: the stem gives way, cut between
// characters, and the tag and extension stay whole.
TEST(DestinationNameTest, LongNamesAreShortenedToFit) {
    const std::string stem(120, 'a');
    std::string accented;
    for (int i = 0; i < 60; ++i) {
        accented += "ñ";  // two bytes each
    }
    for (const std::string& long_stem : {stem + stem, accented + accented + "x"}) {
        Document d{std::filesystem::path("/d") / (long_stem + ".txt")};
        d.saved_at = LocalDateTime{2026, 3, 5};
        const std::string name = destination_name(d);
        EXPECT_LE(name.size(), MAX_DESTINATION_NAME_BYTES);
        EXPECT_TRUE(name.ends_with(" (guardado 2026-03-05).txt")) << name;
        EXPECT_TRUE(utf8::is_valid(name)) << "no character is cut in half";
        EXPECT_TRUE(long_stem.starts_with(
            name.substr(0, name.size() - std::string(" (guardado 2026-03-05).txt").size())));
    }
    Document short_one{std::filesystem::path("/d") / "corto.txt"};
    EXPECT_EQ(destination_name(short_one), "corto.txt");
}

}  // namespace
}  // namespace tramelo::core
