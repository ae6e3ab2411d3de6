#include "tramelo/gui/widgets.hpp"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QPushButton>
#include <QWidget>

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

}  // namespace tramelo::gui
