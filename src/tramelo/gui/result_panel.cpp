#include "tramelo/gui/result_panel.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSizePolicy>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>
#include <utility>

#include "tramelo/gui/result_view.hpp"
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

    _area = new QScrollArea;
    _area->setWidgetResizable(true);
    _area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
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
    show_empty_state();
}

void ResultPanel::show_summary(core::ResultSummary summary, bool regroupable) {
    _clear_results();
    empty_layout(_chips);
    for (const core::Chip& chip : summary.chips) {
        auto* label = new QLabel(QString::fromStdString(chip.text));
        label->setProperty("chip", chip_kind_name(chip.kind));
        // A chip keeps its whole text; on a narrow window the row is cut at its end instead.
        label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        _chips->addWidget(label);
        // Measured with the sheet's padding and weight, which apply only once the chip is polished.
        label->ensurePolished();
        label->setMinimumWidth(label->sizeHint().width());
    }
    _chips->addStretch(1);
    show_whole_chips(_chips, _chips->parentWidget()->width());
    _tune->setVisible(regroupable);
    _view->result_model()->show(std::move(summary));
    _stack->setCurrentWidget(_view);
}

void ResultPanel::scroll_to_top() {
    _view->scrollToTop();
}

void ResultPanel::clear() {
    _clear_results();
    empty_layout(_chips);
    _tune->hide();
}

void ResultPanel::_clear_results() {
    _drop_zone = nullptr;
    empty_layout(_area_layout);
    _view->result_model()->clear();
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
