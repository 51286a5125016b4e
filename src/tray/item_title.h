// The StatusNotifierItem's Title: the program's display name, not its identifier.
#pragma once

class QString;
class QSystemTrayIcon;

namespace varnolt::tray {

// Qt's D-Bus tray item reports the application name ("varnolt") both as its Id and as its
// Title, which panels that list items by title show. Once `icon` is shown over D-Bus, this
// puts an item interface in front of Qt's that answers Title with the application display
// name ("Varnolt"), the image and the tool tip from `icon`, the rest from Qt's interface,
// and hands the methods and signals through to Qt's. It also keeps the xdg-activation token a
// Wayland panel provides for the click that follows (ClickActivationToken). Does
// nothing where the icon is not on D-Bus (XEmbed, macOS) or where Qt's item cannot be found.
void show_display_name_as_item_title(const QSystemTrayIcon& icon);

// Sets the description of the item's ToolTip (icon name, pixmaps, title, description) that
// the interface in front of Qt's answers, and tells hosts with NewToolTip when it changed.
// Does nothing before show_display_name_as_item_title() has put that interface there.
void set_item_tool_tip_description(const QString& description);

}  // namespace varnolt::tray
