/*
 * Lets the user pick any two members of a group in two lists and shows what changed between them
 * as one marked-up text. Each comparison runs on its own thread through a CompareWorker that holds
 * the stop token of that run. _start asks any earlier run to stop without waiting for it and
 * records the new run as _running. The worker's finished or failed signal comes back queued to the
 * dialog's thread, where _finish joins and deletes that run, and only the run still current gets
 * its page or error shown. Stopped runs stay in _threads until they report, or until the
 * destructor joins them. Moving between changes selects one span of the page at a time, and
 * _update_buttons keeps the buttons and the position label in step with _change, the page and the
 * two lists.
 */
#include "tramelo/gui/comparison_view.hpp"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTextBrowser>
#include <QTextCursor>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>

#include "tramelo/gui/style.hpp"
#include "tramelo/gui/worker.hpp"

namespace tramelo::gui {

// One background comparison: its thread, the worker moved onto it, and the stop source whose token
// the worker holds. The thread and worker are deleted explicitly, by _finish or by the destructor.
struct ComparisonView::Running {
    QThread* thread = nullptr;
    CompareWorker* worker = nullptr;
    std::stop_source stop;
};

namespace {

// Gives the same colour at alpha 46 of 255. The page and the legend use it as the background
// behind removed and added words.
QColor faint(const QColor& color) {
    QColor soft = color;
    soft.setAlpha(46);
    return soft;
}

// Reads the palette again on each call, so the legend and every comparison started use the current
// colours. The values follow the field order of ComparisonColors: text, muted, removed,
// removed_back, added, added_back.
ComparisonColors live_colors() {
    const QColor removed(COLORS.q("danger"));
    const QColor added(COLORS.q("success"));
    return {QColor(COLORS.q("text")), QColor(COLORS.q("muted")), removed, faint(removed), added, faint(added)};
}

// With auto-default off, pressing Enter in the dialog does not press whichever button last had
// focus.
QPushButton* button(const QString& text, const QString& name, const QString& tip, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setToolTip(tip);
    b->setAutoDefault(false);
    return b;
}

// With this context the shortcut fires while focus is in the dialog or any child, such as the text
// browser, and not elsewhere in the application.
void add_shortcut(QWidget* parent, const QKeySequence& keys, const std::function<void()>& act) {
    auto* shortcut = new QShortcut(keys, parent);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(shortcut, &QShortcut::activated, parent, act);
}

}  // namespace

// If either index is out of range, compare does nothing. The lists then stay on their first items
// and nothing is compared until the user chooses.
ComparisonView::ComparisonView(const QString& group, std::vector<Member> members, std::size_t before,
                               std::size_t after, QWidget* parent)
    : QDialog(parent), _members(std::move(members)) {
    setObjectName(QStringLiteral("comparisonView"));
    setWindowTitle(QStringLiteral("¿Qué cambió? · ") + group);
    // Closing deletes the dialog, and its destructor stops and joins every thread still running.
    setAttribute(Qt::WA_DeleteOnClose);

    _before = new QComboBox(this);
    _before->setObjectName(QStringLiteral("compareBefore"));
    _before->setAccessibleName(QStringLiteral("Antes"));
    _after = new QComboBox(this);
    _after->setObjectName(QStringLiteral("compareAfter"));
    _after->setAccessibleName(QStringLiteral("Después"));
    // Both lists hold the members in the same order, so a list index is also an index into
    // _members, and _start relies on this.
    for (const Member& member : _members) {
        _before->addItem(member.label);
        _after->addItem(member.label);
    }
    for (QComboBox* box : {_before, _after}) {
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        box->setMinimumContentsLength(14);
    }
    auto* before_label = new QLabel(QStringLiteral("&Antes:"), this);
    before_label->setBuddy(_before);
    auto* after_label = new QLabel(QStringLiteral("&Después:"), this);
    after_label->setBuddy(_after);
    _previous_pair = button(QStringLiteral("◀ Par anterior"), QStringLiteral("previousPairButton"),
                            QStringLiteral("La versión anterior frente a la suya (Ctrl+RePág)"), this);
    _next_pair = button(QStringLiteral("Par siguiente ▶"), QStringLiteral("nextPairButton"),
                        QStringLiteral("La versión siguiente frente a la anterior (Ctrl+AvPág)"), this);

    // One line each, so that long names stay readable in a narrow window.
    auto* pair_rows = new QGridLayout;
    pair_rows->addWidget(before_label, 0, 0);
    pair_rows->addWidget(_before, 0, 1);
    pair_rows->addWidget(_previous_pair, 0, 2);
    pair_rows->addWidget(after_label, 1, 0);
    pair_rows->addWidget(_after, 1, 1);
    pair_rows->addWidget(_next_pair, 1, 2);
    pair_rows->setColumnStretch(1, 1);

    _summary = new QLabel(this);
    _summary->setObjectName(QStringLiteral("comparisonSummary"));
    _summary->setWordWrap(true);
    _summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont bold = _summary->font();
    bold.setBold(true);
    _summary->setFont(bold);
    _progress = new QProgressBar(this);
    _progress->setObjectName(QStringLiteral("comparisonProgress"));
    // A range of 0 to 0 turns the bar into a busy indicator with no known amount.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setMaximumHeight(6);

    const ComparisonColors colors = live_colors();
    auto* legend = new QLabel(this);
    legend->setObjectName(QStringLiteral("comparisonLegend"));
    legend->setTextFormat(Qt::RichText);
    // HexArgb keeps the alpha set by faint in the background colour, so the legend's swatches
    // match the page.
    legend->setText(QStringLiteral("<span style=\"color:%1;background:%2;text-decoration:line-through\">&nbsp;borrado&nbsp;</span>"
                                   "&nbsp;&nbsp;<span style=\"color:%3;background:%4;text-decoration:underline\">&nbsp;añadido&nbsp;</span>"
                                   "&nbsp;&nbsp;<span style=\"color:%5\">[… palabras sin cambios …]</span>")
                        .arg(colors.removed.name(), colors.removed_back.name(QColor::HexArgb), colors.added.name(),
                             colors.added_back.name(QColor::HexArgb), colors.muted.name()));

    _text = new QTextBrowser(this);
    _text->setObjectName(QStringLiteral("comparisonText"));
    _text->setAccessibleName(QStringLiteral("Texto comparado"));
    // A click on a link does not replace the comparison document.
    _text->setOpenLinks(false);
    _text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    _previous_change = button(QStringLiteral("◀ Cambio anterior"), QStringLiteral("previousChangeButton"),
                              QStringLiteral("Ir al cambio anterior (Mayús+F8 o Alt+↑)"), this);
    _next_change = button(QStringLiteral("Cambio siguiente ▶"), QStringLiteral("nextChangeButton"),
                          QStringLiteral("Ir al cambio siguiente (F8 o Alt+↓)"), this);
    _position = new QLabel(this);
    _position->setObjectName(QStringLiteral("changePosition"));
    auto* close = button(QStringLiteral("Cerrar"), QStringLiteral("closeComparisonButton"), QString(), this);

    auto* change_row = new QHBoxLayout;
    change_row->addWidget(_previous_change);
    change_row->addWidget(_next_change);
    change_row->addSpacing(8);
    change_row->addWidget(_position, 1);
    change_row->addWidget(close);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(pair_rows);
    layout->addWidget(_summary);
    layout->addWidget(_progress);
    layout->addWidget(legend);
    layout->addWidget(_text, 1);
    layout->addLayout(change_row);

    connect(close, &QPushButton::clicked, this, &QDialog::close);
    connect(_previous_change, &QPushButton::clicked, this, &ComparisonView::previous_change);
    connect(_next_change, &QPushButton::clicked, this, &ComparisonView::next_change);
    connect(_previous_pair, &QPushButton::clicked, this, &ComparisonView::previous_pair);
    connect(_next_pair, &QPushButton::clicked, this, &ComparisonView::next_pair);
    // activated fires only on a user's choice. Requiring both indices to be at least 0 keeps
    // _start from indexing _members with -1 when a list is empty.
    const auto chosen = [this](int) {
        if (_before->currentIndex() >= 0 && _after->currentIndex() >= 0) {
            _start();
        }
    };
    connect(_before, &QComboBox::activated, this, chosen);
    connect(_after, &QComboBox::activated, this, chosen);
    add_shortcut(this, QKeySequence(Qt::Key_F8), [this] { next_change(); });
    add_shortcut(this, QKeySequence(Qt::ALT | Qt::Key_Down), [this] { next_change(); });
    add_shortcut(this, QKeySequence(Qt::SHIFT | Qt::Key_F8), [this] { previous_change(); });
    add_shortcut(this, QKeySequence(Qt::ALT | Qt::Key_Up), [this] { previous_change(); });
    add_shortcut(this, QKeySequence(Qt::CTRL | Qt::Key_PageDown), [this] { next_pair(); });
    add_shortcut(this, QKeySequence(Qt::CTRL | Qt::Key_PageUp), [this] { previous_pair(); });

    // Large enough to read a page, never larger than the window it opens from or the screen.
    QSize size(960, 700);
    if (parent != nullptr) {
        size = size.boundedTo(parent->window()->size());
    }
    // Example: a 960×700 request from an 800×600 parent window becomes 800×600, then a smaller
    // screen area would shrink it further.
    if (const QScreen* screen = parent != nullptr ? parent->screen() : this->screen()) {
        size = size.boundedTo(screen->availableSize());
    }
    resize(size);
    compare(before, after);
    _text->setFocus();
}

// Every run is asked to stop first, so they all wind down together. Only then is each joined:
// wait() returns once the worker's run has ended and the thread's event loop has quit.
ComparisonView::~ComparisonView() {
    // Each comparison stops at its next check; their threads end before the window that heard them goes.
    for (const auto& running : _threads) {
        running->stop.request_stop();
    }
    for (const auto& running : _threads) {
        running->thread->quit();
        running->thread->wait();
        delete running->worker;
        delete running->thread;
    }
}

// Setting the index in code does not emit activated, so `chosen` does not start a second run.
void ComparisonView::compare(std::size_t before, std::size_t after) {
    if (before >= _members.size() || after >= _members.size()) {
        return;
    }
    _before->setCurrentIndex(static_cast<int>(before));
    _after->setCurrentIndex(static_cast<int>(after));
    _start();
}

// Steps from the after side only. Example: with after at index 2 of 4 items, this compares 2 with
// 3. A pair chosen as (0, 2) also becomes (2, 3).
void ComparisonView::next_pair() {
    const int after = _after->currentIndex() + 1;
    if (after < _after->count()) {
        compare(static_cast<std::size_t>(after - 1), static_cast<std::size_t>(after));
    }
}

// The lower of after and before+1 lets a pair chosen out of order still step back from its earlier
// side. Example: before 2, after 3 gives min(3, 3) − 1 = 2, which compares 1 with 2. Before 3,
// after 1 gives 0, so nothing happens.
void ComparisonView::previous_pair() {
    const int after = std::min(_after->currentIndex(), _before->currentIndex() + 1) - 1;
    if (after >= 1) {
        compare(static_cast<std::size_t>(after - 1), static_cast<std::size_t>(after));
    }
}

// The earlier run is only asked to stop, so the interface never waits here. Clearing the page and
// showing an empty document means no stale spans can be stepped through while the new run works.
void ComparisonView::_start() {
    if (_running != nullptr) {
        _running->stop.request_stop();
    }
    _page.reset();
    _change = -1;
    _show_document(new QTextDocument);
    const Member& before = _members[static_cast<std::size_t>(_before->currentIndex())];
    const Member& after = _members[static_cast<std::size_t>(_after->currentIndex())];
    _summary->setText(QStringLiteral("Comparando %1 con %2…").arg(before.label, after.label));
    _progress->show();

    auto running = std::make_unique<Running>();
    running->thread = new QThread;
    // Each run has its own stop source, so stopping one never touches another.
    running->worker = new CompareWorker(before.path, after.path, live_colors(), running->stop.get_token());
    running->worker->moveToThread(running->thread);
    // The lambdas compare this pointer with _running to tell the current run from a stopped one.
    // The unique_ptr in _threads keeps it alive until _finish erases it.
    Running* handle = running.get();
    connect(running->thread, &QThread::started, running->worker, &CompareWorker::run);
    // The signal is emitted on the worker's thread. Because the connection is queued, the lambda
    // runs on the dialog's thread, where _finish can wait for that thread and delete the worker.
    connect(running->worker, &CompareWorker::finished, this,
            [this, handle](const ComparisonPagePtr& page) {
                // Read before _finish, which clears _running and destroys the Running this handle
                // points to.
                const bool current = handle == _running;
                _finish(handle);
                if (current) {
                    _on_page(page);
                }
            },
            Qt::QueuedConnection);
    connect(running->worker, &CompareWorker::failed, this,
            [this, handle](const QString& message) {
                const bool current = handle == _running;
                _finish(handle);
                if (current) {
                    _on_failed(message);
                }
            },
            Qt::QueuedConnection);
    // _running and the _threads entry are set before the thread starts, so any signal from it
    // finds its run registered.
    _running = handle;
    _threads.push_back(std::move(running));
    running = nullptr;
    _threads.back()->thread->start();
    _update_buttons();
}

// Clears _running only for the current run. A stopped run that ends later leaves the newer current
// run untouched.
void ComparisonView::_finish(Running* running) {
    if (running == _running) {
        _running = nullptr;
    }
    // The worker's emission is the last thing it does, so this wait is short.
    running->thread->quit();
    running->thread->wait();
    delete running->worker;
    delete running->thread;
    // Erasing destroys the Running, so `running` must not be used after this.
    std::erase_if(_threads, [running](const auto& r) { return r.get() == running; });
}

// The text document leaves the page for the view through release(). _page keeps the spans and the
// count of changes left out.
void ComparisonView::_on_page(const ComparisonPagePtr& page) {
    _progress->hide();
    _page = page;
    // Gives the page the view's font in place of the one it was built with.
    page->document->setDefaultFont(_text->font());
    _show_document(page->document.release());
    _summary->setText(page->summary);
    _change = -1;
    // Opens on the first change, scrolled to it and selected.
    if (!page->changes.empty()) {
        _go_to_change(0);
    }
    _update_buttons();
    // Emitted on success or failure, but never for a run that was replaced.
    emit settled();
}

// _page stays empty, since _start reset it, so change buttons stay off and the position label
// stays blank.
void ComparisonView::_on_failed(const QString& message) {
    _progress->hide();
    _summary->setText(QStringLiteral("No se pudo comparar: ") + message);
    _update_buttons();
    emit settled();
}

void ComparisonView::_show_document(QTextDocument* document) {
    // The view owns what it shows, and lets go of what it showed once it shows something else.
    // Asked before the switch: the view deletes a document of its own making itself when it lets go of it.
    QTextDocument* shown = _text->document();
    const bool ours = shown != nullptr && shown->parent() == _text;
    // Parenting the document to the browser makes the next switch recognise it as its own and
    // delete it, and the dialog frees it when it goes.
    document->setParent(_text);
    _text->setDocument(document);
    if (ours) {
        delete shown;
    }
}

// From -1 this goes to the first change. previous_change stops at 0 and never returns to -1.
void ComparisonView::next_change() {
    if (_change + 1 < change_count()) {
        _go_to_change(_change + 1);
    }
}

void ComparisonView::previous_change() {
    if (_change > 0) {
        _go_to_change(_change - 1);
    }
}

// Callers check `change` against change_count first, so _page is set and the index is in range.
void ComparisonView::_go_to_change(int change) {
    _change = change;
    const ComparisonPage::Span span = _page->changes[static_cast<std::size_t>(change)];
    // The end first, then the start: the view scrolls to the cursor, and a change longer than the view
    // is read from its beginning.
    QTextCursor cursor(_text->document());
    // A page made from one pair is shown only with it: the spans always fall inside its document.
    cursor.setPosition(span.end);
    _text->setTextCursor(cursor);
    _text->ensureCursorVisible();
    // The anchor stays at the end and the position moves to the start. The whole change is
    // selected, and the cursor that ensureCursorVisible follows rests at its beginning.
    cursor.setPosition(span.start, QTextCursor::KeepAnchor);
    _text->setTextCursor(cursor);
    _text->ensureCursorVisible();
    _update_buttons();
}

// Example: with 5 changes and _change at 4, previous is on, next is off, and the label reads
// "Cambio 5 de 5". With left_out at 3 it also shows " (y 3 más sin mostrar)".
void ComparisonView::_update_buttons() {
    const int count = change_count();
    _previous_change->setEnabled(_change > 0);
    _next_change->setEnabled(_change + 1 < count);
    // Uses the same arithmetic as previous_pair: the button is on exactly when that call would
    // step.
    _previous_pair->setEnabled(std::min(_after->currentIndex(), _before->currentIndex() + 1) >= 2);
    _next_pair->setEnabled(_after->currentIndex() + 1 < _after->count());
    if (_running != nullptr) {
        _position->clear();
    } else if (count == 0) {
        // No page means a failure or nothing compared yet, so the label is blank. A page with no
        // spans says "Sin cambios".
        _position->setText(_page ? QStringLiteral("Sin cambios") : QString());
    } else {
        QString text = QStringLiteral("Cambio %1 de %2").arg(_change + 1).arg(count);
        if (_page->left_out > 0) {
            text += QStringLiteral(" (y %1 más sin mostrar)").arg(_page->left_out);
        }
        _position->setText(text);
    }
}

}  // namespace tramelo::gui
