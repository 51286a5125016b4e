// Windows of fixed size on Wayland: what Qt 6.4 leaves out that GNOME needs to show a message
// box as a dialog of its window, and a window as one that does not maximize.
#pragma once

class QMessageBox;
class QWidget;

namespace varnolt::tray {

// True when Qt runs on its Wayland platform.
[[nodiscard]] bool on_wayland();

// Before `box` is shown: on Wayland, widens it so that Qt's own title bar, which centres the
// title across the box and clips it at its buttons, shows the whole title. Elsewhere nothing.
void fit_title_bar(QMessageBox& box);

// Takes back any maximizing of `window`, a window of fixed size. Qt 6.4 draws its own title
// bar on Wayland when the compositor draws none (GNOME), with a maximize button whatever the
// window's flags say, and GNOME maximizes on request even a window that cannot grow: it only
// moved to the corner.
void keep_unmaximized(QWidget& window);

// Once `dialog` is shown (and before its first frame): tells the compositor that its window is
// a modal dialog of its parent. GNOME's mutter then centres it over the parent, as it does for
// GTK's dialogs; given only xdg_toplevel.set_parent, which is all Qt 6.4 sends, it places the
// box as an ordinary window, in the first free spot (under the parent). Does nothing on other
// platforms and on compositors without gtk_shell1.
void mark_modal_dialog(QWidget& dialog);

}  // namespace varnolt::tray
