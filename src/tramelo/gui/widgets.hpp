#pragma once
// Small pieces the window's panels share, each built one way everywhere.
#include <QString>

class QBoxLayout;
class QLabel;
class QLayout;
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

}  // namespace tramelo::gui
