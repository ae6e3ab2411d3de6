/*
 * Checks the Spanish set-up of the toolkit through four kinds of test. They cover which Spanish
 * locale is picked from the system's, and that installing Spanish makes it the default locale.
 * They check that Qt's own translations then answer in Spanish, even under a context their
 * catalogue lacks. They check that a proxy over QFileSystemModel formats sizes and dates through
 * the default locale, and that short core texts are turned into sentences for display.
 */
#include "tramelo/gui/spanish.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileSystemModel>
#include <QLibraryInfo>
#include <QLocale>
#include <QTimer>
#include <filesystem>
#include <string>

#include "gui/gui_support.hpp"
#include "support/temp_dir.hpp"
#include "tramelo/gui/qt_paths.hpp"

namespace tramelo::gui {
namespace {

// Spanish locales keep their country, and anything else falls back to Spain. That includes "C" and
// Catalan, even though the Catalan case is also in Spain.
TEST(SpanishLocale, KeepsASpanishSystemsCountryAndOtherwiseTakesSpain) {
    struct Case {
        const char* system;
        const char* expected;
    };
    const Case cases[] = {
        {"es_MX", "es_MX"}, {"es_AR", "es_AR"}, {"es_ES", "es_ES"},
        {"en_US", "es_ES"}, {"C", "es_ES"},     {"ca_ES", "es_ES"},
    };
    for (const Case& c : cases) {
        // QLocale is rebuilt from the name of the chosen locale, so the comparison is on names
        // like "es_MX" rather than on language and country separately.
        EXPECT_EQ(spanish_locale(QLocale(QString::fromLatin1(c.system))).name().toStdString(), c.expected)
            << c.system;
    }
}

// The toolkit in Spanish for the whole of this test program, as at start-up.
class SpanishTest : public ::testing::Test {
protected:
    // speak_spanish changes state for the whole application and nothing here undoes it. The spoken
    // flag keeps it to a single call, so every later test in the program also runs with Spanish as
    // the default locale.
    static void SetUpTestSuite() {
        if (!spoken) {
            speak_spanish(*testing::app());
            spoken = true;
        }
    }
    // The catalogue comes with the Qt installation and not with this program, so tests that read
    // translations check for it first and skip without it.
    static bool translations_installed() {
        return QDir(QLibraryInfo::path(QLibraryInfo::TranslationsPath))
            .exists(QStringLiteral("qtbase_es.qm"));
    }
    static inline bool spoken = false;
};

TEST_F(SpanishTest, TheDefaultLocaleIsSpanish) {
    EXPECT_EQ(QLocale().language(), QLocale::Spanish);
}

TEST_F(SpanishTest, TheFolderDialogNamesFoldersInSpanish) {
    if (!translations_installed()) {
        GTEST_SKIP() << "the toolkit's Spanish translations are not installed";
    }
    // A direct lookup under the context the catalogue really has, as a baseline that the catalogue
    // is loaded at all.
    EXPECT_EQ(QCoreApplication::translate("QFileSystemModel", "Name"), QStringLiteral("Nombre"));
    // Qt 6 asks under a context the catalogue does not have; the answer comes from the one it has.
    const QString folder =
        QCoreApplication::translate("QAbstractFileIconProvider", "Folder", "All other platforms");
    // The lookup under the missing context must give exactly what QFileDialog's context gives, and
    // that must be a real translation rather than the English source.
    EXPECT_EQ(folder, QCoreApplication::translate("QFileDialog", "Folder"));
    EXPECT_NE(folder, QStringLiteral("Folder"));
    // A text found under no context comes back unchanged, so the fallback does not invent or blank
    // out texts.
    EXPECT_EQ(QCoreApplication::translate("QAbstractFileIconProvider", "No such text"),
              QStringLiteral("No such text"))
        << "texts the catalogue has nowhere stay as they are";
}

TEST_F(SpanishTest, FileDetailsFollowTheDefaultLocale) {
    testing::TempDir dir;
    // One file of 3000 bytes and one subfolder give the model exactly two rows: one whose size is
    // formatted and one whose size column is left to the model.
    dir.write("acta.txt", std::string(3000, 'a'));
    std::filesystem::create_directory(dir / "copias");
    QFileSystemModel files;
    QEventLoop loop;
    // QFileSystemModel loads a directory on another thread. The loop runs until directoryLoaded,
    // and the five-second timer ends it anyway so a missed signal cannot hang the test; the row
    // count below then fails instead.
    QObject::connect(&files, &QFileSystemModel::directoryLoaded, &loop, &QEventLoop::quit);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    const QModelIndex root = files.setRootPath(to_qstring(dir.path()));
    loop.exec();
    ASSERT_EQ(files.rowCount(root), 2);

    DefaultLocaleFileDetails details;
    details.setSourceModel(&files);
    const QLocale locale;
    const QModelIndex file = files.index(to_qstring(dir / "acta.txt"));
    const QModelIndex folder = files.index(to_qstring(dir / "copias"));
    // Takes an index of the source model, moves it to the wanted column and maps it through the
    // proxy, so each check reads what the proxy shows for that cell.
    const auto shown = [&details](const QModelIndex& source, int column) {
        return details.data(details.mapFromSource(source.siblingAtColumn(column))).toString();
    };
    // The expected texts are computed with the same default locale, so the check holds whatever
    // Spanish variant speak_spanish chose.
    EXPECT_EQ(shown(file, DefaultLocaleFileDetails::size_column), locale.formattedDataSize(3000));
    EXPECT_EQ(shown(file, DefaultLocaleFileDetails::date_column),
              locale.toString(files.lastModified(file), QLocale::ShortFormat));
    EXPECT_EQ(shown(folder, DefaultLocaleFileDetails::date_column),
              locale.toString(files.lastModified(folder), QLocale::ShortFormat));
    // For a folder the size column is not reformatted; the proxy passes the source model's own
    // text through.
    EXPECT_EQ(shown(folder, DefaultLocaleFileDetails::size_column),
              files.data(folder.siblingAtColumn(DefaultLocaleFileDetails::size_column)).toString())
        << "a folder's size is the model's own";
    EXPECT_EQ(shown(file, DefaultLocaleFileDetails::name_column), QStringLiteral("acta.txt"));
}

}  // namespace
// A core text shown alone in a box or the status line reads as a sentence, whatever it ended with.
TEST(SentenceTest, CoreTextsBecomeSentences) {
    // Each pair is input and expected output. The first letter is capitalised, including an
    // accented one and one after an opening question mark, and surrounding spaces are trimmed. A
    // full stop is added unless one is there, but the case ending in a path keeps no added stop.
    // The empty text stays empty.
    const std::pair<const char*, const char*> cases[] = {
        {"no se pudo leer la carpeta", "No se pudo leer la carpeta."},
        {"él no está", "Él no está."},
        {"¿seguro?", "¿Seguro?"},
        {"ya está.", "Ya está."},
        {"  espacio al final  ", "Espacio al final."},
        {"no es una carpeta: /tmp/se-va", "No es una carpeta: /tmp/se-va"},
        {"", ""},
    };
    for (const auto& [text, sentence] : cases) {
        EXPECT_EQ(as_sentence(QString::fromUtf8(text)), QString::fromUtf8(sentence)) << text;
    }
}

}  // namespace tramelo::gui
