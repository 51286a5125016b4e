// The tray icon and its menu: the status entry, the settings entry, Config help, Test sound
// and Quit, and the wait for a tray to show the icon in.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <QElapsedTimer>

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace varnolt::tray {

class TrayHostWatcher;

// Lives on the main thread. The menu exists from construction; the icon once a tray is there.
class TrayIcon final : public QObject {
    Q_OBJECT

public:
    // What the menu entries run. A failure they throw is reported on `err` and the tray
    // goes on.
    struct Actions {
        std::function<void()> open_settings;
        std::function<void()> open_config_help;
        std::function<void()> test_sound;
        std::function<void()> quit;
        // The Join meeting entry, in the menu only while a meeting link is set.
        std::function<void()> join_meeting = {};
        // The Stop ringing entry, in the menu only while a ring is played again and again.
        std::function<void()> stop_ringing = {};
        // A click on one of the day's meetings that has a link: opens that link.
        std::function<void(const std::string& link)> join_listed = {};
    };

    // One of the day's meetings in the menu: enabled, and joined by a click, when it has a link.
    struct DayEntry {
        QString text;
        std::optional<std::string> link;

        friend bool operator==(const DayEntry&, const DayEntry&) = default;
    };

    // Builds the menu. Needs the QApplication.
    TrayIcon(const QString& settings_label, Actions actions, std::ostream& err, QObject* parent = nullptr);
    ~TrayIcon() override;
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // Shows the icon as soon as a tray is there, which is mostly at once; when the first
    // answers find none, says so once on `err`.
    void show();
    // Hides the icon, when it is shown.
    void hide();
    // The first menu entry, the settings entry and the title. Before the first pass
    // (`first_pass_done` false) the title is the bare name.
    void set_status(const QString& status, const QString& settings_label, bool first_pass_done);
    // Runs the settings entry, as a plain click on the icon does.
    void run_settings_entry();
    // Shows a message beside the icon (a balloon, macOS's own notice); false while there is
    // no icon to show it at.
    bool show_message(const QString& summary, const QString& body);
    // Puts the Join meeting entry first among the actions, right before the settings entry,
    // or takes it out.
    void set_join_entry(bool shown);
    // Puts the Stop ringing entry first among the actions, or takes it out.
    void set_stop_ringing_entry(bool shown);
    // The lines under the status entry while calendars are set ("Next meeting: ...", a
    // calendar's failure), shown as disabled entries; none takes them all out. Plain text:
    // "&" and "_" show as written.
    void set_calendar_lines(const QStringList& lines);
    // The day's meetings, under the calendar lines; texts are plain, as those are. While the
    // menu is open they change at most once every DAY_ENTRIES_OPEN_INTERVAL_MS (a change
    // waits, and comes in full when the menu closes), so an entry never moves under the
    // pointer; the menu about to open always gets them afresh.
    void set_day_entries(std::vector<DayEntry> entries);
    // The second part of the StatusNotifierItem tool tip (the first is the title); shown only
    // where the icon is on D-Bus.
    void set_tool_tip_description(const QString& description);

    // How long after show() a missing tray is told to the user (no_tray_shown).
    static constexpr int NO_TRAY_NOTICE_DELAY_MS = 3000;
    // How often the day's meetings may change while the menu is open.
    static constexpr int DAY_ENTRIES_OPEN_INTERVAL_MS = 60'000;

signals:
    // The menu is about to open: its computed entries may be set afresh.
    void menu_about_to_show();
    // NO_TRAY_NOTICE_DELAY_MS after show() no tray is there to show the icon in. Once at most.
    void no_tray_shown();
    // A tray is there, and the icon shows in it.
    void icon_shown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void create_icon();
    // Gives the calendar lines their entries, with the texts escaped for the menu shown.
    void apply_calendar_lines();
    // The status entry's, the calendar lines' and the day's entries' texts, for the menu as it is shown now.
    void apply_entry_texts();
    void report_missing_tray_when_due();
    void connect_action(QAction* action, const char* name, std::function<void()> handler);
    // Gives the day's meetings their entries, before the separator under the lines.
    void apply_day_entries();
    void on_menu_about_to_show();
    void on_menu_about_to_hide();
    // A change held while the menu was open, now that it may show.
    void apply_held_day_entries();
    void apply_title();

    std::ostream& err_;
    std::unique_ptr<QMenu> menu_;
    // Declared after the menu, so it goes first: the icon holds the menu.
    std::unique_ptr<QSystemTrayIcon> icon_;
    QAction* status_action_ = nullptr;
    QAction* settings_action_ = nullptr;
    // Owned by the menu, in it only while shown.
    QAction* join_action_ = nullptr;
    // Owned by the menu, in it only while shown.
    QAction* stop_ringing_action_ = nullptr;
    // Owned by the menu, right after the status entry.
    std::vector<QAction*> calendar_actions_;
    QStringList calendar_lines_;
    // The separator under the status and the lines.
    QAction* separator_ = nullptr;
    // Owned by the menu, after the calendar lines.
    std::vector<QAction*> day_actions_;
    std::vector<DayEntry> day_entries_;
    std::optional<std::vector<DayEntry>> held_day_entries_;
    // Whether the menu is open (from aboutToShow to aboutToHide), and since when its day
    // entries last changed.
    bool menu_open_ = false;
    QElapsedTimer day_entries_shown_;
    QTimer held_day_entries_due_;
    std::function<void(const std::string&)> join_listed_;
    QString description_;
    QString status_text_;
    // Whether Qt's D-Bus tray exports the menu, and whether the QMenu itself is on screen.
    bool exported_by_qt_ = false;
    bool menu_on_screen_ = false;
    QString title_;
    // Under this object; gone (deleteLater) once it has reported.
    TrayHostWatcher* host_watcher_ = nullptr;
    QTimer no_tray_delay_;
    bool tray_known_absent_ = false;
    bool missing_tray_reported_ = false;
};

}  // namespace varnolt::tray
