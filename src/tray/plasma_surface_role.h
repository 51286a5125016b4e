// KDE's own placement hint for a window on its Wayland compositor, kwin.
#pragma once

class QWidget;

namespace varnolt::tray {

// Once `window` is shown (and before its first frame): on kwin, gives its surface the role of
// a critical notification that takes the focus (org_kde_plasma_shell), which kwin keeps above
// every ordinary and full-screen window, active or not; Wayland itself has no "above" for an
// ordinary window, and a new window of another program would cover it. Nothing on other
// platforms and on compositors without the protocol.
void keep_above_on_kwin(QWidget& window);

}  // namespace varnolt::tray
