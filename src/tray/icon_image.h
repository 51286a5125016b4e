// The tray picture, drawn in code at any size.
#pragma once

#include <QImage>

namespace varnolt::tray {

// The tray picture, drawn on a 64x64 grid: a dark slate disc with an amber rim, an amber
// arc across its top, and an amber bar hanging from the arc into an amber ball. Other sizes
// (the desktop's icon theme) draw the same shapes scaled.
inline constexpr int ICON_SIZE = 64;
[[nodiscard]] QImage build_icon_image(int size = ICON_SIZE);

}  // namespace varnolt::tray
