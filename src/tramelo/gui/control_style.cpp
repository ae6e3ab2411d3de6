#include "tramelo/gui/control_style.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QColor>
#include <QFocusFrame>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QStyleOption>
#include <QWidget>
#include <string_view>

#include "tramelo/gui/owned_once.hpp"
#include "tramelo/gui/style.hpp"

namespace tramelo::gui {

namespace {

// The corner radius the sheet gives the filled buttons, so the ring runs parallel to their edge.
constexpr qreal FILLED_BUTTON_RADIUS = 9;
// Indicator corner radius, as a share of its side.
constexpr qreal BOX_RADIUS = 0.22;
// Border and mark stroke widths, as a share of the indicator's side: 2 px and a little more at 18 px.
constexpr qreal BORDER_SHARE = 1.0 / 9;
constexpr qreal MARK_SHARE = 0.13;

QColor color(std::string_view key) {
    return QColor(COLORS.q(key));
}

struct IndicatorColors {
    QColor border;
    QColor fill;
    QColor mark;  // invalid for an indicator that is off: it shows no mark
};

// An indicator that is on is filled with the accent colour, and a disabled one turns to muted colours: on,
// off and out of use are told apart at a glance.
IndicatorColors indicator_colors(const QStyleOption& option) {
    const bool on = (option.state & (QStyle::State_On | QStyle::State_NoChange)) != 0;
    const bool enabled = (option.state & QStyle::State_Enabled) != 0;
    const bool hovered = enabled && (option.state & QStyle::State_MouseOver) != 0;
    if (!enabled) {
        return on ? IndicatorColors{color("disabled"), color("disabled"), color("surface")}
                  : IndicatorColors{color("border"), color("surface_alt"), QColor()};
    }
    if (on) {
        const QColor fill = color(hovered ? "accent_hover" : "accent");
        return {fill, fill, color("on_accent")};
    }
    return {color(hovered ? "accent" : "control"), color("surface"), QColor()};
}

void prepare(QPainter* painter, const IndicatorColors& colors, qreal side) {
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(colors.border, side * BORDER_SHARE));
    painter->setBrush(colors.fill);
}

QPen mark_pen(const QColor& mark, qreal side) {
    return QPen(mark, side * MARK_SHARE, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void draw_check_box(const QStyleOption& option, QPainter* painter) {
    const IndicatorColors colors = indicator_colors(option);
    const QRectF outer(option.rect);
    const qreal side = qMin(outer.width(), outer.height());
    const QRectF box(outer.center() - QPointF(side, side) / 2, QSizeF(side, side));
    const qreal inset = side * BORDER_SHARE / 2;
    prepare(painter, colors, side);
    painter->drawRoundedRect(box.adjusted(inset, inset, -inset, -inset), side * BOX_RADIUS,
                             side * BOX_RADIUS);
    if (!colors.mark.isValid()) {
        return;
    }
    painter->setPen(mark_pen(colors.mark, side));
    painter->setBrush(Qt::NoBrush);
    const auto at = [&box, side](qreal x, qreal y) { return box.topLeft() + QPointF(x * side, y * side); };
    if (option.state & QStyle::State_NoChange) {
        painter->drawLine(at(0.28, 0.5), at(0.72, 0.5));
        return;
    }
    QPainterPath tick(at(0.26, 0.52));
    tick.lineTo(at(0.43, 0.69));
    tick.lineTo(at(0.75, 0.33));
    painter->drawPath(tick);
}

void draw_radio(const QStyleOption& option, QPainter* painter) {
    const IndicatorColors colors = indicator_colors(option);
    const QRectF outer(option.rect);
    const qreal side = qMin(outer.width(), outer.height());
    const qreal inset = side * BORDER_SHARE / 2;
    const qreal radius = side / 2 - inset;
    prepare(painter, colors, side);
    painter->drawEllipse(outer.center(), radius, radius);
    if (!colors.mark.isValid()) {
        return;
    }
    painter->setPen(Qt::NoPen);
    painter->setBrush(colors.mark);
    painter->drawEllipse(outer.center(), side * 0.2, side * 0.2);
}

}  // namespace

void ControlStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                 const QWidget* widget) const {
    // Buttons, check boxes and radio buttons show their focus by the sheet's ring or the frame outside;
    // the toolkit's dotted rectangle inside them would only add noise.
    if (element == PE_FrameFocusRect && qobject_cast<const QAbstractButton*>(widget) != nullptr) {
        return;
    }
    if (option == nullptr || painter == nullptr ||
        (element != PE_IndicatorCheckBox && element != PE_IndicatorRadioButton)) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    painter->save();
    if (element == PE_IndicatorCheckBox) {
        draw_check_box(*option, painter);
    } else {
        draw_radio(*option, painter);
    }
    painter->restore();
}

void ControlStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const {
    if (element != CE_FocusFrame || option == nullptr || painter == nullptr) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    // The frame spans the button and the gap and ring around it; the ring is its outermost band.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(color("focus"), RING_WIDTH));
    painter->setBrush(Qt::NoBrush);
    const qreal half = RING_WIDTH / 2.0;
    const qreal radius = FILLED_BUTTON_RADIUS + RING_GAP + half;
    painter->drawRoundedRect(QRectF(option->rect).adjusted(half, half, -half, -half), radius, radius);
    painter->restore();
}

int ControlStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    if (metric == PM_FocusFrameHMargin || metric == PM_FocusFrameVMargin) {
        return RING_WIDTH + RING_GAP;
    }
    return QProxyStyle::pixelMetric(metric, option, widget);
}

bool ringed_outside(const QWidget* widget) {
    if (widget == nullptr) {
        return false;
    }
    const QString name = widget->objectName();
    return name == QLatin1String("analyzeBtn") || name == QLatin1String("organizeBtn");
}

FocusRing::FocusRing(QObject* parent) : QObject(parent) {
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { follow(now); });
}

QFocusFrame* FocusRing::frame() const {
    return frame_ != nullptr && frame_->widget() != nullptr ? frame_.data() : nullptr;
}

void FocusRing::follow(QWidget* now) {
    if (!ringed_outside(now)) {
        if (frame_ != nullptr) {
            frame_->setWidget(nullptr);
        }
        return;
    }
    // The frame moves in beside the button it surrounds; it goes with that parent, and a new one is made.
    if (frame_ == nullptr) {
        frame_ = new QFocusFrame(now);
    }
    frame_->setWidget(now);
}

void install_control_style(QApplication* app) {
    if (app == nullptr) {
        return;
    }
    // The application owns its style, and its style sheet's wrapper owns the style it wraps.
    if (app->findChild<ControlStyle*>() == nullptr) {
        QApplication::setStyle(new ControlStyle);
    }
    owned_once<FocusRing>(app);
}

}  // namespace tramelo::gui
