// The focus that a click on the tray item brings on Wayland: the xdg-activation token the
// panel hands over with the click, and a window's activation with it.
#pragma once

#include <cstddef>
#include <string>

class QWidget;

namespace varnolt::tray {

// The token a Wayland panel hands over (the item's ProvideXdgActivationToken) just before the
// click it belongs to: Activate, or a click on a menu entry. What the click opens takes it
// (the settings window, an opener in its environment); the rest is dropped once the click has
// been answered, so that a token serves one click and no later window. Main thread only.
class ClickActivationToken final {
public:
    ClickActivationToken() = delete;

    // Keeps `token` for the click that follows, in place of any earlier one. A token longer
    // than any compositor issues (MAX_LENGTH) is dropped instead: the request that carries it
    // would not fit into a Wayland message, and its failure would end Qt's connection.
    static void keep(std::string token);
    // The kept token, or an empty one; none is kept afterwards.
    [[nodiscard]] static std::string take();
    static void drop();

    static constexpr std::size_t MAX_LENGTH = 1024;
};

// Asks the compositor, over xdg_activation_v1 on Qt's own Wayland connection, to activate
// `window` (raise it and give it the focus) with `token` from the click that opened or raised
// it. A window shown just now is activated once its first frame is on the screen (compositors
// such as sway ignore a surface that is not mapped yet), one on the screen at once; a second
// token before then takes the first one's place. Does nothing with an empty token, off
// Wayland, and with a compositor that has no xdg_activation_v1.
void activate_with_token(QWidget& window, const std::string& token);

}  // namespace varnolt::tray
