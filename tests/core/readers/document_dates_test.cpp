#include "tramelo/core/readers/document_dates.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>

#include "support/doc_writers.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"
#include "tramelo/core/readers/extract.hpp"

namespace tramelo::core {
namespace {

using tramelo::testing::EnvGuard;
using tramelo::testing::TempDir;

// Dates with a time zone come out on this computer's clock: the tests pin that clock to Madrid's.
class OnMadridsClock : public ::testing::Test {
protected:
    void SetUp() override {
        env_.set("TZ", "Europe/Madrid");
        tzset();
    }
    void TearDown() override { tzset(); }

private:
    EnvGuard env_;
};

std::optional<LocalDateTime> at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int us = 0) {
    return LocalDateTime{y, mo, d, h, mi, s, us};
}

TEST_F(OnMadridsClock, ParsesW3cdtfAndGivesUpOnAnythingElse) {
    struct Case {
        const char* text;
        std::optional<LocalDateTime> expected;
    };
    const Case cases[] = {
        {"2024-03-05T10:20:00Z", at(2024, 3, 5, 11, 20)},  // winter: UTC+1
        {"2024-07-05T10:20:00Z", at(2024, 7, 5, 12, 20)},  // summer: UTC+2
        {"2024-03-05T10:20:00+01:00", at(2024, 3, 5, 10, 20)},
        {"2024-03-05T23:30:00-02:00", at(2024, 3, 6, 2, 30)},
        {"2024-03-05T10:20:00.5Z", at(2024, 3, 5, 11, 20, 0, 500000)},
        {"2024-03-05T10:20Z", at(2024, 3, 5, 11, 20)},
        {"2024-03-05T10:20:00", at(2024, 3, 5, 10, 20)},  // no zone: as written
        {"  2024-03-05T10:20:00Z\n", at(2024, 3, 5, 11, 20)},
        {"2024-03-05", at(2024, 3, 5)},
        {"2024-03", at(2024, 3, 1)},
        {"2024", at(2024, 1, 1)},
        {"2024-02-29", at(2024, 2, 29)},
        {"", std::nullopt},
        {"ayer", std::nullopt},
        {"2023-02-29", std::nullopt},
        {"2024-13-01", std::nullopt},
        {"2024-03-05T25:00:00Z", std::nullopt},
        {"2024-03-05T10:20:00+1", std::nullopt},
        {"2024-03-05T10:20:00Zbasura", std::nullopt},
        {"2024-03-05T", std::nullopt},
        {"2024-3-5", std::nullopt},
        {"0000-01-01", std::nullopt},
        {"99999-01-01", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_w3cdtf(c.text), c.expected) << "«" << c.text << "»";
    }
}

TEST_F(OnMadridsClock, ParsesPdfDatesAndGivesUpOnAnythingElse) {
    struct Case {
        const char* text;
        std::optional<LocalDateTime> expected;
    };
    const Case cases[] = {
        {"D:20240305102000+01'00'", at(2024, 3, 5, 10, 20)},
        {"D:20240305102000+01'00", at(2024, 3, 5, 10, 20)},
        {"D:20240305102000Z", at(2024, 3, 5, 11, 20)},
        {"D:20240305102000Z00'00'", at(2024, 3, 5, 11, 20)},
        {"D:20240305102000-05'00'", at(2024, 3, 5, 16, 20)},
        {"D:20240305102000", at(2024, 3, 5, 10, 20)},
        {"20240305102000", at(2024, 3, 5, 10, 20)},
        {"D:202403051020", at(2024, 3, 5, 10, 20)},
        {"D:20240305", at(2024, 3, 5)},
        {"D:2024", at(2024, 1, 1)},
        {"", std::nullopt},
        {"D:", std::nullopt},
        {"D:2024030", std::nullopt},
        {"D:20241305", std::nullopt},
        {"D:20240230", std::nullopt},
        {"D:20240305102000+25'00'", std::nullopt},
        {"D:20240305102000 basura", std::nullopt},
        {"martes 5 de marzo", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_pdf_date(c.text), c.expected) << "«" << c.text << "»";
    }
}

// The readers hand over the dates with the text; a missing, damaged or oversized place for them costs the
// dates, never the text.
TEST_F(OnMadridsClock, ReadersYieldTheDocumentsOwnDates) {
    TempDir dir;
    struct Case {
        const char* name;
        DocumentDates expected;
    };
    testing::write_docx_with_core(dir / "fechas.docx", {"Hola"},
                                  testing::docx_core_xml("2024-03-05T10:20:00Z", "2024-01-02T09:00:00Z"));
    testing::write_docx_with_core(dir / "solo-creado.docx", {"Hola"}, testing::docx_core_xml("", "2024-01-02"));
    testing::write_docx_with_core(dir / "fecha-rota.docx", {"Hola"}, testing::docx_core_xml("el martes"));
    testing::write_docx_with_core(dir / "core-roto.docx", {"Hola"}, "<cp:coreProperties><dcterms:modified>");
    testing::write_docx_with_core(dir / "core-enorme.docx", {"Hola"},
                                  testing::docx_core_xml("2024-03-05") + std::string(70 * 1024, ' '));
    testing::write_docx(dir / "sin-core.docx", {"Hola"});
    testing::write_pdf_dated(dir / "fechas.pdf", {"Hola"}, "D:20240305102000+01'00'", "D:20240102090000Z");
    testing::write_pdf_dated(dir / "fecha-rota.pdf", {"Hola"}, "ayer");
    testing::write_pdf(dir / "sin-info.pdf", {"Hola"});
    dir.write("notas.txt", "Hola");
    const Case cases[] = {
        {"fechas.docx", {at(2024, 3, 5, 11, 20), at(2024, 1, 2, 10)}},
        {"solo-creado.docx", {std::nullopt, at(2024, 1, 2)}},
        {"fecha-rota.docx", {}},
        {"core-roto.docx", {}},
        {"core-enorme.docx", {}},
        {"sin-core.docx", {}},
        {"fechas.pdf", {at(2024, 3, 5, 10, 20), at(2024, 1, 2, 10)}},
        {"fecha-rota.pdf", {}},
        {"sin-info.pdf", {}},
        {"notas.txt", {}},
    };
    for (const Case& c : cases) {
        const Extracted read = extract_document(dir / c.name);
        EXPECT_EQ(read.dates, c.expected) << c.name;
        EXPECT_NE(read.text.find("Hola"), std::string::npos) << c.name;
    }
}

}  // namespace
}  // namespace tramelo::core
