/*
 * Draws the message icons into a pixmap sized for the screen's device pixel ratio. The painter is
 * scaled so the icon is a unit square. A warning gets a rounded triangle; every other kind gets a
 * disc. The shape's colour comes from `shape_key`, and the glyph is drawn over it by `draw_glyph`
 * in the palette's "on_accent" colour.
 */
#include "tramelo/gui/message_icons.hpp"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <cmath>

#include "tramelo/gui/style.hpp"

namespace tramelo::gui {

namespace {

// The glyphs' stroke width as a share of the icon's side.
constexpr qreal STROKE = 0.11;

// Only warning and critical get their own palette keys; question and information fall through to
// "accent".
const char* shape_key(MessageKind kind) {
    switch (kind) {
        case MessageKind::warning:
            return "warn";
        case MessageKind::critical:
            return "danger";
        case MessageKind::question:
        case MessageKind::information:
            break;
    }
    return "accent";
}

// The round dot of an "i", a question mark or an exclamation mark, centred at height `y`.
void draw_dot(QPainter& p, const QColor& ink, qreal y) {
    // The radius is 0.11 × 0.68 ≈ 0.075 of the side, about 3 logical pixels at the default 40.
    const qreal radius = STROKE * 0.68;
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawEllipse(QPointF(0.5, y), radius, radius);
}

// Draws in a unit square: every coordinate below is a share of the icon's side.
void draw_glyph(QPainter& p, MessageKind kind, const QColor& ink) {
    // Widths are in unit-square coordinates, so 0.11 becomes about 4.4 logical pixels at size 40.
    p.setPen(QPen(ink, STROKE, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    switch (kind) {
        case MessageKind::information:
            p.drawLine(QPointF(0.5, 0.46), QPointF(0.5, 0.73));
            draw_dot(p, ink, 0.29);
            return;
        case MessageKind::question: {
            QPainterPath hook;
            const QRectF bow(0.37, 0.22, 0.26, 0.24);
            // The arc starts at 160° and sweeps 225° clockwise around the bow's centre (0.5,
            // 0.34), then a stem runs down to 0.58.
            hook.arcMoveTo(bow, 160);
            hook.arcTo(bow, 160, -225);
            hook.lineTo(0.5, 0.58);
            p.drawPath(hook);
            draw_dot(p, ink, 0.74);
            return;
        }
        case MessageKind::warning:
            p.drawLine(QPointF(0.5, 0.4), QPointF(0.5, 0.62));
            draw_dot(p, ink, 0.76);
            return;
        case MessageKind::critical:
            p.drawLine(QPointF(0.36, 0.36), QPointF(0.64, 0.64));
            p.drawLine(QPointF(0.64, 0.36), QPointF(0.36, 0.64));
            return;
    }
}

}  // namespace

QPixmap message_icon(MessageKind kind, const Palette& palette, qreal device_pixel_ratio, int size) {
    // A zero or negative ratio falls back to 1.
    const qreal ratio = device_pixel_ratio > 0 ? device_pixel_ratio : 1.0;
    // Rounding up covers fractional ratios, e.g. 40 × 1.33 = 53.2 gives 54 pixels.
    const int pixels = static_cast<int>(std::ceil(size * ratio));
    QPixmap icon(pixels, pixels);
    icon.setDevicePixelRatio(ratio);
    icon.fill(Qt::transparent);

    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing);
    // The scale uses the logical size, because `setDevicePixelRatio` already maps logical units to
    // device pixels.
    p.scale(size, size);
    const QColor shape(palette.q(shape_key(kind)));
    if (kind == MessageKind::warning) {
        // Rounded corners come from a wide round-joined outline in the fill colour.
        const qreal round = 0.1;
        // Each vertex is inset by half the pen width, so the outline's outer edge reaches the
        // nominal bounds: the apex at 0.13 strokes up to 0.08.
        const QPolygonF triangle({QPointF(0.5, 0.08 + round / 2), QPointF(0.96 - round / 2, 0.9 - round / 2),
                                  QPointF(0.04 + round / 2, 0.9 - round / 2)});
        p.setPen(QPen(shape, round, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(shape);
        p.drawPolygon(triangle);
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(shape);
        // A 0.03 margin keeps the antialiased edge inside the pixmap.
        p.drawEllipse(QRectF(0.03, 0.03, 0.94, 0.94));
    }
    draw_glyph(p, kind, QColor(palette.q("on_accent")));
    return icon;
}

}  // namespace tramelo::gui
