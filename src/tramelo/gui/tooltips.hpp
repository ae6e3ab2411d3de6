#pragma once
// Tooltips in lines of a comfortable length. Qt shows a plain tooltip on one line as wide as the screen
// allows; long explanations read badly that way, so every plain tooltip is shown broken into short lines.
#include <QObject>
#include <QString>

class QApplication;
class QEvent;

namespace tramelo::gui {

// The longest tooltip line, in characters: about ten words.
inline constexpr int TOOLTIP_LINE_CHARS = 60;

// `text` broken at spaces into lines of at most `max_chars` characters; a longer word keeps a line of its
// own and line breaks already there stay. Rich text, which Qt wraps itself, and text without a line too
// long come back unchanged.
QString wrap_tooltip(const QString& text, int max_chars = TOOLTIP_LINE_CHARS);

// Shows the tooltips of every widget, and of the items of every view, wrapped; watches the application it
// is a child of.
class TooltipWrapper : public QObject {
    Q_OBJECT

public:
    explicit TooltipWrapper(QObject* parent);

    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Wraps the tooltips of `app` from now on; installs at most once.
void wrap_tooltips(QApplication* app);

}  // namespace tramelo::gui
