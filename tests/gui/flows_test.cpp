// The analyse and organise flows, driven end to end through the real window on temporary folders: the
// folder dialog and the message boxes are answered in advance through the Dialogs seam.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QTreeWidget>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDeadlineTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QKeySequence>
#include <QSlider>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "gui/gui_support.hpp"
#include "tramelo/gui/marks_dialog.hpp"
#include "tramelo/core/presentation/messages.hpp"
#include "support/doc_writers.hpp"
#include "support/temp_dir.hpp"
#include "tramelo/core/presentation/messages.hpp"
#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/records/safety.hpp"
#include "tramelo/gui/dialogs.hpp"
#include "tramelo/gui/main_window.hpp"
#include "tramelo/gui/qt_paths.hpp"
#include "tramelo/gui/style.hpp"
#include "tramelo/gui/worker.hpp"

namespace tramelo::gui {

using testing::ui;
namespace {

// Gives each phase the word used to build event strings such as "extracting 3/6" in the worker
// test. The return after the switch covers a value outside the four enumerators and yields an
// empty string.
QString phase_name(core::Phase phase) {
    switch (phase) {
        case core::Phase::discovering:
            return QStringLiteral("discovering");
        case core::Phase::extracting:
            return QStringLiteral("extracting");
        case core::Phase::comparing:
            return QStringLiteral("comparing");
        case core::Phase::done:
            return QStringLiteral("done");
    }
    return {};
}

using testing::app;

namespace fs = std::filesystem;
using testing::wait_for;

// Waits on threads are bounded generously: they only stop a broken test from hanging, and measure nothing.
constexpr int WAIT_MS = 20000;

// Appears as the last chip of every chips list checked below.
const QString PADLOCK = QStringLiteral("🔒 nada salió de tu equipo");
// Shown in the result list when a result has no group.
const QString EMPTY_TEXT = QStringLiteral("No se encontraron documentos similares para agrupar.");
// Taken from core's own text, so these tests follow core's wording rather than a copy of it.
const QString NO_DOCUMENTS = QString::fromUtf8(core::NO_DOCUMENTS_TEXT);
// The window asks for the intelligent detection by default; without a model the line says so.
const QString ENGINE = QStringLiteral(
    "Motor de comparación: TF-IDF local (n-gramas de caracteres) · la detección inteligente no está "
    "disponible en este equipo · su modelo se descarga en «Opciones avanzadas»");

// The texts are long enough that versions differing by one word are grouped together, while RECIPE
// shares nothing with either and stays loose.
const std::string CONTRACT =
    "Contrato de alquiler de vivienda entre Ana Perez y Luis Gomez. El arrendatario pagara una renta mensual "
    "de ochocientos euros el primer dia de cada mes. La fianza sera de dos mensualidades y se devolvera al "
    "terminar. El contrato tiene una duracion de un ano prorrogable por periodos iguales.";
const std::string MINUTES =
    "Acta de la reunion de la comunidad de vecinos celebrada el martes. Se aprueba por mayoria pintar la "
    "fachada del edificio y cambiar el ascensor antiguo. El presidente informa de las cuentas del ejercicio "
    "y de las derramas pendientes de pago.";
const std::string RECIPE =
    "Receta de tortilla de patatas: pelar las patatas, freirlas con cebolla y mezclar con huevo batido.";

// Replaces only the first occurrence. `from` must occur in `text`: with npos as the position,
// std::string::replace throws std::out_of_range.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

// A PDF page keeps what fits its width: break the text into short lines.
std::string pdf_lines(const std::string& text) {
    // Counts the characters since the last break. The first space after more than 60 characters
    // becomes a newline, and the space itself is dropped by the continue. Words are never split,
    // so a line runs past 60 up to its next space.
    std::string out;
    std::size_t line = 0;
    for (char c : text) {
        if (c == ' ' && line > 60) {
            out += '\n';
            line = 0;
            continue;
        }
        out += c;
        ++line;
    }
    return out;
}

// Lets a worker stop in the middle of its work until the test opens the gate.
class Gate {
public:
    // The thread is stored before reached_ is set. A test that sees reached() as true therefore
    // also sees thread(). After that the caller blocks on the shared future until open() is called
    // from any thread.
    void wait_here() {
        thread_ = QThread::currentThread();
        reached_ = true;
        opened_future_.wait();
    }
    // call_once lets the test and TearDown both open the gate. A second set_value on the promise
    // would throw std::future_error.
    void open() {
        std::call_once(once_, [this] { opened_.set_value(); });
    }
    bool reached() const { return reached_; }
    QThread* thread() const { return thread_; }

private:
    std::promise<void> opened_;
    // The shared future is built from opened_ in its initialiser. This relies on opened_ being
    // declared above it, so the promise exists first.
    std::shared_future<void> opened_future_ = opened_.get_future().share();
    std::once_flag once_;
    // Atomic because the worker thread writes it while the test thread polls it.
    std::atomic<bool> reached_{false};
    std::atomic<QThread*> thread_{nullptr};
};

class FlowsTest : public testing::WindowTest {
protected:
    // The hooks are a global reachable through a reference. They are cleared before the base
    // SetUp, so no hook from an earlier test can run during this one's setup.
    void SetUp() override {
        detail::worker_hooks() = {};
        WindowTest::SetUp();
        // Marks of documents kept apart are the user's; the tests keep theirs in a folder of their own.
        env.set("XDG_DATA_HOME", data_home.path().string());
    }
    void TearDown() override {
        // Opened first, so a worker still held at the gate after a failed assertion is released
        // before the base fixture's teardown runs, rather than left blocked.
        gate.open();
        WindowTest::TearDown();
        // Cleared again so a hook that captures this fixture, such as the gate lambdas, can never
        // run after the fixture is gone.
        detail::worker_hooks() = {};
    }

    // Two groups (three contract versions in TXT, DOCX and PDF; two minutes in Markdown and TXT) and one
    // document without a partner.
    void write_groups_folder() {
        dir.write("a1.txt", CONTRACT);
        testing::write_docx(dir / "a2.docx", {replaced(CONTRACT, "ochocientos", "novecientos")});
        testing::write_pdf(dir / "a3.pdf", {pdf_lines(replaced(CONTRACT, "Luis Gomez", "Luis Gomez Ruiz"))});
        dir.write("b1.md", MINUTES);
        dir.write("b2.txt", replaced(MINUTES, "martes", "jueves"));
        dir.write("receta.txt", RECIPE);
    }

    // The folder is queued before the click, so the dialog the button opens takes it at once
    // instead of waiting for a user.
    void choose(const fs::path& folder) {
        Dialogs::queue_folder(to_qstring(folder));
        ui(*window).choose_btn->click();
    }
    // True once the session has no operation running. Tests poll it to know that an analysis,
    // organisation or undo has ended.
    bool idle() const { return !window->session().busy(); }
    // Chooses `folder` through the dialog, presses the analyse button and waits for the outcome.
    void analyse(const fs::path& folder) {
        choose(folder);
        ASSERT_TRUE(ui(*window).analyze_btn->isEnabled());
        ui(*window).analyze_btn->click();
        // A fatal failure inside this helper only leaves the helper; the calling test goes on and
        // reports what follows.
        ASSERT_TRUE(wait_for([this] { return idle(); }, WAIT_MS));
    }
    // Presses the organise button with the given answers queued and waits for the outcome.
    void organise(std::vector<QMessageBox::StandardButton> answers) {
        for (auto answer : answers) {
            Dialogs::queue_button(answer);
        }
        ui(*window).organize_btn->click();
        ASSERT_TRUE(wait_for([this] { return idle(); }, WAIT_MS));
    }

    // Starts organising the analysed folder, answering Yes then Ok, and holds the worker just before it
    // executes the plan.
    void start_held_organisation() {
        // The hook runs on the worker thread and blocks it at the gate. The test returns here with
        // the plan not yet executed, and the worker waits until gate.open() is called here or in
        // TearDown.
        detail::worker_hooks().before_execute = [this] { gate.wait_here(); };
        Dialogs::queue_button(QMessageBox::Yes);
        Dialogs::queue_button(QMessageBox::Ok);
        ui(*window).organize_btn->click();
        ASSERT_TRUE(wait_for([this] { return gate.reached(); }, WAIT_MS));
    }

    QStringList chips() const { return testing::chip_texts(*window); }
    QStringList results() const { return testing::result_entries(*window); }
    // Joins every card's lines with newlines, so a check can look for a line start as "\n"
    // followed by its text.
    QString all_results_text() const {
        QStringList out;
        for (const QStringList& card : testing::card_lines(*window)) {
            out << card;
        }
        return out.join(u'\n');
    }
    // The message boxes asked for so far (the folder dialogs left out).
    std::vector<Dialogs::Asked> asked() const {
        std::vector<Dialogs::Asked> out;
        for (const Dialogs::Asked& a : Dialogs::asked()) {
            if (a.kind != QStringLiteral("folder")) {
                out.push_back(a);
            }
        }
        return out;
    }
    // The documents' bytes, leaving out what an organisation wrote.
    std::map<std::string, std::string> originals() const {
        std::map<std::string, std::string> out = testing::hash_tree(dir.path());
        // Entries under the organisation's folder are dropped, so the map can be compared before
        // and after a run to show that the originals are untouched.
        std::erase_if(out, [](const auto& entry) { return entry.first.starts_with("Tramelo - Organizado"); });
        return out;
    }
    // The folder the organiser writes into, inside the analysed folder. Every check on copies,
    // moves and the report looks here.
    fs::path output() const { return dir / "Tramelo - Organizado"; }
    // The question before organising `count` files, by copying or moving them.
    QString confirmation(int count, bool move) const {
        QString verb = move ? QStringLiteral("moverá") : QStringLiteral("copiará");
        if (count != 1) {
            verb += QLatin1Char('n');
        }
        return QStringLiteral("Se %1 %2 a:\n").arg(verb, count == 1 ? QStringLiteral("1 archivo")
                                                                    : QString::number(count) + QStringLiteral(" archivos")) +
               to_qstring(output()) + QStringLiteral("\n\n") +
               (move ? QStringLiteral("Si tenías accesos directos a ellos, dejarán de funcionar. Las carpetas que "
                                      "queden vacías se retirarán. ")
                     : QStringLiteral("Tus originales se quedan donde están. ")) +
               QStringLiteral("Nada se elimina ni se sobrescribe.");
    }

    // The analysed folder that write_groups_folder fills and that organisations write into.
    testing::TempDir dir;
    // Stands in for the user's data folder through XDG_DATA_HOME, where the marks of documents
    // kept apart are stored.
    testing::TempDir data_home;
    // Shared by the hooks that hold a worker and by TearDown, which always opens it.
    Gate gate;

    // The line of the result list that shows `name` (a document's row, or a card's head by its title).
    int line_of(const QString& name) const {
        const ResultModel& model = *ui(*window).results_view->result_model();
        for (int i = 0; i < model.rowCount(); ++i) {
            const ResultItem kind = model.item(i).kind;
            if ((kind == ResultItem::card_row || kind == ResultItem::card_head) &&
                model.index(i).data().toString().contains(name)) {
                return i;
            }
        }
        return -1;
    }
    // The head line of the card that holds the document `name`.
    int head_of(const QString& name) const {
        const ResultModel& model = *ui(*window).results_view->result_model();
        const int line = line_of(name);
        return line < 0 ? -1 : model.head_line(model.item(line).card);
    }
    // Presses `key` on the line of the result list that shows `name`, or on the head of its card.
    void press_on(const QString& name, int key, bool on_head = false) {
        ResultView& view = *ui(*window).results_view;
        const int line = on_head ? head_of(name) : line_of(name);
        ASSERT_GE(line, 0) << name.toStdString();
        view.setCurrentIndex(view.result_model()->index(line));
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &press);
    }
};

TEST_F(FlowsTest, AnalysingShowsGroupsLooseDocumentsAndTheConfirmation) {
    write_groups_folder();
    analyse(dir.path());
    MainWindow& w = *window;
    ASSERT_NE(w.session().result(), nullptr);
    // 6 documents: 3 contract versions and 2 minutes form the 2 groups, and the recipe is the one
    // without a group.
    EXPECT_EQ(chips(), (QStringList{QStringLiteral("📄 6 documentos"), QStringLiteral("📦 2 grupos"),
                                    QStringLiteral("🗂 1 sin grupo"), PADLOCK}));
    EXPECT_EQ(ui(w).status->text(), ENGINE);
    // The step heading comes first, then one card per group, then the card of loose documents.
    EXPECT_EQ(results(),
              (QStringList{QStringLiteral("PASO 2 · REVISA LOS GRUPOS"), QStringLiteral("card:group"),
                           QStringLiteral("card:group"), QStringLiteral("card:loose")}));
    EXPECT_FALSE(ui(w).tune_frame->isHidden());
    EXPECT_FALSE(ui(w).confirm_frame->isHidden());
    // 5 = 3 contract versions + 2 minutes, in 2 folders. The recipe is the one loose document
    // bound for «Únicos».
    EXPECT_EQ(
        ui(w).confirm_label->text(),
        QStringLiteral("Se agruparán 5 documentos en 2 carpetas. 1 suelto irá a «Únicos». Nada se ha movido "
                       "todavía."));
    EXPECT_TRUE(ui(w).progress->isHidden());
    EXPECT_TRUE(ui(w).analyze_btn->isEnabled());
    EXPECT_TRUE(ui(w).organize_btn->isEnabled());
    // The empty-state drop zone is gone once a result is on show.
    EXPECT_TRUE(ui(w).drop_zone.isNull());
    const QString text = all_results_text();
    // Each icon is searched for after a newline, so it must start a line of a card. The folder
    // holds four formats, and four distinct icons are expected.
    for (const char* icon : {"\n📄 ", "\n📘 ", "\n📕 ", "\n📝 "}) {
        EXPECT_TRUE(text.contains(QString::fromUtf8(icon))) << icon;
    }
    // A successful analysis reports through the window only; the record of boxes stays empty.
    EXPECT_TRUE(asked().empty()) << "no box for a successful analysis";
}

// "tramelo CARPETA", as the desktop entry and file managers' "Abrir con" start it: the window analyses that
// folder without a click. Something that is not a folder is named, and nothing is chosen or started.
TEST_F(FlowsTest, AFolderGivenAtStartIsAnalysedAtOnce) {
    write_groups_folder();
    MainWindow& w = *window;
    // A file and a missing path are each named with their own message, in native separators. In
    // both cases no folder is kept and nothing starts, so the session stays idle.
    for (const auto& [not_a_folder, said] : {std::pair{dir / "receta.txt", QStringLiteral("No es una carpeta: ")},
                                             std::pair{dir / "desaparecida", QStringLiteral("No existe la carpeta: ")}}) {
        w.open_folder(to_qstring(not_a_folder));
        EXPECT_EQ(ui(w).status->text(), said + QDir::toNativeSeparators(to_qstring(not_a_folder)));
        EXPECT_FALSE(w.session().folder().has_value());
        EXPECT_TRUE(idle());
    }

    // The folder is set at once, and the analysis runs without a click; the test only waits for it
    // to end.
    w.open_folder(to_qstring(dir.path()));
    EXPECT_EQ(w.session().folder(), dir.path());
    ASSERT_TRUE(wait_for([this] { return idle(); }, WAIT_MS));
    ASSERT_NE(w.session().result(), nullptr);
    EXPECT_EQ(chips(), (QStringList{QStringLiteral("📄 6 documentos"), QStringLiteral("📦 2 grupos"),
                                    QStringLiteral("🗂 1 sin grupo"), PADLOCK}));
}

TEST_F(FlowsTest, SmallFolders) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        QStringList chips;
        QStringList results;
        QString sentence;  // empty: the confirmation bar stays hidden
        // Files made larger than the size limit without writing their bytes.
        std::vector<std::string> oversized = {};
    };
    const Case cases[] = {
        {"no supported documents",
         {{"foto.jpg", "no es un documento"}, {"notas.xlsx", "tampoco"}},
         {QStringLiteral("📄 0 documentos"), PADLOCK},
         {NO_DOCUMENTS},
         {}},
        {"one document",
         {{"solo.txt", RECIPE}},
         {QStringLiteral("📄 1 documento"), QStringLiteral("🗂 1 sin grupo"), PADLOCK},
         {EMPTY_TEXT, QStringLiteral("card:loose")},
         QStringLiteral("1 suelto irá a «Únicos». Nada se ha movido todavía.")},
        {"only a document too large to read",
         {},
         {QStringLiteral("📄 0 documentos"), QStringLiteral("⚠️ 1 omitido"), PADLOCK},
         {NO_DOCUMENTS, QStringLiteral("card:skipped")},
         {},
         {"enorme.pdf"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir folder;
        for (const auto& [name, content] : c.files) {
            folder.write(name, content);
        }
        for (const std::string& name : c.oversized) {
            // write returns the new file's path. resize_file makes it one byte over core's limit
            // without writing its content, so it is counted as skipped rather than read.
            std::filesystem::resize_file(folder.write(name, ""), core::MAX_FILE_BYTES + 1);
        }
        // A fresh window for each case, so no result or control state from the previous case
        // carries over.
        window = std::make_unique<MainWindow>();
        analyse(folder.path());
        EXPECT_EQ(chips(), c.chips);
        // Every case here expects a dash in place of an engine name, unlike the grouped folder's
        // ENGINE line.
        EXPECT_EQ(ui(*window).status->text(), QStringLiteral("Motor de comparación: —"));
        EXPECT_EQ(results(), c.results);
        // The threshold slider is hidden whenever there is nothing to regroup: no document, one
        // document, or only a skipped one.
        EXPECT_TRUE(ui(*window).tune_frame->isHidden());
        EXPECT_EQ(ui(*window).confirm_frame->isHidden(), c.sentence.isEmpty());
        if (!c.sentence.isEmpty()) {
            EXPECT_EQ(ui(*window).confirm_label->text(), c.sentence);
        }
        EXPECT_TRUE(ui(*window).analyze_btn->isEnabled());
    }
}

// A folder whose documents all sit in subfolders, as an archive opened from the file manager is, says so in
// place of the groups and reads them too in one click.
TEST_F(FlowsTest, AFolderWithDocumentsOnlyBelowOffersToIncludeThem) {
    testing::TempDir folder;
    fs::create_directories(folder / "2023");
    fs::create_directories(folder / "2024" / "marzo");
    folder.write("2023/acta.txt", MINUTES);
    folder.write("2024/marzo/acta.txt", replaced(MINUTES, "martes", "jueves"));
    analyse(folder.path());
    // The offer does not switch recursion on by itself; only the button below does.
    EXPECT_FALSE(ui(*window).recursive_cb->isChecked());
    auto* offer = testing::named<QLabel>(*window, "offerText");
    EXPECT_EQ(offer->text(),
              QStringLiteral("Esta carpeta no tiene documentos, pero sus 2 subcarpetas tienen 2: ¿incluirlas?"));
    auto* include = testing::named<QPushButton>(*window, "offerBtn");
    EXPECT_EQ(include->text(), QStringLiteral("Incluir las subcarpetas"));
    // The click both checks the recursive option and starts a new analysis, which the test waits
    // for.
    include->click();
    ASSERT_TRUE(wait_for([this] { return idle(); }, WAIT_MS));
    EXPECT_TRUE(ui(*window).recursive_cb->isChecked());
    EXPECT_EQ(chips().value(0), QStringLiteral("📄 2 documentos"));
    // findChild returns null, so the offer's widgets are removed from the window and not merely
    // hidden.
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("offerText")), nullptr) << "the offer is gone";
}

// Changing an option that changes what an analysis finds, with a result on show, says that the result is
// the earlier one's and offers to analyse again; nothing is thrown away by itself.
TEST_F(FlowsTest, ChangingAnOptionOffersToAnalyseAgain) {
    write_groups_folder();
    analyse(dir.path());
    auto* again = testing::named<QPushButton>(*window, "reanalyseBtn");
    EXPECT_TRUE(again->isHidden());
    const QStringList before = results();
    // On its second pass the loop starts from the result the first pass re-analysed with recursion
    // on, so each option is checked against a fresh result.
    for (QCheckBox* option : {ui(*window).recursive_cb, ui(*window).semantic_cb}) {
        SCOPED_TRACE(option->objectName().toStdString());
        option->click();
        EXPECT_FALSE(again->isHidden());
        EXPECT_EQ(ui(*window).status->text(),
                  QStringLiteral("Cambiaste las opciones: los grupos que ves son del análisis anterior."));
        // The result stays as it was until the user asks again; the option alone discards nothing.
        EXPECT_EQ(results(), before);
        again->click();
        ASSERT_TRUE(wait_for([this] { return idle(); }, WAIT_MS));
        EXPECT_TRUE(again->isHidden());
    }
}

TEST_F(FlowsTest, ProgressReportsBecomeStatusTextsAndTheBar) {
    MainWindow& w = *window;
    struct Case {
        core::Phase phase;
        int current;
        int total;
        QString status;
        int maximum;  // 0: busy
        int value;
    };
    const Case cases[] = {
        {core::Phase::discovering, 0, 1, QStringLiteral("Buscando documentos…"), 0, 0},
        {core::Phase::extracting, 3, 10, QStringLiteral("Leyendo 4 de 10…"), 10, 3},
        {core::Phase::extracting, 0, 0, QStringLiteral("Leyendo el contenido…"), 0, 0},
        {core::Phase::comparing, 0, 1, QStringLiteral("Comparando documentos…"), 0, 0},
        {core::Phase::comparing, 450, 1000, QStringLiteral("Comparando documentos… 45 %"), 1000, 450},
        {core::Phase::done, 10, 10, QStringLiteral("Listo"), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status.toStdString());
        // The reports are emitted straight through the session's signal, bypassing any worker, to
        // check only the mapping from a report to the texts and the bar.
        const ProgressReport report = analysis_progress(c.phase, c.current, c.total);
        emit w.session().progressed(report.text, report.value, report.maximum);
        EXPECT_EQ(ui(w).status->text(), c.status);
        EXPECT_EQ(ui(w).progress->minimum(), 0);
        EXPECT_EQ(ui(w).progress->maximum(), c.maximum);
        // A busy bar has no meaningful value, so the value is checked only when there is a range.
        if (c.maximum != 0) {
            EXPECT_EQ(ui(w).progress->value(), c.value);
        }
    }
}

TEST_F(FlowsTest, WorkersSendAllProgressThenExactlyOneOutcome) {
    write_groups_folder();
    struct Case {
        const char* name;
        fs::path folder;
        bool succeeds;
    };
    // The second case names a path that was never created, so the worker must fail.
    const Case cases[] = {{"a folder", dir.path(), true}, {"a vanished folder", dir / "no-existe", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList events;
        AnalysisResultPtr received;
        QThread thread;
        // The worker has no parent; the test deletes it once its thread has stopped.
        auto* worker = new AnalyzeWorker(c.folder, 0.9, false, true);
        worker->moveToThread(&thread);
        // The lambdas are connected with a context that lives on the test thread. The worker's
        // signals therefore arrive queued on this thread, in the order they were emitted.
        QObject context;
        QObject::connect(&thread, &QThread::started, worker, &AnalyzeWorker::run);
        QObject::connect(worker, &AnalyzeWorker::progress, &context,
                         [&](core::Phase phase, int cur, int total) {
                             events << QStringLiteral("%1 %2/%3").arg(phase_name(phase)).arg(cur).arg(total);
                         });
        QObject::connect(worker, &AnalyzeWorker::finished, &context, [&](AnalysisResultPtr result) {
            received = std::move(result);
            events << QStringLiteral("finished");
        });
        QObject::connect(worker, &AnalyzeWorker::failed, &context,
                         [&](const QString& message) { events << QStringLiteral("failed: ") + message; });
        thread.start();
        ASSERT_TRUE(wait_for(
            [&] {
                return !events.isEmpty() &&
                       (events.last() == QStringLiteral("finished") || events.last().startsWith("failed"));
            },
            WAIT_MS));
        // The thread is stopped and joined before the check. The processEvents below then delivers
        // anything still queued, so a signal sent after the outcome would show up as an extra
        // event.
        thread.quit();
        thread.wait();
        QCoreApplication::processEvents();  // anything still queued would show up now
        delete worker;

        // Every report in order; the first and last of each step always reach the window, those between
        // only when a pacing interval has passed.
        const QStringList all_reports =
            c.succeeds ? QStringList{QStringLiteral("discovering 0/1"), QStringLiteral("extracting 0/6"),
                                     QStringLiteral("extracting 1/6"),  QStringLiteral("extracting 2/6"),
                                     QStringLiteral("extracting 3/6"),  QStringLiteral("extracting 4/6"),
                                     QStringLiteral("extracting 5/6"),  QStringLiteral("extracting 6/6"),
                                     QStringLiteral("comparing 0/1"),   QStringLiteral("comparing 500/1000"),
                                     QStringLiteral("comparing 1000/1000"), QStringLiteral("done 6/6")}
                       : QStringList{QStringLiteral("discovering 0/1")};
        // The reports that must reach the window whatever the timing; all_reports lists every
        // report that may reach it.
        const QStringList always =
            c.succeeds ? QStringList{QStringLiteral("discovering 0/1"), QStringLiteral("extracting 0/6"),
                                     QStringLiteral("extracting 5/6"), QStringLiteral("extracting 6/6"),
                                     QStringLiteral("comparing 0/1"),  QStringLiteral("comparing 1000/1000"),
                                     QStringLiteral("done 6/6")}
                       : QStringList{QStringLiteral("discovering 0/1")};
        ASSERT_FALSE(events.isEmpty());
        // Every event except the last, which must be the single outcome.
        const QStringList reports = events.mid(0, events.size() - 1);
        qsizetype at = 0;
        // indexOf starts from the previous report's position, so the reports received must form a
        // subsequence of all_reports in the same order.
        for (const QString& report : reports) {
            at = all_reports.indexOf(report, at);
            ASSERT_GE(at, 0) << "out of order or unknown: " << events.join(u'|').toStdString();
        }
        for (const QString& report : always) {
            EXPECT_TRUE(reports.contains(report)) << report.toStdString();
        }
        if (c.succeeds) {
            EXPECT_EQ(events.last(), QStringLiteral("finished"));
            ASSERT_NE(received, nullptr);
            // All six documents of the folder are counted in the result.
            EXPECT_EQ(received->total_documents(), 6u);
        } else {
            // The failure names the missing folder, and no result arrives.
            EXPECT_EQ(events.last(), QStringLiteral("failed: No existe la carpeta: ") + to_qstring(c.folder));
            EXPECT_EQ(received, nullptr);
        }
    }
}

// The pacer lets the first and last report of each step through, and between them one per interval.
TEST(ProgressPacerTest, FirstAndLastOfEachStepAndOnePerInterval) {
    // due(step, current, total). A report is let through when a step begins, when it is the step's
    // last report, or when an interval has passed since the last report let through. The sleep
    // adds 10 ms to the interval as a margin.
    ProgressPacer pacer;
    EXPECT_TRUE(pacer.due(0, 0, 1)) << "a step's first report";
    EXPECT_TRUE(pacer.due(1, 0, 1000));
    // 1 of 1000 comes right after 0 of 1000 in the same step, within the interval, so it is held
    // back.
    EXPECT_FALSE(pacer.due(1, 1, 1000)) << "too soon after the last one";
    EXPECT_FALSE(pacer.due(1, 2, 1000));
    // 999 of 1000 is the last report of the step and passes even within the interval.
    EXPECT_TRUE(pacer.due(1, 999, 1000)) << "a step's last report";
    EXPECT_TRUE(pacer.due(2, 0, 1)) << "the next step";
    QThread::msleep(ProgressPacer::INTERVAL_MS + 10);
    // Step 2 already had its first report, so only the time elapsed lets this one through.
    EXPECT_TRUE(pacer.due(2, 0, 5)) << "an interval has passed";
}

TEST_F(FlowsTest, OrganiseWorkerTurnsAnyFailureIntoAMessage) {
    struct Case {
        const char* name;
        std::function<void()> hook;
        QString message;
    };
    // The cases cover a core error, whose own text becomes the message, memory exhaustion, and an
    // exception of a type unknown to the worker, which each get a fixed Spanish sentence.
    const Case cases[] = {
        {"an error of the core", [] { throw core::FileSystemError("no se pudo escribir el reporte"); },
         QStringLiteral("no se pudo escribir el reporte")},
        {"memory exhausted", [] { throw std::bad_alloc(); },
         QStringLiteral("No hay memoria suficiente para terminar la operación.")},
        {"something unknown", [] { throw 42; },
         QStringLiteral("La operación falló por un error desconocido.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        detail::worker_hooks().before_execute = c.hook;
        // The plan targets a folder that does not exist and lists no items, so any folder created
        // would have to come from execution.
        OrganizeWorker worker(core::OrganizePlan{dir / "destino", {}, core::TransferMode::copy});
        QStringList events;
        QObject::connect(&worker, &OrganizeWorker::finished,
                         [&](OrganizeResultPtr) { events << "finished"; });
        QObject::connect(&worker, &OrganizeWorker::failed, [&](const QString& m) { events << m; });
        // run() is called on the test thread, so the connected lambdas run directly and events is
        // complete when run() returns.
        worker.run();
        // Exactly one event: the failure message, and no finished.
        EXPECT_EQ(events, QStringList{c.message});
        EXPECT_FALSE(fs::exists(dir / "destino")) << "nothing was executed";
    }
}

TEST_F(FlowsTest, TheSliderRegroups) {
    write_groups_folder();
    analyse(dir.path());
    MainWindow& w = *window;
    ASSERT_FALSE(ui(w).tune_frame->isHidden());

    // A value change from any source (keys, the wheel, a click on the track) rewrites the label at once and
    // regroups within one interval, so what is shown always matches the label.
    ui(w).threshold_slider->setValue(99);
    EXPECT_EQ(ui(w).threshold_value->text(), QStringLiteral("99% · estricto"));
    // At 99 no two documents are close enough, so the groups chip disappears and three chips
    // remain: 6 documents, 6 without a group, and the padlock.
    ASSERT_TRUE(wait_for([&] { return chips().size() == 3; }, WAIT_MS));
    EXPECT_EQ(chips(),
              (QStringList{QStringLiteral("📄 6 documentos"), QStringLiteral("🗂 6 sin grupo"), PADLOCK}));
    EXPECT_EQ(results(), (QStringList{EMPTY_TEXT, QStringLiteral("card:loose")}));
    EXPECT_FALSE(ui(w).tune_frame->isHidden()) << "the slider stays, so the threshold can be lowered again";
    EXPECT_EQ(ui(w).status->text(), ENGINE);
    EXPECT_EQ(ui(w).confirm_label->text(),
              QStringLiteral("6 sueltos irán a «Únicos». Nada se ha movido todavía."));

    // A release regroups at once.
    ui(w).threshold_slider->setValue(90);
    // Emitting the release directly regroups synchronously, which is why the chips are read
    // without waiting.
    emit ui(w).threshold_slider->sliderReleased();
    EXPECT_EQ(chips()[1], QStringLiteral("📦 2 grupos"));
    EXPECT_FALSE(ui(w).tune_frame->isHidden());
}

// Decisions taken in the list by keyboard reach the bar's sentence, the question, the files and the report:
// a document taken out of its group goes with the loose ones, a group left out stays where it is, a group's
// folder takes the name given.
TEST_F(FlowsTest, DecisionsInTheListAreWhatOrganisingDoes) {
    write_groups_folder();
    analyse(dir.path());
    MainWindow& w = *window;
    const auto before = originals();
    // Delete on a document's row takes it out of its group. Delete on the minutes card's head
    // leaves that whole group out.
    press_on(QStringLiteral("a3.pdf"), Qt::Key_Delete);
    press_on(QStringLiteral("b1.md"), Qt::Key_Delete, /*on_head=*/true);
    // The name for the group is queued in the folder queue, which the rename prompt started by F2
    // takes its answer from.
    Dialogs::queue_folder(QStringLiteral("Alquiler"));
    press_on(QStringLiteral("a1.txt"), Qt::Key_F2, /*on_head=*/true);
    EXPECT_TRUE(all_results_text().contains(QStringLiteral("a3.pdf  ·  ")) &&
                all_results_text().contains(QStringLiteral("sale del grupo: irá a «Únicos»")))
        << all_results_text().toStdString();
    // The minutes group left out holds 2 documents, b1.md and b2.txt.
    EXPECT_TRUE(ui(w).confirm_label->text().contains(QStringLiteral("2 documentos quedan fuera")))
        << ui(w).confirm_label->text().toStdString();
    EXPECT_TRUE(ui(w).confirm_label->text().contains(QStringLiteral("«Alquiler»")));

    // Taken out and put back: Supr again undoes it.
    press_on(QStringLiteral("a2.docx"), Qt::Key_Delete);
    press_on(QStringLiteral("a2.docx"), Qt::Key_Delete);
    EXPECT_FALSE(all_results_text().contains(QStringLiteral("a2.docx  ·  sale")));

    organise({QMessageBox::Yes, QMessageBox::Ok});
    const std::vector<Dialogs::Asked> all = asked();
    const auto question = std::find_if(all.begin(), all.end(),
                                       [](const Dialogs::Asked& a) { return a.kind == QStringLiteral("question"); });
    ASSERT_NE(question, all.end());
    EXPECT_TRUE(question->text.startsWith(QStringLiteral("2 documentos quedan fuera"))) << question->text.toStdString();
    // Alquiler holds a1.txt and a2.docx, «Únicos» takes the loose documents, and the report is the
    // third entry.
    const std::vector<std::string> folders = testing::names_in(output());
    EXPECT_NE(std::find(folders.begin(), folders.end(), "Alquiler"), folders.end());
    EXPECT_EQ(folders.size(), 3u) << "the group left out has no folder: only Alquiler, «Únicos» and the report";
    EXPECT_EQ(testing::names_in(output() / "Alquiler").size(), 2u);
    const std::string report = testing::read_file(output() / "tramelo-reporte.json");
    // The group left out is listed in the report under "excluidos", with b1.md among its
    // documents.
    EXPECT_NE(report.find("\"excluidos\""), std::string::npos);
    EXPECT_NE(report.find("b1.md"), std::string::npos);
    EXPECT_EQ(originals(), before) << "a copy changes no original";
}

// Two documents marked as not versions of each other are split at once, and every later analysis of the
// folder keeps them apart; the mark lives in the user's data folder, private.
TEST_F(FlowsTest, DocumentsMarkedApartStayApart) {
    write_groups_folder();
    analyse(dir.path());
    QString message;
    // keep_apart returns false and fills `message` on failure. Here it must succeed, and the
    // streamed message explains a failure.
    ASSERT_TRUE(window->session().keep_apart(dir / "b1.md", dir / "b2.txt", message)) << message.toStdString();
    // True when any current group holds both minutes. It reads the session's result each time it
    // is called, so it follows every regrouping.
    const auto together = [this] {
        for (const core::Group& g : window->session().result()->groups) {
            const auto has = [&g](const char* name) {
                return std::any_of(g.documents.begin(), g.documents.end(),
                                   [name](const core::DocumentPtr& d) { return d->name() == name; });
            };
            if (has("b1.md") && has("b2.txt")) {
                return true;
            }
        }
        return false;
    };
    EXPECT_FALSE(together()) << all_results_text().toStdString();
    // Only the contract group is left after the split.
    EXPECT_EQ(testing::chip_texts(*window)[1], QStringLiteral("📦 1 grupo"));

    const std::vector<std::string> stored = testing::names_in(data_home / "tramelo");
    ASSERT_EQ(stored.size(), 1u);
    // Only the owner may read or write the stored marks. Masking with perms::all ignores the
    // file-type bits.
    EXPECT_EQ(fs::status(data_home / "tramelo" / stored[0]).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    analyse(dir.path());
    EXPECT_FALSE(together()) << "the next analysis keeps them apart";
    // A second mark is refused because the two no longer share a group.
    EXPECT_FALSE(window->session().keep_apart(dir / "b1.md", dir / "b2.txt", message))
        << "they share no group any more";

    // Listed in the advanced options, and removed there: the two are grouped again at once.
    testing::named<QPushButton>(*window, "marksBtn")->click();
    auto* marks = window->findChild<MarksDialog*>(QStringLiteral("marksDialog"));
    ASSERT_NE(marks, nullptr);
    auto* tree = testing::named<QTreeWidget>(*marks, "marksTree");
    // One top-level entry whose first child shows the pair marked apart.
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->child(0)->text(0), QStringLiteral("b1.md  ≠  b2.txt"));
    ASSERT_TRUE(marks->remove_selected());
    EXPECT_EQ(tree->topLevelItemCount(), 0);
    marks->accept();
    // Accepting the dialog with the mark removed regroups at once, and the minutes are together
    // again.
    EXPECT_TRUE(together()) << all_results_text().toStdString();
    // The storage file is deleted once it would hold no marks.
    EXPECT_TRUE(testing::names_in(data_home / "tramelo").empty()) << "no marks left, no file";
}

// «Versión final arriba» lays each group with a proposed final out that way: the final at the top of its
// folder, the earlier versions below it.
TEST_F(FlowsTest, FinalFirstPutsTheFinalOnTop) {
    dir.write("Contrato v1.txt", CONTRACT);
    dir.write("Contrato v2.txt", replaced(CONTRACT, "ochocientos", "novecientos"));
    // The final differs from v2 in one more word, and the analysis proposes it as the group's
    // final version.
    dir.write("Contrato final.txt", replaced(replaced(CONTRACT, "ochocientos", "novecientos"), "dos", "tres"));
    analyse(dir.path());
    ASSERT_EQ(window->session().result()->groups.size(), 1u);
    ASSERT_TRUE(window->session().result()->groups[0].final);
    // Checking the box only changes the plan; the organisation below runs with it.
    testing::named<QCheckBox>(*window, "finalFirstBox")->setChecked(true);
    organise({QMessageBox::Yes, QMessageBox::Ok});
    ASSERT_FALSE(asked().empty());
    EXPECT_TRUE(asked()[0].text.contains(QStringLiteral("Versión final arriba: "))) << "the question says so";
    std::vector<std::string> folders = testing::names_in(output());
    // The report file is dropped, leaving the group's single folder.
    std::erase_if(folders, [](const std::string& f) { return f.ends_with(".json"); });
    ASSERT_EQ(folders.size(), 1u);
    const fs::path group = output() / folders[0];
    const std::vector<std::string> top = testing::names_in(group);
    // The final stays at the top of the group's folder, and the two earlier versions go into the
    // subfolder.
    EXPECT_EQ(top.size(), 2u) << "the final and «Versiones anteriores»";
    EXPECT_EQ(std::count_if(top.begin(), top.end(), [](const std::string& n) { return n.starts_with("Contrato final"); }), 1);
    EXPECT_EQ(testing::names_in(group / "Versiones anteriores").size(), 2u);
}

// A decision whose group a re-grouping no longer has is dropped, and the window says so.
TEST_F(FlowsTest, ReGroupingSaysWhatDecisionsItDropped) {
    write_groups_folder();
    analyse(dir.path());
    MainWindow& w = *window;
    // Leaving the minutes group out is the one decision made.
    press_on(QStringLiteral("b1.md"), Qt::Key_Delete, /*on_head=*/true);
    // At 99 every document is loose, so the group the decision named no longer exists and the
    // decision is dropped; the count of 1 is the one in the message.
    ui(w).threshold_slider->setValue(99);
    emit ui(w).threshold_slider->sliderReleased();
    EXPECT_EQ(ui(w).status->text(),
              QStringLiteral("1 decisión ya no se aplica a los nuevos grupos y se ha descartado."));
    EXPECT_TRUE(window->session().decisions().empty());
}

TEST_F(FlowsTest, OrganisingInCopyModeCopiesEverythingAndCanBeRepeated) {
    write_groups_folder();
    analyse(dir.path());
    const auto before = originals();
    MainWindow& w = *window;
    const QString sentence = ui(w).confirm_label->text();

    // Copy mode is the default, so nothing is selected before organising. 6 files are copied: the
    // 5 grouped documents and the loose recipe.
    organise({QMessageBox::Yes, QMessageBox::Ok});
    const fs::path report = output() / "tramelo-reporte.json";
    ASSERT_EQ(asked().size(), 2u);
    EXPECT_EQ(asked()[0].kind, QStringLiteral("question"));
    EXPECT_EQ(asked()[0].title, QStringLiteral("Confirmar"));
    EXPECT_EQ(asked()[0].text, confirmation(6, false));
    // The confirmation's buttons are recorded with their texts, so the test can check that the
    // action and its count are named.
    EXPECT_EQ(asked()[0].buttons, (QStringList{QStringLiteral("Copiar 6 archivos"), QStringLiteral("Cancelar")}))
        << "the button names the action";
    EXPECT_EQ(asked()[1].kind, QStringLiteral("information"));
    EXPECT_EQ(asked()[1].title, QStringLiteral("Organización completa"));
    EXPECT_EQ(asked()[1].text,
              QStringLiteral("Listo: 6 archivos organizados.\n\nReporte: ") + to_qstring(report));
    EXPECT_EQ(asked()[1].buttons, (QStringList{QStringLiteral("Abrir la carpeta organizada"),
                                               QStringLiteral("Ver el reporte"), QStringLiteral("Cerrar")}));
    EXPECT_EQ(ui(w).status->text(), QStringLiteral("Listo: 6 archivos organizados."));

    EXPECT_EQ(originals(), before) << "a copy leaves every original as it was";
    EXPECT_TRUE(fs::is_regular_file(report));
    int copied = 0;
    for (const auto& entry : fs::recursive_directory_iterator(output())) {
        copied += entry.is_regular_file() && entry.path().filename() != "tramelo-reporte.json";
    }
    EXPECT_EQ(copied, 6);
    EXPECT_TRUE(fs::is_directory(output() / "Únicos"));

    // Organised: no more re-grouping, the rest stays on show.
    EXPECT_FALSE(w.session().result()->similarity_graph.has_value());
    EXPECT_TRUE(ui(w).tune_frame->isHidden());
    EXPECT_FALSE(ui(w).confirm_frame->isHidden());
    EXPECT_NE(ui(w).confirm_label->text(), sentence);
    EXPECT_EQ(ui(w).confirm_label->text(), QStringLiteral("Listo: 6 archivos organizados."))
        << "the bar says what was done, not what would be";
    EXPECT_TRUE(ui(w).organize_btn->isEnabled()) << "copying again is harmless: it skips what is in place";
    EXPECT_TRUE(ui(w).analyze_btn->isEnabled());
    // A release at 99 would leave no groups if it still regrouped; the chip still reading 2 groups
    // shows that it does not.
    ui(w).threshold_slider->setValue(99);
    emit ui(w).threshold_slider->sliderReleased();
    EXPECT_EQ(chips()[1], QStringLiteral("📦 2 grupos")) << "the release no longer re-groups";

    // Step 3 keeps the way to what was made; the desktop opens it.
    Dialogs::reset();
    // With openings held, opening the folder or the report is recorded as an "open" entry with the
    // path as its text, and the desktop is never asked to open anything.
    Dialogs::hold_openings(true);
    ASSERT_FALSE(testing::named<QPushButton>(w, "openFolderBtn")->isHidden());
    testing::named<QPushButton>(w, "openFolderBtn")->click();
    testing::named<QPushButton>(w, "openReportBtn")->click();
    ASSERT_EQ(asked().size(), 2u);
    EXPECT_EQ(asked()[0].kind, QStringLiteral("open"));
    EXPECT_EQ(asked()[0].text, to_qstring(output()));
    EXPECT_EQ(asked()[1].text, to_qstring(report));

    // Again, with nothing changed: every document is already in place, and the question says it was
    // organised before; the completion box's own button opens the folder.
    Dialogs::reset();
    Dialogs::hold_openings(true);
    // The first Yes confirms. The second answers the completion box, and what it opens is recorded
    // as the third entry.
    organise({QMessageBox::Yes, QMessageBox::Yes});
    ASSERT_EQ(asked().size(), 3u);
    // Both texts are the 6-file copy question, here preceded by a note that the folder was
    // organised before.
    EXPECT_TRUE(asked()[0].text.startsWith(QStringLiteral("Esta carpeta ya se organizó el ")));
    EXPECT_TRUE(asked()[0].text.endsWith(confirmation(6, false)));
    EXPECT_EQ(asked()[2].kind, QStringLiteral("open"));
    EXPECT_EQ(asked()[2].text, to_qstring(output()));
    EXPECT_EQ(asked()[1].text, QStringLiteral("Listo: 0 archivos organizados.\n6 ya estaban organizados y se "
                                              "omitieron (no se crean duplicados).\n\nReporte: ") +
                                   to_qstring(report));
    EXPECT_EQ(ui(w).status->text(), QStringLiteral("Listo: 0 archivos organizados."));
    // «Deshacer» stays with the run that copied, whose report the empty run's took the name from.
    EXPECT_FALSE(ui(w).undo_btn->isHidden());
    // The undo keeps the report of the run that copied something. Its "operaciones_ok" of 6 shows
    // that it is the first run's report, not the empty one's.
    const std::optional<fs::path> undone = w.session().state().last_report;
    ASSERT_TRUE(undone.has_value());
    EXPECT_NE(*undone, report);
    EXPECT_NE(testing::read_file(*undone).find("\"operaciones_ok\": 6"), std::string::npos);
}

TEST_F(FlowsTest, AnsweringAnythingButYesChangesNothing) {
    write_groups_folder();
    analyse(dir.path());
    const auto before = originals();
    struct Case {
        const char* name;
        bool move;
        QMessageBox::StandardButton answer;
    };
    // NoButton stands for a box closed without an answer.
    const Case cases[] = {
        {"copy, No", false, QMessageBox::No},
        {"move, No", true, QMessageBox::No},
        {"move, box closed", true, QMessageBox::NoButton},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for each case, so that asked() holds only this case's boxes.
        Dialogs::reset();
        (c.move ? ui(*window).move_radio : ui(*window).copy_radio)->setChecked(true);
        organise({c.answer});
        // Only the confirmation is asked. No completion or error box follows a refusal.
        ASSERT_EQ(asked().size(), 1u);
        EXPECT_EQ(asked()[0].text, confirmation(6, c.move));
        EXPECT_FALSE(fs::exists(output()));
        EXPECT_EQ(originals(), before);
        EXPECT_EQ(ui(*window).status->text(), ENGINE);
        EXPECT_TRUE(ui(*window).organize_btn->isEnabled());
        // The graph survives, so regrouping stays possible after a refusal.
        EXPECT_TRUE(window->session().result()->similarity_graph.has_value());
        EXPECT_FALSE(ui(*window).tune_frame->isHidden());
    }
}

TEST_F(FlowsTest, LooseDocumentsLeftOutAnnounceNoFiles) {
    // Two unrelated documents, so both end up loose and there is no group.
    dir.write("uno.txt", CONTRACT);
    dir.write("dos.txt", RECIPE);
    analyse(dir.path());
    // With the loose documents staying in place, nothing at all would be carried.
    ui(*window).ungrouped_cb->setChecked(false);
    EXPECT_EQ(ui(*window).confirm_label->text(),
              QStringLiteral("2 sueltos se quedan donde están. Nada se ha movido todavía."))
        << "the sentence follows the check box at once";
    // Nothing would be carried: no question, and no output folder made for nothing.
    organise({QMessageBox::Ok});
    ASSERT_EQ(asked().size(), 1u);
    EXPECT_EQ(asked()[0].kind, QStringLiteral("information"));
    EXPECT_EQ(asked()[0].title, QStringLiteral("Nada que ordenar"));
    EXPECT_FALSE(fs::exists(output()));
}

TEST_F(FlowsTest, OrganisingInMoveModeMovesPrunesAndEndsRegrouping) {
    dir.write("a1.txt", CONTRACT);
    dir.write("sub/a2.txt", replaced(CONTRACT, "ochocientos", "novecientos"));
    dir.write("receta.txt", RECIPE);
    // Recursion must be on before the analysis, or sub/a2.txt would not be found and the contract
    // versions would not pair.
    ui(*window).recursive_cb->setChecked(true);
    analyse(dir.path());
    MainWindow& w = *window;
    ASSERT_EQ(chips()[1], QStringLiteral("📦 1 grupo"));
    ui(w).move_radio->setChecked(true);

    organise({QMessageBox::Yes, QMessageBox::Ok});
    ASSERT_EQ(asked().size(), 2u);
    // 3 files move: a1.txt and sub/a2.txt as one group, and receta.txt to «Únicos».
    EXPECT_EQ(asked()[0].text, confirmation(3, true));
    // The one folder removed is "sub", emptied when a2.txt moved out.
    EXPECT_EQ(asked()[1].text, QStringLiteral("Listo: 3 archivos organizados.\nSe retiró 1 carpeta que "
                                              "quedó vacía.\n\nReporte: ") +
                                   to_qstring(output() / "tramelo-reporte.json"));
    EXPECT_FALSE(fs::exists(dir / "a1.txt"));
    EXPECT_FALSE(fs::exists(dir / "receta.txt"));
    EXPECT_FALSE(fs::exists(dir / "sub")) << "the emptied subfolder is removed";
    int moved = 0;
    for (const auto& entry : fs::recursive_directory_iterator(output())) {
        moved += entry.is_regular_file() && entry.path().extension() == ".txt";
    }
    EXPECT_EQ(moved, 3);

    EXPECT_FALSE(w.session().result()->similarity_graph.has_value());
    EXPECT_TRUE(ui(w).tune_frame->isHidden());
    ui(w).threshold_slider->setValue(99);
    emit ui(w).threshold_slider->sliderReleased();
    EXPECT_EQ(chips()[1], QStringLiteral("📦 1 grupo")) << "re-grouping is off after an organisation";
    // Calling regroup directly is refused as well, not only the release.
    EXPECT_FALSE(w.session().regroup(0.99));
    EXPECT_EQ(chips()[1], QStringLiteral("📦 1 grupo"));

    // The sources are gone: organising the same result again is off until a new analysis.
    EXPECT_EQ(ui(w).confirm_label->text(), QStringLiteral("Listo: 3 archivos organizados. Para volver a ordenar, "
                                                      "analiza la carpeta de nuevo."));
    EXPECT_FALSE(ui(w).organize_btn->isEnabled());
    Dialogs::reset();
    ui(w).organize_btn->click();
    // Both the button and the session refuse. The button asks nothing, and organise returns false
    // even for an empty plan.
    EXPECT_FALSE(w.session().organise(core::OrganizePlan{}));
    EXPECT_TRUE(asked().empty()) << "nothing is asked, nothing runs";
    analyse(dir.path());
    EXPECT_TRUE(ui(w).organize_btn->isEnabled()) << "a new analysis describes the folder again";
}

// After a move, "Deshacer" asks, puts every document back where it was and goes away; the folder can then
// be organised again. A file that is not a report, picked through "Deshacer una organización…", is refused
// with its reason and nothing runs.
TEST_F(FlowsTest, UndoPutsAMoveBackAndRefusesAFileThatIsNotAReport) {
    dir.write("a1.txt", CONTRACT);
    dir.write("sub/a2.txt", replaced(CONTRACT, "ochocientos", "novecientos"));
    dir.write("receta.txt", RECIPE);
    ui(*window).recursive_cb->setChecked(true);
    const auto before = originals();
    analyse(dir.path());
    MainWindow& w = *window;
    EXPECT_TRUE(ui(w).undo_btn->isHidden()) << "nothing to undo before organising";
    ui(w).move_radio->setChecked(true);
    organise({QMessageBox::Yes, QMessageBox::Ok});
    ASSERT_FALSE(fs::exists(dir / "sub"));
    ASSERT_FALSE(ui(w).undo_btn->isHidden());
    EXPECT_EQ(w.findChild<QPushButton*>(QStringLiteral("undoBtn")), ui(w).undo_btn);

    // A no changes nothing.
    Dialogs::reset();
    // The undo first checks the files in the background, which is why its button is disabled until
    // the session is idle again. Only then is the question asked, and No ends it there.
    Dialogs::queue_button(QMessageBox::No);
    ui(w).undo_btn->click();
    EXPECT_FALSE(ui(w).undo_btn->isEnabled()) << "the files are looked at in the background";
    ASSERT_TRUE(wait_for([this] { return idle(); }, WAIT_MS));
    ASSERT_EQ(asked().size(), 1u);
    // Three documents go back, to the analysed folder and to the one subfolder the move emptied.
    EXPECT_EQ(asked()[0].text, QStringLiteral("Deshacer la organización de ") + to_qstring(output()) +
                                   QStringLiteral("\n\nSe devolverán 3 documentos a su lugar de origen.\n"
                                                  "Los documentos vuelven a ") +
                                   to_qstring(dir.path()) + QStringLiteral(" y 1 subcarpeta."));
    EXPECT_EQ(asked()[0].buttons, (QStringList{QStringLiteral("Deshacer"), QStringLiteral("Cancelar")}));
    // The refused undo moved nothing back.
    EXPECT_FALSE(fs::exists(dir / "a1.txt"));

    Dialogs::reset();
    // Yes confirms the undo, and Ok answers the completion box.
    Dialogs::queue_button(QMessageBox::Yes);
    Dialogs::queue_button(QMessageBox::Ok);
    ui(w).undo_btn->click();
    ASSERT_TRUE(wait_for([this] { return idle(); }, WAIT_MS));
    ASSERT_EQ(asked().size(), 2u);
    EXPECT_EQ(asked()[1].title, QStringLiteral("Deshacer completo"));
    EXPECT_TRUE(asked()[1].text.startsWith(QStringLiteral("Deshecho.\n3 documentos volvieron a su lugar de origen.")))
        << asked()[1].text.toStdString();
    // The original map matches exactly, so "sub" is recreated with a2.txt inside it.
    EXPECT_EQ(originals(), before) << "every document is back, the emptied subfolder too";
    EXPECT_TRUE(ui(w).undo_btn->isHidden());
    EXPECT_EQ(ui(w).status->text(), QStringLiteral("Deshecho. 3 documentos volvieron a su lugar de origen."));
    EXPECT_TRUE(ui(w).organize_btn->isEnabled()) << "everything is back where the result says";

    // Valid JSON that is not an organisation report.
    const fs::path junk = dir.write("otro.json", "[1, 2, 3]");
    Dialogs::reset();
    // The file picker takes its answer from the folder queue as well, and is recorded under the
    // kind "file".
    Dialogs::queue_folder(to_qstring(junk));
    Dialogs::queue_button(QMessageBox::Ok);
    ui(w).undo_open_btn->click();
    ASSERT_TRUE(wait_for([this] { return idle(); }, WAIT_MS));
    ASSERT_EQ(Dialogs::asked().size(), 2u);
    EXPECT_EQ(Dialogs::asked()[0].kind, QStringLiteral("file"));
    EXPECT_EQ(Dialogs::asked()[1].kind, QStringLiteral("critical"));
    EXPECT_TRUE(Dialogs::asked()[1].text.contains(QStringLiteral("no es un reporte de organización de Tramelo")))
        << Dialogs::asked()[1].text.toStdString();
    EXPECT_EQ(ui(w).status->text(), QStringLiteral("No se pudo deshacer la organización."));
    EXPECT_TRUE(ui(w).organize_btn->isEnabled());
}

TEST_F(FlowsTest, AVanishedFolderShowsTheErrorAndRestoresTheControls) {
    write_groups_folder();
    analyse(dir.path());
    const AnalysisResultPtr previous = window->session().result();
    ASSERT_NE(previous, nullptr);

    testing::TempDir other;
    const fs::path gone = other / "se-va";
    fs::create_directories(gone);
    // The folder is chosen while it exists and removed before the analysis runs, so the failure
    // comes from the worker and not from the chooser.
    choose(gone);
    fs::remove_all(gone);
    // The Ok answers the error box.
    Dialogs::queue_button(QMessageBox::Ok);
    ui(*window).analyze_btn->click();
    ASSERT_TRUE(wait_for([this] { return idle(); }, WAIT_MS));

    MainWindow& w = *window;
    ASSERT_EQ(asked().size(), 1u);
    EXPECT_EQ(asked()[0].kind, QStringLiteral("critical"));
    EXPECT_EQ(asked()[0].title, QStringLiteral("Error"));
    EXPECT_EQ(asked()[0].text, QStringLiteral("No existe la carpeta: ") + to_qstring(gone));
    EXPECT_EQ(ui(w).status->text(), QStringLiteral("No se pudo analizar la carpeta.")) << "the failure shows";
    EXPECT_TRUE(ui(w).analyze_btn->isEnabled());
    EXPECT_TRUE(ui(w).organize_btn->isEnabled());
    EXPECT_TRUE(ui(w).progress->isHidden());
    EXPECT_FALSE(ui(w).drop_zone.isNull()) << "with nothing to go back to, the empty state invites a new start";
    // The one item left in the results area is the drop zone, and the chips row is empty.
    EXPECT_EQ(ui(w).results_layout->count(), 1);
    EXPECT_EQ(ui(w).chips_row->count(), 0);
    EXPECT_TRUE(ui(w).tune_frame->isHidden());
    EXPECT_TRUE(ui(w).confirm_frame->isHidden());
    EXPECT_EQ(w.session().result(), nullptr) << "choosing another folder let go of the previous folder's result";
}

TEST_F(FlowsTest, AFailedOrganisationLeavesTheBarUsable) {
    write_groups_folder();
    analyse(dir.path());
    // The hook throws before the plan executes, so no file is touched.
    detail::worker_hooks().before_execute = [] {
        throw core::FileSystemError("no se pudo crear la carpeta");
    };
    organise({QMessageBox::Yes, QMessageBox::Ok});
    MainWindow& w = *window;
    ASSERT_EQ(asked().size(), 2u);
    EXPECT_EQ(asked()[1].kind, QStringLiteral("critical"));
    EXPECT_EQ(asked()[1].title, QStringLiteral("Error"));
    // The box shows the core message with its first letter raised and a full stop added: "no se
    // pudo crear la carpeta" becomes "No se pudo crear la carpeta.".
    EXPECT_EQ(asked()[1].text, QStringLiteral("No se pudo crear la carpeta."));
    EXPECT_EQ(ui(w).status->text(), QStringLiteral("No se pudo organizar la carpeta."));
    EXPECT_TRUE(ui(w).organize_btn->isEnabled());
    EXPECT_TRUE(ui(w).analyze_btn->isEnabled());
    EXPECT_FALSE(ui(w).confirm_frame->isHidden());
    EXPECT_FALSE(ui(w).tune_frame->isHidden());
    EXPECT_TRUE(w.session().result()->similarity_graph.has_value()) << "only a finished organisation ends re-grouping";
}

TEST_F(FlowsTest, ARefusedDestinationIsShownAndNothingStarts) {
    // A result is built by hand under /usr/share and handed to the session without any analysis.
    // The output path inside it is rejected before any question is asked.
    auto result = std::make_shared<core::AnalysisResult>();
    result->folder = "/usr/share/tramelo-prueba";
    auto doc = std::make_shared<core::Document>();
    doc->path = result->folder / "a.txt";
    doc->text = "hola";
    result->singletons = {doc};
    // hold puts the result on show as if an analysis had produced it.
    window->session().hold(result);
    // The Ok answers the error box.
    Dialogs::queue_button(QMessageBox::Ok);
    ui(*window).organize_btn->click();
    ASSERT_EQ(asked().size(), 1u) << "no confirmation is asked";
    EXPECT_EQ(asked()[0].kind, QStringLiteral("critical"));
    EXPECT_EQ(asked()[0].title, QStringLiteral("Error"));
    EXPECT_EQ(
        asked()[0].text,
        QStringLiteral("Destino protegido, no permitido: /usr/share/tramelo-prueba/Tramelo - Organizado"));
    EXPECT_TRUE(idle());
    EXPECT_TRUE(ui(*window).organize_btn->isEnabled());
}

// A new analysis cancelled, or failing, goes back to the result it would have replaced, as it was left:
// organised, with step 3's sentence and «Deshacer».
TEST_F(FlowsTest, CancellingANewAnalysisGoesBackToTheResultOnShow) {
    write_groups_folder();
    analyse(dir.path());
    organise({QMessageBox::Yes, QMessageBox::Ok});
    MainWindow& w = *window;
    const AnalysisResultPtr shown = w.session().result();
    const QStringList shown_chips = chips();
    const QString sentence = ui(w).confirm_label->text();
    ASSERT_FALSE(ui(w).undo_btn->isHidden());

    // The worker is held at the start of reading, while the new analysis is running and step 3 is
    // hidden.
    detail::worker_hooks().on_progress = [this](core::Phase phase, std::size_t, std::size_t) {
        if (phase == core::Phase::extracting) {
            gate.wait_here();
        }
    };
    ui(w).analyze_btn->click();
    ASSERT_TRUE(wait_for([this] { return gate.reached(); }, WAIT_MS));
    EXPECT_TRUE(ui(w).confirm_frame->isHidden()) << "while the new analysis runs";
    // Cancelling while the worker is held. The gate is then opened so the worker can notice the
    // cancellation and end.
    ui(w).cancel_btn->click();
    gate.open();
    ASSERT_TRUE(wait_for([this] { return idle(); }, WAIT_MS));

    // The same result object as before, not a copy rebuilt from it.
    EXPECT_EQ(w.session().result(), shown);
    EXPECT_EQ(chips(), shown_chips);
    EXPECT_EQ(ui(w).status->text(), QStringLiteral("Análisis cancelado. Se muestra el resultado anterior."));
    EXPECT_FALSE(ui(w).confirm_frame->isHidden());
    EXPECT_EQ(ui(w).confirm_label->text(), sentence);
    EXPECT_FALSE(ui(w).undo_btn->isHidden()) << "the organisation can still be undone";
    // The two boxes are those of the earlier organisation; Dialogs was not reset in between.
    EXPECT_EQ(asked().size(), 2u) << "a cancellation asks nothing";
}

// A folder big enough that reading it takes a while, held in the middle of the reading.
class BusyTest : public FlowsTest {
protected:
    static constexpr int DOCUMENTS = 300;
    void SetUp() override {
        FlowsTest::SetUp();
        for (int i = 0; i < DOCUMENTS; ++i) {
            // 300 small texts whose topic number, i * 7919 % 997, differs from one document to the
            // next. Reading them takes a while, so the hold falls in the middle of the reading.
            dir.write(
                "doc" + std::to_string(1000 + i) + ".txt",
                "Documento numero " + std::to_string(i) + " sobre el tema " + std::to_string(i * 7919 % 997));
        }
        // The worker is held at the extracting report whose current count is 1.
        detail::worker_hooks().on_progress = [this](core::Phase phase, std::size_t current, std::size_t) {
            if (phase == core::Phase::extracting && current == 1) {
                gate.wait_here();
            }
        };
    }
    // Chooses the folder, starts the analysis and returns once the worker is held.
    void start() {
        choose(dir.path());
        ui(*window).analyze_btn->click();
        ASSERT_TRUE(wait_for([this] { return gate.reached(); }, WAIT_MS));
    }
};

TEST_F(BusyTest, TheWindowKeepsWorkingWhileAnAnalysisRuns) {
    int ticks = 0;
    QTimer timer;
    // A 1 ms timer on the test thread. Its ticks can only advance if the interface thread keeps
    // running its event loop while the worker is held.
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(1);
    start();
    MainWindow& w = *window;

    // The analysis is stopped half-way on its own thread, and the interface thread goes on.
    EXPECT_NE(gate.thread(), QThread::currentThread());
    EXPECT_NE(gate.thread(), nullptr);
    EXPECT_TRUE(wait_for([&] { return ticks >= 3; }, WAIT_MS));
    EXPECT_TRUE(wait_for([&] { return ui(w).progress->maximum() == DOCUMENTS; }, WAIT_MS));
    // The bar shows 0 of 300 read, and the text counts the first document as the one being read.
    EXPECT_EQ(ui(w).progress->value(), 0);
    EXPECT_EQ(ui(w).status->text(), QStringLiteral("Leyendo 1 de 300…"));
    EXPECT_FALSE(ui(w).progress->isHidden());

    // One operation at a time: both buttons are off and a second start is refused.
    EXPECT_FALSE(ui(w).analyze_btn->isEnabled());
    EXPECT_FALSE(ui(w).organize_btn->isEnabled());
    // A second analysis is refused while one runs, and the running operation is still reported as
    // an analysis.
    EXPECT_FALSE(w.session().analyse(0.9, false, true));
    EXPECT_EQ(w.session().state().running, Operation::analysis);

    gate.open();
    ASSERT_TRUE(wait_for([this] { return idle(); }, WAIT_MS));
    EXPECT_EQ(chips().value(0), QStringLiteral("📄 300 documentos"));
    EXPECT_TRUE(ui(w).analyze_btn->isEnabled());
    EXPECT_TRUE(ui(w).organize_btn->isEnabled());
    EXPECT_TRUE(ui(w).progress->isHidden());
}

// Another folder chosen while one is being analysed: the running analysis is given up and its result,
// which belongs to the other folder, is never shown nor organised.
TEST_F(BusyTest, ChoosingAnotherFolderGivesUpTheRunningAnalysis) {
    start();
    MainWindow& w = *window;
    testing::TempDir other;
    // The folder changes at once, while the old analysis is still held.
    choose(other.path());
    EXPECT_FALSE(ui(w).analyze_btn->isEnabled()) << "a new folder waits for the running analysis to stop";
    EXPECT_EQ(w.session().folder(), other.path());
    EXPECT_EQ(ui(w).status->text(), QStringLiteral("Cancelando…"));
    gate.open();
    ASSERT_TRUE(wait_for([this] { return idle(); }, WAIT_MS));
    // The given-up analysis ends without a result, so nothing from the first folder is shown.
    EXPECT_EQ(w.session().result(), nullptr);
    EXPECT_EQ(ui(w).chips_row->count(), 0);
    EXPECT_TRUE(ui(w).confirm_frame->isHidden());
    EXPECT_EQ(ui(w).status->text(), QStringLiteral("Análisis cancelado."));
    EXPECT_TRUE(asked().empty()) << "a cancellation is not an error";
    EXPECT_TRUE(ui(w).analyze_btn->isEnabled());
}

// The cancel button (or Esc) stops an analysis at its next document, without an error box.
TEST_F(BusyTest, CancelStopsTheAnalysisQuietly) {
    start();
    MainWindow& w = *window;
    EXPECT_FALSE(ui(w).cancel_btn->isHidden());
    EXPECT_FALSE(ui(w).threshold_slider->isEnabled()) << "nothing an operation reads can change while it runs";
    ui(w).cancel_btn->click();
    // After a click the cancel button stays visible but disabled until the analysis has stopped.
    EXPECT_FALSE(ui(w).cancel_btn->isEnabled());
    gate.open();
    ASSERT_TRUE(wait_for([this] { return idle(); }, WAIT_MS));
    EXPECT_EQ(ui(w).status->text(), QStringLiteral("Análisis cancelado."));
    EXPECT_TRUE(asked().empty());
    EXPECT_TRUE(ui(w).cancel_btn->isHidden());
    EXPECT_EQ(w.session().result(), nullptr);
    // With no earlier result to fall back to, the window returns to its empty state.
    EXPECT_FALSE(ui(w).drop_zone.isNull()) << "the empty state invites a new start";
}

TEST_F(BusyTest, ClosingDuringAnAnalysisWaitsForIt) {
    window->show();
    start();
    // close() returns false, and the window stays visible while the analysis runs.
    EXPECT_FALSE(window->close()) << "the window stays while the analysis runs";
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(ui(*window).status->text(), QStringLiteral("Esperando a que termine la operación en curso…"));
    // Lets any progress report still queued arrive; the status must still show the wait
    // afterwards.
    QCoreApplication::processEvents();
    EXPECT_EQ(ui(*window).status->text(), QStringLiteral("Esperando a que termine la operación en curso…"))
        << "progress texts do not hide the wait";
    gate.open();
    // Once the analysis ends, the window closes on its own.
    ASSERT_TRUE(wait_for([this] { return !window->isVisible(); }, WAIT_MS));
    EXPECT_TRUE(idle());
}

// Cancel during an organisation stops it between two files: nothing is half done, the rest stays where it
// was, and the window says so.
TEST_F(FlowsTest, CancellingAnOrganisationStopsBetweenFiles) {
    write_groups_folder();
    analyse(dir.path());
    const auto before = originals();
    start_held_organisation();
    MainWindow& w = *window;
    EXPECT_FALSE(ui(w).cancel_btn->isHidden());
    // Cancelled while held before execution, so no file has been handled yet.
    ui(w).cancel_btn->click();
    gate.open();
    ASSERT_TRUE(wait_for([this] { return idle(); }, WAIT_MS));
    ASSERT_EQ(asked().size(), 2u);
    EXPECT_EQ(asked()[1].title, QStringLiteral("Organización detenida")) << "a stopped run is not complete";
    // 0 files organised and all 6 left uncopied: the stop took effect before the first file.
    EXPECT_TRUE(asked()[1].text.startsWith(QStringLiteral("Detenido: 0 archivos organizados; 6 no se copiaron.")))
        << asked()[1].text.toStdString();
    EXPECT_EQ(originals(), before) << "every original is still where it was";
    // The report is written even for a stopped run.
    EXPECT_TRUE(fs::is_regular_file(output() / "tramelo-reporte.json")) << "the report says what was done";
}

// Undoing thousands of copies takes a while: the check and the undo count their files on the status line
// and the bar, the question says how much the copies take, and «Cancelar» or Esc stop the undo between two
// files. A stopped undo says so and how many it did not reach, and «Deshacer» stays to finish the rest.
TEST_F(FlowsTest, AnUndoCountsItsFilesAndCanBeStopped) {
    testing::TempDir data;
    env.set("XDG_DATA_HOME", (data / "datos").string());
    write_groups_folder();
    analyse(dir.path());
    const auto before = originals();
    organise({QMessageBox::Yes, QMessageBox::Ok});
    MainWindow& w = *window;
    std::uint64_t copied_bytes = 0;
    // Sums the sizes of the copies, leaving out the "tramelo-" files such as the report. The first
    // question must show this total through core::size_text.
    for (const auto& entry : fs::recursive_directory_iterator(output())) {
        if (entry.is_regular_file() && !entry.path().filename().string().starts_with("tramelo-")) {
            copied_bytes += entry.file_size();
        }
    }
    QStringList shown;
    // Collects every progress text the session sends, including those the window might replace
    // before the test reads them.
    QObject::connect(&w.session(), &Session::progressed,
                     [&shown](const QString& text, int, int) { shown << text; });
    QShortcut* esc = nullptr;
    // The Esc shortcut is found by its key among the window's shortcuts; if several match, the
    // last wins.
    for (QShortcut* shortcut : w.findChildren<QShortcut*>()) {
        esc = shortcut->key() == QKeySequence(Qt::Key_Escape) ? shortcut : esc;
    }
    ASSERT_NE(esc, nullptr);

    // Each undo is held as it reaches its second file, once the first file's count is on show.
    const struct {
        const char* how;
        std::function<void()> cancel;
        QString question;
        QString counting;
        int total;
        QString status;
    } cases[] = {
        {"Cancelar", [&w] { ui(w).cancel_btn->click(); },
         QStringLiteral("Se enviarán 6 copias (") + QString::fromStdString(core::size_text(copied_bytes)) +
             QStringLiteral(") a la papelera; los originales no se tocan."),
         QStringLiteral("Deshaciendo 1 de 6…"), 6,
         QStringLiteral("Detenido: 5 archivos quedaron sin deshacer; deshacer de nuevo termina el resto. 1 copia "
                        "enviada a la papelera.")},
        {"Esc", [esc] { emit esc->activated(); }, QStringLiteral("Se enviarán 5 copias ("),
         QStringLiteral("Deshaciendo 1 de 5…"), 5,
         QStringLiteral("Detenido: 4 archivos quedaron sin deshacer; deshacer de nuevo termina el resto. 1 copia "
                        "enviada a la papelera.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        Gate held;
        // Opened on the way out whatever happens, so that a failed check never leaves the worker waiting.
        struct Opener {
            Gate& gate;
            ~Opener() { gate.open(); }
        } opener{held};
        // Called on the worker thread with the number of files handled so far. Holding at 1 means
        // one copy has gone to the trash and the count of the first file is on show.
        detail::worker_hooks().on_undo_progress = [&held](std::size_t handled, std::size_t) {
            if (handled == 1) {
                held.wait_here();
            }
        };
        shown.clear();
        Dialogs::reset();
        Dialogs::queue_button(QMessageBox::Yes);
        Dialogs::queue_button(QMessageBox::Ok);
        ui(w).undo_btn->click();
        ASSERT_TRUE(wait_for([&] { return held.reached(); }, WAIT_MS));
        ASSERT_EQ(asked().size(), 1u);
        EXPECT_TRUE(asked()[0].text.contains(c.question)) << asked()[0].text.toStdString();
        ASSERT_FALSE(shown.isEmpty());
        // The check counts all 6 files of the report in both runs, before the undo counts only the
        // copies still left.
        EXPECT_EQ(shown.first(), QStringLiteral("Comprobando 1 de 6…"));
        EXPECT_TRUE(shown.contains(QStringLiteral("Comprobando 6 de 6…"))) << shown.join(u'|').toStdString();

        ASSERT_TRUE(wait_for([&] { return shown.contains(c.counting); }, WAIT_MS)) << shown.join(u'|').toStdString();
        EXPECT_EQ(ui(w).status->text(), c.counting);
        EXPECT_FALSE(ui(w).progress->isHidden());
        EXPECT_EQ(ui(w).progress->maximum(), c.total);
        EXPECT_EQ(ui(w).progress->value(), 0);
        ASSERT_FALSE(ui(w).cancel_btn->isHidden()) << "an undo can be stopped";
        ASSERT_TRUE(ui(w).cancel_btn->isEnabled());
        // The cancel acts at once on the interface thread: the status says it is cancelling and
        // the button is disabled, while the worker is still held.
        c.cancel();
        EXPECT_EQ(ui(w).status->text(), QStringLiteral("Cancelando…"));
        EXPECT_FALSE(ui(w).cancel_btn->isEnabled());
        held.open();
        ASSERT_TRUE(wait_for([this] { return idle(); }, WAIT_MS));

        ASSERT_EQ(asked().size(), 2u);
        EXPECT_EQ(asked()[1].title, QStringLiteral("Deshacer detenido")) << "a stopped undo is not complete";
        EXPECT_EQ(ui(w).status->text(), c.status);
        EXPECT_FALSE(ui(w).undo_btn->isHidden()) << "undoing again finishes the rest";
    }

    // Without the hook the last undo runs to the end and trashes the 4 copies left: 6 → 5 → 4 → 0.
    detail::worker_hooks().on_undo_progress = nullptr;
    Dialogs::reset();
    Dialogs::queue_button(QMessageBox::Yes);
    Dialogs::queue_button(QMessageBox::Ok);
    ui(w).undo_btn->click();
    ASSERT_TRUE(wait_for([this] { return idle(); }, WAIT_MS));
    ASSERT_EQ(asked().size(), 2u);
    EXPECT_EQ(asked()[1].title, QStringLiteral("Deshacer completo"));
    EXPECT_TRUE(asked()[1].text.startsWith(QStringLiteral("Deshecho.\n4 copias enviadas a la papelera.")))
        << asked()[1].text.toStdString();
    EXPECT_TRUE(ui(w).undo_btn->isHidden());
    EXPECT_EQ(originals(), before) << "the originals never move";
    // No copy may remain in the output folder; only the "tramelo-" files are left.
    for (const auto& entry : fs::recursive_directory_iterator(output())) {
        EXPECT_TRUE(!entry.is_regular_file() || entry.path().filename().string().starts_with("tramelo-"))
            << "a copy stayed: " << entry.path();
    }
}

// Closing during an organisation asks whether to stop it. No: it goes on and the window stays. Yes: it
// stops between two files, as Esc does, still reports, and the window closes once it has ended.
TEST_F(FlowsTest, ClosingDuringAnOrganisationAsksWhetherToStop) {
    write_groups_folder();
    analyse(dir.path());
    window->show();
    MainWindow& w = *window;
    // Each case pairs the answer to the close question with the completion box's title and text
    // that should follow.
    const struct {
        QMessageBox::StandardButton answer;
        QString title;
        QString text;
    } cases[] = {
        {QMessageBox::No, QStringLiteral("Organización completa"), QStringLiteral("Listo: 6 archivos organizados.")},
        {QMessageBox::Yes, QStringLiteral("Organización detenida"),
         QStringLiteral("Detenido: 0 archivos organizados; 6 no se copiaron.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer == QMessageBox::Yes ? "stop" : "go on");
        Gate held;
        // Opened on the way out whatever happens, so that a failed check never leaves the worker waiting.
        struct Opener {
            Gate& gate;
            ~Opener() { gate.open(); }
        } opener{held};
        detail::worker_hooks().before_execute = [&held] { held.wait_here(); };
        Dialogs::reset();
        // Only the confirmation's Yes is queued here. The completion box's Ok is queued together
        // with the close answer below.
        Dialogs::queue_button(QMessageBox::Yes);
        ui(w).organize_btn->click();
        ASSERT_TRUE(wait_for([&] { return held.reached(); }, WAIT_MS));
        EXPECT_EQ(ui(w).status->text(), QStringLiteral("Organizando…"));
        EXPECT_EQ(ui(w).confirm_label->text(), QStringLiteral("Organizando…")) << "step 3 follows the work";
        EXPECT_FALSE(ui(w).organize_btn->isEnabled());
        EXPECT_FALSE(ui(w).analyze_btn->isEnabled());
        EXPECT_FALSE(ui(w).progress->isHidden()) << "organising shows its progress too";

        // A second organisation is refused before anything is asked.
        EXPECT_FALSE(w.session().organise(core::OrganizePlan{}));
        EXPECT_EQ(w.session().state().running, Operation::organisation);
        ASSERT_EQ(asked().size(), 1u);

        Dialogs::reset();
        Dialogs::queue_button(c.answer);
        Dialogs::queue_button(QMessageBox::Ok);
        // Closing is refused in both cases. The close question takes the queued answer, and the Ok
        // waits for the completion box.
        EXPECT_FALSE(w.close());
        ASSERT_EQ(asked().size(), 1u);
        EXPECT_EQ(asked()[0].title, QStringLiteral("¿Detener y cerrar?"));
        EXPECT_EQ(ui(w).status->text(), c.answer == QMessageBox::Yes
                                             ? QStringLiteral("Esperando a que termine la operación en curso…")
                                             : QStringLiteral("Organizando…"));
        held.open();
        ASSERT_TRUE(wait_for([this] { return idle(); }, WAIT_MS));
        // Delivers the deferred close, so visibility can be checked once the organisation has
        // ended.
        QCoreApplication::processEvents();
        EXPECT_EQ(window->isVisible(), c.answer != QMessageBox::Yes);
        ASSERT_EQ(asked().size(), 2u);
        EXPECT_EQ(asked()[1].title, c.title);
        // Going on copies all 6. Stopping happens before the first file, because the worker was
        // held before executing, so 0 are organised and 6 are not copied.
        EXPECT_TRUE(asked()[1].text.startsWith(c.text)) << asked()[1].text.toStdString();
        EXPECT_TRUE(fs::is_regular_file(output() / "tramelo-reporte.json"));
    }
}

}  // namespace
}  // namespace tramelo::gui
