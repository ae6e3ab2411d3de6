#pragma once
// What the style sheet cannot draw: the tick of a check box, the dot of a radio button and the focus ring
// outside a filled button, all in the live palette's colours.
#include <QObject>
#include <QPointer>
#include <QProxyStyle>

class QApplication;
class QFocusFrame;
class QWidget;

namespace tramelo::gui {

// Under the application's style sheet, which hands it the indicators because the sheet gives them a size
// only, and the focus frame, which the sheet does not style.
class ControlStyle : public QProxyStyle {
    Q_OBJECT

public:
    // Width of the focus ring outside a filled button, and the gap between the two.
    static constexpr int RING_WIDTH = 2;
    static constexpr int RING_GAP = 2;

    ControlStyle() = default;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override;
};

// True for the buttons filled with a strong colour: a ring on their own edge could not stand out from both
// their fill and what they sit on, so theirs is drawn outside them, past a gap.
bool ringed_outside(const QWidget* widget);

// Keeps one focus frame around the focused filled button, and none when another control has the focus.
class FocusRing : public QObject {
    Q_OBJECT

public:
    explicit FocusRing(QObject* parent);

    // The frame while it surrounds a button; null otherwise.
    QFocusFrame* frame() const;

private:
    void follow(QWidget* now);

    QPointer<QFocusFrame> frame_;
};

// Puts ControlStyle under `app`'s style sheet and starts the focus ring; does both at most once.
void install_control_style(QApplication* app);

}  // namespace tramelo::gui
