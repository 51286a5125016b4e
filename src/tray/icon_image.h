// The tray picture, drawn in code at any size.
#pragma once

#include <QIcon>
#include <QImage>

namespace varnolt::tray {

// The tray picture, drawn on a 64x64 grid: a dark slate disc with an amber rim, an amber
// arc across its top, and an amber bar hanging from the arc into an amber ball. Other sizes
// (the desktop's icon theme) draw the same shapes scaled.
inline constexpr int ICON_SIZE = 64;
[[nodiscard]] QImage build_icon_image(int size = ICON_SIZE);
// The program's window icon, drawn at the sizes title bars and task bars ask for.
[[nodiscard]] QIcon build_app_icon();

}  // namespace varnolt::tray
