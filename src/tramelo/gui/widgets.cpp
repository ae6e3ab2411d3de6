/*
 * Builds the labels and rows the panels share, and fits two kinds of label to their width. Each
 * label factory gives the label a fixed object name to find or style it by. WrappedLabel raises
 * its minimum height to what its wrapped lines take at the present width, and asks its layout
 * again whenever that width changes. WholeLabel skips painting while it is narrower than its own
 * size hint.
 */
#include "tramelo/gui/widgets.hpp"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QPushButton>
#include <QResizeEvent>
#include <QWidget>
#include <algorithm>

namespace tramelo::gui {

QLabel* step_label(const QString& text) {
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("stepLabel"));
    return label;
}

QLabel* subtitle_label(const QString& text) {
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("subtitle"));
    return label;
}

void add_left_aligned(QBoxLayout* layout, QPushButton* button) {
    auto* row = new QHBoxLayout;
    row->addWidget(button);
    row->addStretch(1);
    layout->addLayout(row);
}

// Always takes index 0 until nothing remains. Each widget leaves its parent now, and its deletion
// waits for the event loop.
void empty_layout(QLayout* layout) {
    while (layout->count() > 0) {
        QLayoutItem* item = layout->takeAt(0);
        if (QWidget* widget = item->widget()) {
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
}

WrappedLabel::WrappedLabel(const QString& text) : QLabel(text) {
    setWordWrap(true);
}

QSize WrappedLabel::minimumSizeHint() const {
    QSize least = QLabel::minimumSizeHint();
    if (width() > 0) {
        least.setHeight(std::max(least.height(), heightForWidth(width())));
    }
    return least;
}

void WrappedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    // A new width can take another number of lines.
    if (event->oldSize().width() != width()) {
        updateGeometry();
    }
}

void WholeLabel::paintEvent(QPaintEvent* event) {
    if (width() >= sizeHint().width()) {
        QLabel::paintEvent(event);
    }
}

}  // namespace tramelo::gui
