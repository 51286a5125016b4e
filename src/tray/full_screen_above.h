// Shows a window full-screen and above the other windows, in the order every X11 window
// manager keeps both.
#pragma once

class QWidget;

namespace varnolt::tray {

// Shows `window`, whose flags hold Qt::WindowStaysOnTopHint, full-screen. On X11 it is mapped
// above the others first and asked for full-screen only once mapped: xfwm4 takes one of the
// two states from a window's property at the map (full-screen, when Qt writes both), and
// keeps the window above the others only if it was above before it went full-screen; a
// full-screen window that is not drops among the ordinary ones when it loses the focus.
// Elsewhere it is shown full-screen at once.
void show_full_screen_above(QWidget& window);

}  // namespace varnolt::tray
