/*
 * Checks the presentation formatters by feeding each one fixed inputs and comparing its exact
 * Spanish output, so any change to wording, rounding, plural agreement or digit grouping fails
 * here. Analysis results for the confirmation sentence come from the support helpers result_with
 * and group_of. Plans and organize results are built inline from repeated identical Move values,
 * because only their counts and mode reach the text. The tests share no state, so they can run in
 * any order.
 */
#include "tramelo/core/presentation/messages.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/analysis_results.hpp"

namespace tramelo::core {
namespace {

using testing::group_of;
using testing::result_with;

// 0.125 is exact in binary, so 12.5 must go to the even 12. The 0.135 case expects 14, which even
// rounding of 13.5 also gives. An empty optional yields a dash instead of a number.
TEST(MessagesTest, WholePercentRoundsHalfToEven) {
    EXPECT_EQ(whole_percent(0.934), "93%");
    EXPECT_EQ(whole_percent(0.125), "12%");
    EXPECT_EQ(whole_percent(0.135), "14%");
    EXPECT_EQ(whole_percent(1.0), "100%");
    EXPECT_EQ(whole_percent(std::optional<double>{}), "—");
}

// Only the last extension counts, and it is matched without regard to case: "x.tar.pdf" gets the
// PDF icon while "f.pdf.xlsx" and "j.pdf.bak" fall back to the plain page. A bare ".pdf", a
// trailing dot or no dot at all also give the plain page. Of the word formats, "doc" is not in the
// blue-book set but docx, odt, ott and rtf are.
TEST(MessagesTest, DocumentIcons) {
    const std::pair<const char*, const char*> cases[] = {
        {"a.pdf", "📕"}, {"A.PDF", "📕"}, {"b.docx", "📘"}, {"c.md", "📝"},      {"d.txt", "📄"},
        {".pdf", "📄"},  {"e.", "📄"},    {"LEEME", "📄"},  {"f.pdf.xlsx", "📄"}, {"g.DocX", "📘"},
        {"h.MD", "📝"},  {"i.doc", "📄"}, {"x.tar.pdf", "📕"}, {"j.pdf.bak", "📄"}, {"k.odt", "📘"},
        {"l.OTT", "📘"},  {"m.html", "🌐"}, {"n.HTM", "🌐"}, {"o.rtf", "📘"},
    };
    for (const auto& [name, icon] : cases) {
        // Streaming the name makes a failure show which file name produced the wrong icon.
        EXPECT_EQ(document_icon(name), icon) << name;
    }
}

// Each phase maps to one fixed sentence; progress_text below falls back to these when it has no
// count to show.
TEST(MessagesTest, PhaseTexts) {
    EXPECT_EQ(phase_text(Phase::discovering), "Buscando documentos…");
    EXPECT_EQ(phase_text(Phase::extracting), "Leyendo el contenido…");
    EXPECT_EQ(phase_text(Phase::comparing), "Comparando documentos…");
    EXPECT_EQ(phase_text(Phase::done), "Listo");
}

// Every reason has its own words; the too-large one is the reader's, so the same file is described alike
// whether the search or the reading meets it.
TEST(MessagesTest, SkipReasonTexts) {
    // The texts are pinned word for word, including the literal 100 MiB figure in the too-large
    // reason.
    const std::pair<SkipReason, const char*> cases[] = {
        {SkipReason::folder_unreadable, "no se pudo leer la carpeta (permiso denegado)"},
        {SkipReason::folder_vanished, "la carpeta desapareció durante la búsqueda"},
        {SkipReason::file_unreachable, "no se pudo acceder al archivo"},
        {SkipReason::file_too_large, "supera el tamaño máximo de 100 MiB"},
        {SkipReason::path_too_long, "la ruta es demasiado larga"},
        {SkipReason::link_outside_folder, "enlace a un archivo fuera de la carpeta"},
        {SkipReason::broken_link, "enlace roto"},
        {SkipReason::not_a_regular_file, "no es un archivo normal"},
    };
    for (const auto& [reason, text] : cases) {
        // The reason is streamed as its integer value so that a failing case can be identified.
        EXPECT_EQ(skip_reason_text(reason), text) << static_cast<int>(reason);
    }
}

// The time left of a long step: nothing until an estimate means something, then seconds in fives, then
// minutes.
TEST(MessagesTest, TimeLeft) {
    // The expected values fit a linear estimate, elapsed × (total − done) / done. For example, 10
    // s for 50 of 100 leaves 10 s, and 30 s for 10 of 100 leaves 270 s, which is 4.5 minutes and
    // is shown as 5 min. Likewise 4 s for 90 of 100 leaves about 0.44 s, yet it is shown as 5 s.
    const struct {
        double elapsed;
        std::size_t done;
        std::size_t total;
        const char* text;
    } cases[] = {
        {10.0, 4, 100, ""},                       // under a twentieth done
        {2.0, 50, 100, ""},                       // too soon to tell
        {10.0, 100, 100, ""},                     // done
        {10.0, 0, 0, ""},                         // nothing to count
        {10.0, 50, 100, " · quedan unos 10 s"},
        {4.0, 90, 100, " · quedan unos 5 s"},     // never "0 s" while work is left
        {30.0, 10, 100, " · quedan unos 5 min"},  // 270 s
        {120.0, 500, 1000, " · quedan unos 2 min"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(time_left_text(c.elapsed, c.done, c.total), c.text) << c.elapsed << " " << c.done;
    }
}

// count_text puts a period every three digits, and the other progress lines reuse it for their
// numbers.
TEST(MessagesTest, CountsAndProgressLines) {
    const std::pair<std::size_t, const char*> counts[] = {
        {0, "0"}, {999, "999"}, {1000, "1.000"}, {1234, "1.234"}, {10000, "10.000"}, {1234567, "1.234.567"}};
    for (const auto& [n, text] : counts) {
        EXPECT_EQ(count_text(n), text) << n;
    }
    // With 1233 finished, the item being read is shown as number 1.234, one past the finished
    // count.
    EXPECT_EQ(progress_text(Phase::extracting, 1233, 10000), "Leyendo 1.234 de 10.000…");
    EXPECT_EQ(progress_text(Phase::extracting, 5, 5), "Leyendo 5 de 5…") << "never past the total";
    // A zero total gives the bare phase text, so nothing divides by zero.
    EXPECT_EQ(progress_text(Phase::extracting, 0, 0), "Leyendo el contenido…");
    // Comparing shows no percentage until something is done.
    EXPECT_EQ(progress_text(Phase::comparing, 0, 1), "Comparando documentos…");
    // 455 of 1000 is 45.5 %, shown as 45, so the fraction is dropped rather than rounded.
    EXPECT_EQ(progress_text(Phase::comparing, 455, 1000), "Comparando documentos… 45 %");
    EXPECT_EQ(progress_text(Phase::comparing, 1000, 1000), "Comparando documentos… 100 %");
    // Organizing also counts the current item, so 2 done shows 3 of 40.
    EXPECT_EQ(organizing_text(2, 40), "Organizando 3 de 40…");
    EXPECT_EQ(organizing_text(0, 0), "Organizando…");
    EXPECT_EQ(undo_checking_text(1233, 6865), "Comprobando 1.234 de 6.865…");
    EXPECT_EQ(undo_checking_text(0, 0), "Comprobando la organización…");
    EXPECT_EQ(undoing_text(6865, 6865), "Deshaciendo 6.865 de 6.865…") << "never past the total";
    EXPECT_EQ(undoing_text(0, 0), "Deshaciendo…");
    // The percentage only reaches 100 once every byte is in; megabytes are rounded to the nearest.
    EXPECT_EQ(downloading_text(41'400'000, 90'868'376), "Descargando el modelo… 45 % (41 de 91 MB)");
    // One byte short gives 99.999…%, which stays at 99 because the fraction is dropped.
    EXPECT_EQ(downloading_text(90'868'375, 90'868'376), "Descargando el modelo… 99 % (91 de 91 MB)");
    EXPECT_EQ(downloading_text(90'868'376, 90'868'376), "Descargando el modelo… 100 % (91 de 91 MB)");
    // A zero total still yields a full line with 0 % rather than failing.
    EXPECT_EQ(downloading_text(0, 0), "Descargando el modelo… 0 % (0 de 0 MB)");
}

// Sizes in units of 1000 with a decimal comma, and never "1.000" of a unit that has a next one.
TEST(MessagesTest, SizeTexts) {
    // 1049 is 1.049 kB, so the one decimal is 1,0 and is dropped to "1 kB". 1250 becomes 1,3 kB.
    // 9950 rounds to 10, where decimals stop. 999,500 would round to "1.000 kB", so it moves up to
    // 1 MB. The maximum uint64 shows "18.447 PB" with a thousands separator because PB has no next
    // unit. Exactly 1 takes the singular "byte".
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1000, "1 kB"},
        {1049, "1 kB"},
        {1250, "1,3 kB"},
        {9949, "9,9 kB"},
        {9950, "10 kB"},
        {999'499, "999 kB"},
        {999'500, "1 MB"},
        {1'201'234'567, "1,2 GB"},
        {345'600'000'000, "346 GB"},
        {12'345'678'901'234, "12 TB"},
        {18'446'744'073'709'551'615ULL, "18.447 PB"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(size_text(bytes), text) << bytes;
    }
}

// Only exactly 1 takes the singular; 0 is plural. Digits are grouped as in count_text.
TEST(MessagesTest, CountedAgreesWithItsCount) {
    const std::pair<std::size_t, const char*> cases[] = {{0, "0 carpetas"},
                                                         {1, "1 carpeta"},
                                                         {2, "2 carpetas"},
                                                         {1000, "1.000 carpetas"},
                                                         {1234567, "1.234.567 carpetas"}};
    for (const auto& [n, text] : cases) {
        EXPECT_EQ(counted(n, "carpeta", "carpetas"), text) << n;
    }
    // The forms can be whole phrases, which lets a following verb agree with the count.
    EXPECT_EQ(counted(1, "suelto irá", "sueltos irán"), "1 suelto irá");
    EXPECT_EQ(counted(2, "suelto irá", "sueltos irán"), "2 sueltos irán");
}

// The documents counted are the sum of the group sizes, and the folders counted are the number of
// groups. The loose documents are the second and third result_with counts added together. The
// destination names «Únicos» alone, «No legibles» alone, or both when both kinds occur. With
// include_ungrouped false, the loose documents are said to stay in place. An empty result yields
// no sentence, and every other case ends with the nothing-moved reminder.
TEST(MessagesTest, ConfirmationSentencePromisesOnlyWhatWillHappen) {
    const std::string nothing_moved = " Nada se ha movido todavía.";
    struct Case {
        const char* name;
        AnalysisResult result;
        bool include_ungrouped;
        std::optional<std::string> sentence;
    };
    const Case cases[] = {
        {"nothing at all", result_with({}, 0, 0, false), true, std::nullopt},
        {"one unpaired", result_with({}, 1, 0, false), true, "1 suelto irá a «Únicos»." + nothing_moved},
        {"one unreadable", result_with({}, 0, 1, false), true,
         "1 suelto irá a «No legibles»." + nothing_moved},
        {"two unpaired", result_with({}, 2, 0, false), true, "2 sueltos irán a «Únicos»." + nothing_moved},
        {"a group, an unpaired and an unreadable", result_with({group_of("a", 3)}, 1, 1, false), true,
         "Se agruparán 3 documentos en 1 carpeta. 2 sueltos irán a «Únicos» (y «No legibles»)." +
             nothing_moved},
        {"two groups", result_with({group_of("a", 3), group_of("b", 2)}, 0, 0, false), true,
         "Se agruparán 5 documentos en 2 carpetas." + nothing_moved},
        {"a one-document group", result_with({group_of("a", 1)}, 0, 0, false), true,
         "Se agrupará 1 documento en 1 carpeta." + nothing_moved},
        {"thousands", result_with({group_of("a", 1000)}, 1234, 0, false), true,
         "Se agruparán 1.000 documentos en 1 carpeta. 1.234 sueltos irán a «Únicos»." + nothing_moved},
        {"loose left in place", result_with({group_of("a", 2)}, 1, 1, false), false,
         "Se agruparán 2 documentos en 1 carpeta. 2 sueltos se quedan donde están." + nothing_moved},
        {"one loose left in place", result_with({group_of("a", 2)}, 0, 1, false), false,
         "Se agruparán 2 documentos en 1 carpeta. 1 suelto se queda donde está." + nothing_moved},
        {"only loose, left in place", result_with({}, 2, 1, false), false,
         "3 sueltos se quedan donde están." + nothing_moved},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(confirmation_sentence(c.result, c.include_ungrouped), c.sentence) << c.name;
    }
    // Calling with no flag must behave like include_ungrouped true.
    EXPECT_EQ(confirmation_sentence(result_with({}, 1, 0, false)), "1 suelto irá a «Únicos»." + nothing_moved)
        << "loose documents are organised unless told otherwise";
}

// The file count is the number of moves in the plan, and the destination path is taken from the
// plan. Singular wording applies only at 1. The shortcut and empty-folder warnings appear only in
// move mode, between the details and the closing question.
TEST(MessagesTest, ConfirmationTextCountsTheFilesAndWarnsAboutShortcutsOnlyWhenMoving) {
    const std::string details =
        "/datos/Tramelo - Organizado\n\nCada archivo llevará su fecha de guardado en el nombre y las copias "
        "idénticas se marcarán como (clon).\n";
    const std::string shortcuts =
        "Ojo: si tenías accesos directos a estos archivos, dejarán de funcionar al moverlos.\n"
        "Las carpetas que queden vacías al mover se retirarán; las que ya estaban vacías, no.\n";
    const std::string never = "Tramelo nunca elimina ni sobrescribe archivos. ¿Continuar?";
    struct Case {
        std::size_t files;
        TransferMode mode;
        std::string text;
    };
    const Case cases[] = {
        {0, TransferMode::copy, "Se van a copiar 0 archivos a:\n" + details + never},
        {1, TransferMode::copy, "Se va a copiar 1 archivo a:\n" + details + never},
        {2, TransferMode::move, "Se van a mover 2 archivos a:\n" + details + shortcuts + never},
        {1000, TransferMode::move, "Se van a mover 1.000 archivos a:\n" + details + shortcuts + never},
    };
    for (const Case& c : cases) {
        // The plan is built from destination, moves and mode in that order; every Move is
        // identical because only the count matters.
        const OrganizePlan plan{"/datos/Tramelo - Organizado",
                                std::vector<Move>(c.files, Move{"/datos/a", "/x", "G"}), c.mode};
        EXPECT_EQ(confirmation_text(plan), c.text) << c.files;
    }
}

// The window's shorter question: the verb and the button agree with the count, and only a move warns.
TEST(MessagesTest, ConfirmationBriefAndItsButtonAgreeWithTheCountAndMode) {
    struct Case {
        std::size_t files;
        TransferMode mode;
        std::string text;
        std::string action;
    };
    const Case cases[] = {
        {1, TransferMode::copy,
         "Se copiará 1 archivo a:\n/datos/Tramelo - Organizado\n\nTus originales se quedan donde están. Nada se "
         "elimina ni se sobrescribe.",
         "Copiar 1 archivo"},
        {1200, TransferMode::copy,
         "Se copiarán 1.200 archivos a:\n/datos/Tramelo - Organizado\n\nTus originales se quedan donde están. "
         "Nada se elimina ni se sobrescribe.",
         "Copiar 1.200 archivos"},
        {1, TransferMode::move,
         "Se moverá 1 archivo a:\n/datos/Tramelo - Organizado\n\nSi tenías accesos directos a él, dejarán de "
         "funcionar. Las carpetas que queden vacías se retirarán. Nada se elimina ni se sobrescribe.",
         "Mover 1 archivo"},
        {44, TransferMode::move,
         "Se moverán 44 archivos a:\n/datos/Tramelo - Organizado\n\nSi tenías accesos directos a ellos, dejarán "
         "de funcionar. Las carpetas que queden vacías se retirarán. Nada se elimina ni se sobrescribe.",
         "Mover 44 archivos"},
    };
    for (const Case& c : cases) {
        const OrganizePlan plan{"/datos/Tramelo - Organizado",
                                std::vector<Move>(c.files, Move{"/datos/a", "/x", "G"}), c.mode};
        // The brief uses future singular or plural verbs, and in move mode a pronoun ("él" or
        // "ellos") that agrees with the count. The action button repeats the verb and the count.
        EXPECT_EQ(confirmation_brief(plan), c.text) << c.files;
        EXPECT_EQ(confirmation_action(plan), c.action) << c.files;
    }
    // Only the date and time fields are set. The expected text zero-pads month, day, hour and
    // minute, so 3, 7, 9 and 5 show as 03, 07, 09 and 05.
    LocalDateTime when;
    when.year = 2026;
    when.month = 3;
    when.day = 7;
    when.hour = 9;
    when.minute = 5;
    EXPECT_EQ(earlier_organisation_text(when), "Esta carpeta ya se organizó el 2026-03-07 a las 09:05. Lo que ya "
                                               "esté en su sitio se omitirá, sin crear duplicados.");
}

// The finished count is always shown, even at zero. The skipped, failed and pruned-folder lines
// appear only when nonzero, each in singular or plural. A stopped run starts with "Detenido" and
// gives the untried count on the same line. Its verb depends on the mode, and move mode adds that
// those files stayed where they were.
TEST(MessagesTest, CompletionTextListsOnlyNonZeroCountsInAgreement) {
    struct Case {
        std::size_t done;
        std::size_t skipped;
        std::size_t failed;
        std::size_t pruned;
        bool stopped;
        std::string text;
        // These defaults let the unstopped cases omit the untried count and mode.
        std::size_t untried = 0;
        TransferMode mode = TransferMode::copy;
    };
    const Case cases[] = {
        {0, 0, 0, 0, false, "Listo: 0 archivos organizados."},
        {1, 1, 1, 1, false,
         "Listo: 1 archivo organizado.\n1 ya estaba organizado y se omitió (no se crean duplicados).\n"
         "1 no se pudo procesar (ver reporte).\nSe retiró 1 carpeta que quedó vacía."},
        {2, 2, 2, 2, false,
         "Listo: 2 archivos organizados.\n2 ya estaban organizados y se omitieron (no se crean duplicados).\n"
         "2 no se pudieron procesar (ver reporte).\nSe retiraron 2 carpetas que quedaron vacías."},
        {1000, 1001, 0, 0, false,
         "Listo: 1.000 archivos organizados.\n1.001 ya estaban organizados y se omitieron (no se crean "
         "duplicados)."},
        {1, 0, 0, 0, true, "Detenido: 1 archivo organizado; 4 no se copiaron.", 4},
        {5, 0, 0, 0, true, "Detenido: 5 archivos organizados; 1 no se movió y sigue donde estaba.", 1,
         TransferMode::move},
        {0, 0, 0, 0, true, "Detenido: 0 archivos organizados; 3 no se movieron y siguen donde estaban.", 3,
         TransferMode::move},
    };
    const Move m{"/a", "/b", "G"};
    for (const Case& c : cases) {
        OrganizeResult r;
        r.done.assign(c.done, m);
        r.skipped.assign(c.skipped, m);
        // Each failure pairs a move with its message.
        r.failed.assign(c.failed, {m, "fallo"});
        r.pruned_dirs.assign(c.pruned, "/x");
        r.stopped = c.stopped;
        r.untried = c.untried;
        r.mode = c.mode;
        EXPECT_EQ(completion_text(r), c.text) << c.done;
    }
    // A result with nothing but a report path gives the zero-count line, then a blank line and the
    // path.
    OrganizeResult reported;
    reported.report_path = "/d/out/tramelo-reporte.json";
    EXPECT_EQ(completion_text(reported),
              "Listo: 0 archivos organizados.\n\nReporte: /d/out/tramelo-reporte.json");
}

}  // namespace
}  // namespace tramelo::core
