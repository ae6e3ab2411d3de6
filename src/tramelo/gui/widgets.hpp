#pragma once
// Small pieces the window's panels share, each built one way everywhere.
#include <QLabel>
#include <QString>

class QBoxLayout;
class QLayout;
class QPaintEvent;
class QResizeEvent;
class QPushButton;

namespace tramelo::gui {

// The small capitals that name a step ("PASO 1 · ELIGE UNA CARPETA").
QLabel* step_label(const QString& text);
// A secondary line in the muted colour.
QLabel* subtitle_label(const QString& text);
// A button on a row of its own, at the row's start, as the advanced options' actions stand.
void add_left_aligned(QBoxLayout* layout, QPushButton* button);
// Takes every item out of `layout`; widgets leave their parent at once and are deleted by the event loop.
void empty_layout(QLayout* layout);

// A label that wraps its text and asks its layout for every line the text takes at the label's present
// width: a window's minimum then never cuts a wrapped sentence's last line.
class WrappedLabel : public QLabel {
public:
    explicit WrappedLabel(const QString& text = {});
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

// A label shown whole or not at all: a line cut through ("100% e") would say something false, and a
// narrow window leaves it out instead.
class WholeLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace tramelo::gui
