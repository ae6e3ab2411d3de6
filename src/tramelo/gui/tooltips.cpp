#include "tramelo/gui/tooltips.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QModelIndex>
#include <QRect>
#include <QStringList>
#include <QTextDocument>
#include <QToolTip>
#include <QWidget>

#include "tramelo/gui/owned_once.hpp"

namespace tramelo::gui {

namespace {

// The tooltip Qt would show for a help event at `pos` of `widget`, and the area it belongs to: the widget's
// own, or the item's when `widget` is the viewport of a view (an empty area means the whole widget).
struct Tip {
    QString text;
    QRect area;
};

Tip tip_at(QWidget* widget, const QPoint& pos) {
    auto* view = qobject_cast<QAbstractItemView*>(widget->parentWidget());
    if (view != nullptr && view->viewport() == widget) {
        const QModelIndex index = view->indexAt(pos);
        return {index.data(Qt::ToolTipRole).toString(), view->visualRect(index)};
    }
    return {widget->toolTip(), QRect()};
}

}  // namespace

QString wrap_tooltip(const QString& text, int max_chars) {
    if (Qt::mightBeRichText(text)) {
        return text;
    }
    const QStringList paragraphs = text.split(QLatin1Char('\n'));
    bool too_long = false;
    for (const QString& paragraph : paragraphs) {
        too_long = too_long || paragraph.size() > max_chars;
    }
    if (!too_long) {
        return text;
    }
    QStringList lines;
    for (const QString& paragraph : paragraphs) {
        QString line;
        for (const QString& word : paragraph.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (!line.isEmpty() && line.size() + 1 + word.size() > max_chars) {
                lines << line;
                line.clear();
            }
            if (!line.isEmpty()) {
                line += QLatin1Char(' ');
            }
            line += word;
        }
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

TooltipWrapper::TooltipWrapper(QObject* parent) : QObject(parent) {
    if (parent != nullptr) {
        parent->installEventFilter(this);
    }
}

bool TooltipWrapper::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ToolTip || !watched->isWidgetType()) {
        return false;
    }
    auto* widget = static_cast<QWidget*>(watched);
    const auto* help = static_cast<QHelpEvent*>(event);
    const Tip tip = tip_at(widget, help->pos());
    const QString wrapped = wrap_tooltip(tip.text);
    if (wrapped == tip.text) {
        return false;  // nothing to wrap: Qt shows it as usual
    }
    QToolTip::showText(help->globalPos(), wrapped, widget, tip.area, widget->toolTipDuration());
    return true;
}

void wrap_tooltips(QApplication* app) {
    if (app != nullptr) {
        owned_once<TooltipWrapper>(app);
    }
}

}  // namespace tramelo::gui
