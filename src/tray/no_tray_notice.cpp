#include "tray/no_tray_notice.h"

#include <QStringList>

#include <array>
#include <utility>

namespace varnolt::tray {
namespace {

constexpr const char* WHAT_HAPPENS =
    "It rings as scheduled, but this desktop shows no system tray, so its icon cannot be seen. ";

// One row a desktop: its name in XDG_CURRENT_DESKTOP and how to give it a tray.
constexpr std::array<std::pair<const char*, const char*>, 5> ADVICE{{
    {"GNOME",
     "On GNOME, enable the AppIndicator extension: gnome-extensions enable "
     "ubuntu-appindicators@ubuntu.com, or turn it on in the Extensions app."},
    {"KDE", "On KDE Plasma, add the System Tray widget to a panel."},
    {"XFCE", "On Xfce, add the Status Tray Plugin to a panel (Panel Preferences, Items)."},
    {"LXQt", "On LXQt, add the Status Notifier widget to a panel (Configure Panel, Widgets)."},
    {"sway",
     "On sway, let the bar show a tray (tray_output * in the bar block of its configuration), "
     "or run a bar with a tray such as waybar."},
}};

constexpr const char* ANY_DESKTOP =
    "Start a panel that has a system tray (such as tint2, xfce4-panel, lxqt-panel or waybar); "
    "the icon shows in it at once.";

}  // namespace

QString no_tray_notice_summary() {
    return QStringLiteral("Varnolt is running");
}

QString no_tray_notice_body(const QString& current_desktop) {
    const QStringList names = current_desktop.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& name : names) {
        for (const auto& [desktop, advice] : ADVICE) {
            if (name.trimmed().compare(QLatin1String(desktop), Qt::CaseInsensitive) == 0) {
                return QString(WHAT_HAPPENS) + advice;
            }
        }
    }
    return QString(WHAT_HAPPENS) + ANY_DESKTOP;
}

}  // namespace varnolt::tray
