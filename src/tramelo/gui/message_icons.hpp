#pragma once
// The program's own message-box icons, drawn in the theme's colours instead of the toolkit's stock ones.
#include <QPixmap>

namespace tramelo::gui {

class Palette;

enum class MessageKind { question, information, warning, critical };

// The icon's side in logical pixels.
inline constexpr int MESSAGE_ICON_SIZE = 40;

// The icon of a `kind` message in `palette`'s colours: a blue disc with a question mark or an "i", an
// amber triangle with an exclamation mark, a red disc with a cross. Sharp on a screen of
// `device_pixel_ratio`: the pixmap has that many pixels per logical pixel.
QPixmap message_icon(MessageKind kind, const Palette& palette, qreal device_pixel_ratio,
                     int size = MESSAGE_ICON_SIZE);

}  // namespace tramelo::gui
