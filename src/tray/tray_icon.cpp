// The tray icon and its menu.
#include "tray/tray_icon.h"

#include <QAction>
#include <QCursor>
#include <QEvent>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QVariant>

#ifdef VARNOLT_HAVE_DBUS
#include <QCoreApplication>
#include <QDBusConnection>
#endif

#include <exception>
#include <ostream>
#include <utility>

#include "tray/icon_image.h"
#include "tray/item_title.h"
#include "tray/tray_host.h"
#include "tray/wayland_activation.h"

namespace varnolt::tray {
namespace {

constexpr const char* TITLE = "Varnolt";
constexpr const char* TITLE_PREFIX = "Varnolt \u2014 ";

// Whether Qt's own D-Bus tray exports the menu: it puts it at /MenuBar on a bus connection
// of its own, named like the item's service ("org.kde.StatusNotifierItem-<pid>-<n>"). The
// XEmbed menu, and a platform theme's own tray (KDE's), show texts as QMenu does.
bool menu_exported_by_qt() {
#ifdef VARNOLT_HAVE_DBUS
    for (int n = 1; n <= 4; ++n) {
        const QString name =
            QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(QCoreApplication::applicationPid()).arg(n);
        if (QDBusConnection(name).objectRegisteredAt(QStringLiteral("/MenuBar")) != nullptr) {
            return true;
        }
    }
#endif
    return false;
}

// The access key that an exported "&" needs before it: a zero-width space, which no host
// draws (nor its underline).
constexpr char16_t INVISIBLE_KEY = u'\u200B';

// `text` as an entry's text that shows every "&" and "_" as written. QMenu reads "&" as the
// mark of a shortcut letter and "&&" as "&".
// WORKAROUND(Qt 6.4 to 6.8, QDBusMenuItem::convertMnemonic): Qt's dbusmenu export turns
// only the first "&" into dbusmenu's mark "_" and passes the rest, "&&" included, and every
// "_" as they are, while panels show "__" as "_" and hide a single "_". There each "_" goes
// doubled, and the first "&" gets an access key of its own before it: exported as "_&", the
// "&" itself would be the key, which GTK's hosts and GNOME show as "&" but dbusmenu-qt's
// (LXQt, KDE) turn into "&&&", a "&" and the letter after it underlined. Exported as
// "_<zero-width space>&", every host shows the "&" alone.
QString entry_text(const QString& text, bool exported_by_qt) {
    QString escaped = text;
    if (!exported_by_qt) {
        return escaped.replace(QLatin1Char('&'), QLatin1String("&&"));
    }
    escaped.replace(QLatin1Char('_'), QLatin1String("__"));
    if (const qsizetype first = escaped.indexOf(QLatin1Char('&')); first >= 0) {
        escaped.insert(first, QStringLiteral("&") + QChar(INVISIBLE_KEY));
    }
    return escaped;
}

}  // namespace

TrayIcon::TrayIcon(const QString& settings_label, Actions actions, std::ostream& err, QObject* parent)
    : QObject(parent), err_(err), menu_(std::make_unique<QMenu>()), title_(TITLE) {
    status_action_ = menu_->addAction(QString());
    status_action_->setEnabled(false);
    separator_ = menu_->addSeparator();
    settings_action_ = menu_->addAction(settings_label);
    connect_action(settings_action_, "Open settings", std::move(actions.open_settings));
    connect_action(menu_->addAction("Config help"), "Config help", std::move(actions.open_config_help));
    connect_action(menu_->addAction("Test sound"), "Test sound", std::move(actions.test_sound));
    connect_action(menu_->addAction("Quit"), "Quit", std::move(actions.quit));
    join_action_ = new QAction("Join meeting", menu_.get());
    connect_action(join_action_, "Join meeting", std::move(actions.join_meeting));
    stop_ringing_action_ = new QAction("Stop ringing", menu_.get());
    connect_action(stop_ringing_action_, "Stop ringing", std::move(actions.stop_ringing));
    join_listed_ = std::move(actions.join_listed);
    // Computed entries are read afresh each time the menu opens.
    connect(menu_.get(), &QMenu::aboutToShow, this, &TrayIcon::on_menu_about_to_show);
    connect(menu_.get(), &QMenu::aboutToHide, this, &TrayIcon::on_menu_about_to_hide);
    held_day_entries_due_.setSingleShot(true);
    connect(&held_day_entries_due_, &QTimer::timeout, this, &TrayIcon::apply_held_day_entries);
    // The exported menu's texts suit no QMenu shown on screen (a host's ContextMenu call).
    menu_->installEventFilter(this);
    no_tray_delay_.setSingleShot(true);
    no_tray_delay_.setInterval(NO_TRAY_NOTICE_DELAY_MS);
    connect(&no_tray_delay_, &QTimer::timeout, this, &TrayIcon::report_missing_tray_when_due);
}

TrayIcon::~TrayIcon() = default;

// A failing action must not reach Qt as an exception: report it and keep the tray running.
// A Wayland panel's token for the click serves this action only; what it left goes.
void TrayIcon::connect_action(QAction* action, const char* name, std::function<void()> handler) {
    connect(action, &QAction::triggered, this, [this, name, handler = std::move(handler)] {
        try {
            handler();
        } catch (const std::exception& failure) {
            err_ << "varnolt: " << name << " failed: " << failure.what() << '\n' << std::flush;
        }
        ClickActivationToken::drop();
    });
}

// A host may open the menu again without having said it closed (a missed "closed" event):
// each opening counts as a new one, whose entries may all change before it shows.
void TrayIcon::on_menu_about_to_show() {
    menu_open_ = false;
    if (held_day_entries_) {
        apply_held_day_entries();
    }
    emit menu_about_to_show();
    menu_open_ = true;
    day_entries_shown_.start();
}

void TrayIcon::on_menu_about_to_hide() {
    menu_open_ = false;
    if (held_day_entries_) {
        apply_held_day_entries();
    }
}

void TrayIcon::set_day_entries(std::vector<DayEntry> entries) {
    if (entries == day_entries_) {
        held_day_entries_.reset();
        held_day_entries_due_.stop();
        return;
    }
    if (menu_open_ && day_entries_shown_.isValid() &&
        day_entries_shown_.elapsed() < DAY_ENTRIES_OPEN_INTERVAL_MS) {
        held_day_entries_ = std::move(entries);
        if (!held_day_entries_due_.isActive()) {
            held_day_entries_due_.start(
                static_cast<int>(DAY_ENTRIES_OPEN_INTERVAL_MS - day_entries_shown_.elapsed()));
        }
        return;
    }
    held_day_entries_.reset();
    day_entries_ = std::move(entries);
    if (menu_open_) {
        day_entries_shown_.start();
    }
    apply_day_entries();
}

void TrayIcon::apply_held_day_entries() {
    held_day_entries_due_.stop();
    if (!held_day_entries_) {
        return;
    }
    day_entries_ = std::move(*held_day_entries_);
    held_day_entries_.reset();
    if (menu_open_) {
        day_entries_shown_.start();
    }
    apply_day_entries();
}

void TrayIcon::apply_day_entries() {
    while (day_actions_.size() > day_entries_.size()) {
        QAction* action = day_actions_.back();
        day_actions_.pop_back();
        menu_->removeAction(action);
        delete action;
    }
    for (std::size_t i = 0; i < day_entries_.size(); ++i) {
        const DayEntry& entry = day_entries_[i];
        const QString text = entry_text(entry.text, exported_by_qt_ && !menu_on_screen_);
        if (i == day_actions_.size()) {
            auto* action = new QAction(text, menu_.get());
            menu_->insertAction(separator_, action);
            // The entry's link is read when clicked: the entry may have been given another.
            connect_action(action, "Join listed meeting", [this, action] {
                const QVariant link = action->data();
                if (link.isValid() && join_listed_) {
                    join_listed_(link.toString().toStdString());
                }
            });
            day_actions_.push_back(action);
        }
        QAction* action = day_actions_[i];
        if (action->text() != text) {
            action->setText(text);
        }
        const QVariant link = entry.link ? QVariant(QString::fromStdString(*entry.link)) : QVariant();
        if (action->data() != link) {
            action->setData(link);
        }
        if (action->isEnabled() != entry.link.has_value()) {
            action->setEnabled(entry.link.has_value());
        }
    }
}

void TrayIcon::set_tool_tip_description(const QString& description) {
    if (description == description_) {
        return;
    }
    description_ = description;
    if (icon_) {
        set_item_tool_tip_description(description_);
    }
}

void TrayIcon::show() {
    if (icon_ || host_watcher_ != nullptr) {
        return;
    }
    // At login the program often starts before the panel: keep ringing and show the icon
    // as soon as a tray appears.
    host_watcher_ = new TrayHostWatcher(this);
    connect(host_watcher_, &TrayHostWatcher::host_appeared, this, [this] {
        // Still inside the watcher's own signal: the event loop deletes it afterwards.
        host_watcher_->deleteLater();
        host_watcher_ = nullptr;
        no_tray_delay_.stop();
        create_icon();
    });
    connect(host_watcher_, &TrayHostWatcher::host_absent, this, [this] {
        err_ << "varnolt: waiting for a system tray to appear; the schedule runs meanwhile\n" << std::flush;
        tray_known_absent_ = true;
        report_missing_tray_when_due();
    });
    no_tray_delay_.start();
    host_watcher_->start();
}

// Told when the delay is over and the display and the bus have said that no tray is there:
// a bus that does not answer could not carry the notification either.
void TrayIcon::report_missing_tray_when_due() {
    if (icon_ || missing_tray_reported_ || !tray_known_absent_ || no_tray_delay_.isActive()) {
        return;
    }
    missing_tray_reported_ = true;
    emit no_tray_shown();
}

void TrayIcon::create_icon() {
    icon_ = std::make_unique<QSystemTrayIcon>();
    icon_->setIcon(QIcon(QPixmap::fromImage(build_icon_image())));
    icon_->setContextMenu(menu_.get());
    // A plain click (StatusNotifierItem Activate, an XEmbed left click) runs the settings
    // entry; the menu stays on the right button.
    connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) {
            run_settings_entry();
        } else if (reason == QSystemTrayIcon::Context && !menu_->isVisible()) {
            // A host that draws no menu of its own (swaybar) calls the item's ContextMenu,
            // which Qt reports as this and nothing more. The item interface in front of Qt's
            // opens the menu at the host's position first; an XEmbed right click has opened
            // it already; this is for the rest.
            menu_->popup(QCursor::pos());
        }
    });
    apply_title();
    icon_->show();
    show_display_name_as_item_title(*icon_);
    set_item_tool_tip_description(description_);
    exported_by_qt_ = menu_exported_by_qt();
    apply_entry_texts();
    emit icon_shown();
}

bool TrayIcon::eventFilter(QObject* watched, QEvent* event) {
    if (watched == menu_.get() && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
        menu_on_screen_ = event->type() == QEvent::Show;
        apply_entry_texts();
    }
    return QObject::eventFilter(watched, event);
}

void TrayIcon::run_settings_entry() {
    settings_action_->trigger();
}

bool TrayIcon::show_message(const QString& summary, const QString& body) {
    if (!icon_ || !icon_->isVisible()) {
        return false;
    }
    icon_->showMessage(summary, body, icon_->icon());
    return true;
}

void TrayIcon::set_join_entry(bool shown) {
    // Taken out rather than hidden: a panel that draws the exported menu lists what is in it.
    const bool in_menu = menu_->actions().contains(join_action_);
    if (shown && !in_menu) {
        // The first of the actions, under the greyed lines of information and their separator.
        menu_->insertAction(settings_action_, join_action_);
    } else if (!shown && in_menu) {
        menu_->removeAction(join_action_);
    }
}

void TrayIcon::set_stop_ringing_entry(bool shown) {
    const bool in_menu = menu_->actions().contains(stop_ringing_action_);
    if (shown && !in_menu) {
        menu_->insertAction(settings_action_, stop_ringing_action_);
    } else if (!shown && in_menu) {
        menu_->removeAction(stop_ringing_action_);
    }
}

void TrayIcon::set_calendar_lines(const QStringList& lines) {
    calendar_lines_ = lines;
    apply_calendar_lines();
}

void TrayIcon::apply_entry_texts() {
    const QString status = entry_text(status_text_, exported_by_qt_ && !menu_on_screen_);
    if (status_action_->text() != status) {
        status_action_->setText(status);
    }
    apply_calendar_lines();
    apply_day_entries();
}

void TrayIcon::apply_calendar_lines() {
    const QStringList& lines = calendar_lines_;
    while (calendar_actions_.size() > static_cast<std::size_t>(lines.size())) {
        QAction* action = calendar_actions_.back();
        calendar_actions_.pop_back();
        menu_->removeAction(action);
        delete action;
    }
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString text = entry_text(lines[i], exported_by_qt_ && !menu_on_screen_);
        const auto index = static_cast<std::size_t>(i);
        if (index < calendar_actions_.size()) {
            if (calendar_actions_[index]->text() != text) {
                calendar_actions_[index]->setText(text);
            }
            continue;
        }
        const QList<QAction*> entries = menu_->actions();
        QAction* previous = calendar_actions_.empty() ? status_action_ : calendar_actions_.back();
        const int after = static_cast<int>(entries.indexOf(previous)) + 1;
        auto* action = new QAction(text, menu_.get());
        action->setEnabled(false);
        menu_->insertAction(after < entries.size() ? entries.at(after) : nullptr, action);
        calendar_actions_.push_back(action);
    }
}

void TrayIcon::hide() {
    if (icon_) {
        icon_->hide();
    }
}

void TrayIcon::set_status(const QString& status, const QString& settings_label, bool first_pass_done) {
    // A failure's message names keys ("meeting_link"): shown as written, as the lines below.
    status_text_ = status;
    apply_entry_texts();
    settings_action_->setText(settings_label);
    // Every pass sets the same title again until the trigger moves; the icon is told only of
    // a change, which spares the panel a D-Bus round of NewToolTip and a re-read each time.
    QString title = first_pass_done ? QString(TITLE_PREFIX) + status : QString(TITLE);
    if (title != title_) {
        title_ = std::move(title);
        apply_title();
    }
}

void TrayIcon::apply_title() {
    if (icon_) {
        icon_->setToolTip(title_);
    }
}

}  // namespace varnolt::tray
