#include "tramelo/gui/result_panel.hpp"

#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPen>
#include <QPolygonF>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSizePolicy>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>
#include <utility>

#include "tramelo/gui/dialogs.hpp"
#include "tramelo/gui/qt_paths.hpp"
#include "tramelo/gui/result_view.hpp"
#include "tramelo/gui/style.hpp"
#include "tramelo/gui/tune_panel.hpp"
#include "tramelo/gui/widgets.hpp"

namespace tramelo::gui {

namespace {

// Shows, from the start of `row`, the chips that fit whole in `width` and hides the rest: a chip cut through,
// or drawn over its neighbour when the row is far too narrow, would say something false.
void show_whole_chips(QHBoxLayout* row, int width) {
    int used = 0;
    bool room = true;
    for (int i = 0; i < row->count(); ++i) {
        QWidget* chip = row->itemAt(i)->widget();
        if (chip == nullptr) {
            continue;  // the closing stretch
        }
        const int needed = (used > 0 ? row->spacing() : 0) + chip->minimumWidth();
        // Once one chip is left out, so is every later one: the row never skips a chip to show the next.
        room = room && used + needed <= width;
        used += room ? needed : 0;
        chip->setVisible(room);
    }
}

// The chips' row, fitted again whenever its width changes.
class ChipsHolder : public QWidget {
protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (auto* row = qobject_cast<QHBoxLayout*>(layout())) {
            show_whole_chips(row, width());
        }
    }
};

QString chip_kind_name(core::ChipKind kind) {
    switch (kind) {
        case core::ChipKind::muted:
            return QStringLiteral("muted");
        case core::ChipKind::accent:
            return QStringLiteral("accent");
        case core::ChipKind::warn:
            return QStringLiteral("warn");
        case core::ChipKind::success:
            return QStringLiteral("success");
    }
    return {};
}

// The search: Escape empties it first, before the window's Escape (which cancels) is reached.
class SearchBox : public QLineEdit {
protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::ShortcutOverride && clears(static_cast<QKeyEvent*>(event))) {
            event->accept();
            return true;
        }
        return QLineEdit::event(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (clears(event)) {
            clear();
            event->accept();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }

private:
    bool clears(const QKeyEvent* event) const {
        return event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && !text().isEmpty();
    }
};

// The order's list. The sheet leaves its arrow's place empty (the style would draw its own box there, out
// of keeping with the sheet's edge): a chevron in the live palette's colour says that it opens.
class SortBox : public QComboBox {
protected:
    void paintEvent(QPaintEvent* event) override {
        QComboBox::paintEvent(event);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        QPen pen(QColor(COLORS.q(isEnabled() ? "muted" : "disabled")));
        pen.setWidthF(1.6);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        const QPointF centre(width() - 14.0, height() / 2.0);
        painter.drawPolyline(
            QPolygonF{centre + QPointF(-4, -2), centre + QPointF(0, 2), centre + QPointF(4, -2)});
    }
};

// What a chip that leads somewhere says it does, to the pointer and to screen readers.
QString chip_destination(core::ChipSection section) {
    switch (section) {
        case core::ChipSection::groups:
            return QStringLiteral("Ir al primer grupo");
        case core::ChipSection::clones:
            return QStringLiteral("Ir al primer clon");
        case core::ChipSection::loose:
            return QStringLiteral("Ir a los documentos sin grupo");
        case core::ChipSection::skipped:
            return QStringLiteral("Ir a lo que no se incluyó en el análisis");
        case core::ChipSection::none:
            break;
    }
    return {};
}

}  // namespace

ResultPanel::ResultPanel(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The window's own spacing, so the chips, the tuner and the groups stand as the window's other rows do.
    layout->setSpacing(8);

    // The chips never ask for width: on a narrow window the last ones are left out rather than the window
    // being widened (half of a small laptop screen is about 680 pixels).
    auto* chips_holder = new ChipsHolder;
    chips_holder->setObjectName(QStringLiteral("chipsRow"));
    chips_holder->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    _chips = new QHBoxLayout(chips_holder);
    _chips->setContentsMargins(0, 0, 0, 0);
    _chips->setSpacing(8);
    layout->addWidget(chips_holder);

    _tune = new TunePanel;
    _tune->hide();
    layout->addWidget(_tune);

    // One compact row, so that the list keeps the height: the step's heading, the search that stretches and
    // the order.
    _tools = new QWidget;
    auto* tools = new QHBoxLayout(_tools);
    tools->setContentsMargins(2, 0, 0, 0);
    tools->setSpacing(8);
    _step = step_label(QStringLiteral("PASO 2 · REVISA LOS GRUPOS"));
    tools->addWidget(_step);
    _search = new SearchBox;
    _search->setObjectName(QStringLiteral("searchBox"));
    _search->setPlaceholderText(QStringLiteral("Buscar por nombre o carpeta…"));
    _search->setClearButtonEnabled(true);
    _search->setAccessibleName(QStringLiteral("Buscar documentos por nombre"));
    _search->setToolTip(
        QStringLiteral("Muestra solo los documentos cuyo nombre o carpeta contiene el texto, "
                       "sin distinguir mayúsculas ni tildes (Ctrl+F)"));
    _search->setMinimumWidth(120);
    // A folder dropped anywhere on the window is the window's to take, also over the search.
    _search->setAcceptDrops(false);
    tools->addWidget(_search, 1);
    _sort = new SortBox;
    _sort->setObjectName(QStringLiteral("sortBox"));
    _sort->addItem(QStringLiteral("Más documentos primero"), static_cast<int>(ResultOrder::most_documents));
    _sort->addItem(QStringLiteral("Más parecidos primero"), static_cast<int>(ResultOrder::most_alike));
    _sort->addItem(QStringLiteral("Por nombre (A-Z)"), static_cast<int>(ResultOrder::by_name));
    _sort->setAccessibleName(QStringLiteral("Orden de los grupos"));
    _sort->setToolTip(
        QStringLiteral("Orden de los grupos; los documentos sin grupo y lo omitido van al final"));
    _sort->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    tools->addWidget(_sort);
    _tools->hide();
    layout->addWidget(_tools);

    _area = new QScrollArea;
    _area->setWidgetResizable(true);
    _area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab stops at what the area holds (the drop zone, an offer's button), never at the frame around it.
    _area->setFocusPolicy(Qt::NoFocus);
    auto* holder = new QWidget;
    _area_layout = new QVBoxLayout(holder);
    _area_layout->setAlignment(Qt::AlignTop);
    _area_layout->setSpacing(10);
    _area_layout->setContentsMargins(2, 2, 8, 2);
    _area->setWidget(holder);
    _view = new ResultView;
    _stack = new QStackedWidget;
    _stack->setObjectName(QStringLiteral("resultsStack"));
    _stack->addWidget(_area);
    _stack->addWidget(_view);
    layout->addWidget(_stack, 1);

    ResultModel* model = _view->result_model();
    connect(_search, &QLineEdit::textChanged, this, [this, model](const QString& text) {
        model->set_filter(text);
        _view->scrollToTop();
    });
    // Ctrl+F, as in any program that searches; only while the search is on show.
    auto* find = new QShortcut(QKeySequence::Find, _tools);
    connect(find, &QShortcut::activated, this, [this] {
        _search->setFocus(Qt::ShortcutFocusReason);
        _search->selectAll();
    });
    connect(_sort, &QComboBox::currentIndexChanged, this, [this, model](int index) {
        model->set_order(static_cast<ResultOrder>(_sort->itemData(index).toInt()));
        _view->scrollToTop();
    });
    connect(_view, &ResultView::compare_requested, this, &ResultPanel::open_comparison);
    connect(_view, &ResultView::action_requested, this, [this, model](RowAction action, int card, int row, int other) {
        if (card < 0 || static_cast<std::size_t>(card) >= model->card_count()) {
            return;
        }
        const core::Card& shown = model->card_at(static_cast<std::size_t>(card));
        const auto path_of = [&shown](int r) {
            return r >= 0 && static_cast<std::size_t>(r) < shown.rows.size()
                       ? to_qstring(shown.rows[static_cast<std::size_t>(r)].path)
                       : QString();
        };
        // The group cards come first in the summary, in the result's order of groups.
        emit action_requested(action, card, path_of(row), path_of(other));
    });
    connect(_view, &ResultView::open_requested, this, [](const QString& path) { Dialogs::open_with_desktop(path); });
    connect(_view, &ResultView::show_requested, this, [](const QString& path) { Dialogs::show_in_folder(path); });
    show_empty_state();
}

void ResultPanel::open_comparison(int card_index, int row) {
    ResultModel* model = _view->result_model();
    if (card_index < 0 || static_cast<std::size_t>(card_index) >= model->card_count()) {
        return;
    }
    const core::Card& card = model->card_at(static_cast<std::size_t>(card_index));
    std::vector<ComparisonView::Member> members;
    for (const core::DocumentRow& r : card.rows) {
        QString label = r.folder.empty() ? to_qstring(std::filesystem::path(r.name))
                                         : to_qstring(std::filesystem::path(r.folder) / r.name);
        if (!r.version.empty()) {
            label = QString::fromStdString(r.version) + QStringLiteral(" · ") + label;
        }
        members.push_back({label, r.path});
    }
    if (members.size() < 2) {
        return;
    }
    // From a row, that version against the one before it; from the card, its first two.
    const std::size_t after = row >= 1 && static_cast<std::size_t>(row) < members.size() ? static_cast<std::size_t>(row) : 1;
    if (_comparison) {
        _comparison->close();
    }
    _comparison = new ComparisonView(QString::fromStdString(card.title), std::move(members), after - 1, after, this);
    _comparison->show();
}

void ResultPanel::show_summary(core::ResultSummary summary, bool regroupable, bool same_result) {
    const int kept_scroll = _view->verticalScrollBar()->value();
    const int kept_line = _view->currentIndex().row();
    _drop_zone = nullptr;
    empty_layout(_area_layout);
    empty_layout(_chips);
    for (const core::Chip& chip : summary.chips) {
        const QString text = QString::fromStdString(chip.text);
        QWidget* shown = nullptr;
        if (chip.section == core::ChipSection::none) {
            shown = new QLabel(text);
        } else {
            // A chip that counts a part of the list takes the user there, by click or from the keyboard.
            auto* button = new QPushButton(text);
            button->setFlat(true);
            button->setAutoDefault(false);
            button->setCursor(Qt::PointingHandCursor);
            button->setToolTip(chip_destination(chip.section));
            button->setAccessibleDescription(chip_destination(chip.section));
            connect(button, &QPushButton::clicked, this, [this, section = chip.section] { go_to(section); });
            shown = button;
        }
        shown->setProperty("chip", chip_kind_name(chip.kind));
        // A chip keeps its whole text; on a narrow window the row is cut at its end instead.
        shown->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        _chips->addWidget(shown);
        // Measured with the sheet's padding and weight, which apply only once the chip is polished.
        shown->ensurePolished();
        shown->setMinimumWidth(shown->sizeHint().width());
    }
    _chips->addStretch(1);
    show_whole_chips(_chips, _chips->parentWidget()->width());
    _tune->setVisible(regroupable);
    ResultModel* model = _view->result_model();
    model->show(std::move(summary), same_result);
    _tools->setVisible(model->card_count() > 0);
    // Without groups the list opens with the sentence that says so, and there is nothing to order.
    _step->setVisible(!model->summary()->empty_text);
    _sort->setVisible(model->summary()->group_cards.size() >= 2);
    _stack->setCurrentWidget(_view);
    if (same_result) {
        _view->lay_out_whole();
        _view->verticalScrollBar()->setValue(kept_scroll);
        // The keyboard stays where it was: a decision taken from a line leaves the user on that line.
        if (kept_line >= 0 && kept_line < _view->result_model()->rowCount()) {
            _view->setCurrentIndex(_view->result_model()->index(kept_line));
        }
    }
}

void ResultPanel::go_to(core::ChipSection section) {
    ResultModel* model = _view->result_model();
    std::optional<ResultModel::Place> place = model->section_place(section);
    if (!place && model->filtering()) {
        // The search hides the section: it ends, so the chip keeps its word.
        _search->clear();
        place = model->section_place(section);
    }
    if (!place) {
        return;
    }
    if (section == core::ChipSection::loose || place->row) {
        model->set_open(place->card, true);
    }
    _view->go_to(place->row ? model->row_line(place->card, *place->row) : model->head_line(place->card));
    _view->setFocus(Qt::OtherFocusReason);
}

void ResultPanel::scroll_to_top() {
    _view->scrollToTop();
}

void ResultPanel::clear() {
    _clear_results();
    empty_layout(_chips);
    _tune->hide();
    _search->clear();
}

void ResultPanel::_clear_results() {
    _drop_zone = nullptr;
    empty_layout(_area_layout);
    _view->result_model()->clear();
    _tools->hide();
    _stack->setCurrentWidget(_area);
}

void ResultPanel::show_empty_state(const QString& chosen) {
    auto* zone = new QPushButton(
        chosen.isEmpty()
            ? QStringLiteral("🗂\n\nArrastra aquí una carpeta   ·   o haz clic para elegirla\n\n"
                             "Tramelo encontrará los documentos parecidos y los ordenará.\n"
                             "Todo ocurre en tu equipo — puedes desconectar el internet y funciona igual.")
            : QStringLiteral("📂\n\n%1\n\nPulsa «Buscar documentos parecidos» para empezar.\n"
                             "O arrastra aquí otra carpeta, o haz clic para elegirla.")
                  .arg(chosen));
    zone->setObjectName(QStringLiteral("dropZone"));
    zone->setAccessibleName(QStringLiteral("Elegir carpeta"));
    zone->setAccessibleDescription(
        QStringLiteral("Arrastra aquí una carpeta o pulsa para elegirla. Tramelo encontrará los documentos "
                       "parecidos y los ordenará, todo en tu equipo."));
    zone->setProperty("dragActive", false);
    zone->setCursor(Qt::PointingHandCursor);
    connect(zone, &QPushButton::clicked, this, &ResultPanel::choose_requested);
    _drop_zone = zone;
    _area_layout->addWidget(zone);
}

void ResultPanel::show_offer(const QString& text, const QString& action) {
    _clear_results();
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("offerCard"));
    card->setProperty("card", QStringLiteral("group"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(18, 16, 18, 16);
    layout->setSpacing(12);
    auto* label = new WrappedLabel(text);
    label->setObjectName(QStringLiteral("offerText"));
    layout->addWidget(label);
    auto* button = new QPushButton(action);
    button->setObjectName(QStringLiteral("offerBtn"));
    button->setCursor(Qt::PointingHandCursor);
    connect(button, &QPushButton::clicked, this, &ResultPanel::offer_accepted);
    add_left_aligned(layout, button);
    _area_layout->addWidget(card);
}

void ResultPanel::set_drop_highlight(bool active) {
    if (_drop_zone.isNull()) {
        return;
    }
    _drop_zone->setProperty("dragActive", active);
    // The sheet matches the property only when the widget is polished again.
    QStyle* style = _drop_zone->style();
    style->unpolish(_drop_zone.data());
    style->polish(_drop_zone.data());
}

}  // namespace tramelo::gui
