// Joining the meeting: the Join button on the ring's notification, a click on that
// notification, the menu's Join meeting entry and the join at the ring all open the
// meeting link here.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace varnolt::tray {

struct RingNotice;

// Lives on the main thread. Asks the notification server whether it shows actions (again
// whenever another server takes the name over), and hears its ActionInvoked signal.
class MeetingJoin final : public QObject {
    Q_OBJECT

public:
    // The link the menu's Join opens, checked; nothing when there is none to join.
    using LinkSource = std::function<std::optional<std::string>()>;
    // Hands the link to the desktop's opener as one argument; throws when it cannot start.
    using Opener = std::function<void(const std::string& link)>;
    // Shows a failure the user should see, as a notification of its own.
    using ShowFailure = std::function<void(const QString& summary, const std::string& message)>;
    // The server's id of the ring's notification on screen, 0 for none.
    using RingId = std::function<uint()>;
    using LogLine = std::function<void(const std::string& line)>;
    // Hears of each join, once the opener has been asked to open `link`: from the ring (its
    // notification, its window, the join at the ring) or from the menu.
    // The ring, the menu's Join, or a meeting of the day's list in the menu.
    enum class JoinedFrom { ring, menu, day_menu };
    using Joined = std::function<void(JoinedFrom from, const std::string& link)>;

    MeetingJoin(LinkSource link, Opener open, ShowFailure show_failure, RingId ring_id, LogLine log,
                QObject* parent = nullptr);

    // Who hears of each join; nobody until set.
    void set_on_joined(Joined on_joined) { on_joined_ = std::move(on_joined); }

    // Starts listening to the notification server; without a session bus, nothing.
    void start();
    // The link of the ring shown next: a calendar meeting's own, or the live link for the
    // fixed meeting; nothing when the ring's meetings have none.
    void set_ring_link(std::optional<std::string> link) { ring_link_ = std::move(link); }
    // Adds the way to join to a ring's notification while the ring has a link: the Join
    // button and the click on the notification where the server shows actions, else the
    // link at the end of the body, where it can be copied.
    void add_to_ring(RingNotice& notice);
    // Opens the menu's link (the menu's entry). A link that cannot be opened is shown in a
    // notification, so it can still be opened by hand.
    void join();
    // Opens the ring's link, as join() does.
    void join_ring();
    // Opens `link`, a meeting's own from the menu's list of the day's meetings, as join() does.
    void join_link(const std::string& link) { open_link(link, JoinedFrom::day_menu); }

    // Whether the server said it shows actions. False until it has answered.
    [[nodiscard]] bool server_shows_actions() const noexcept { return shows_actions_; }
    // Whether the server said it reads a body as markup. False until it has answered.
    [[nodiscard]] bool server_reads_markup() const noexcept { return reads_markup_; }

signals:
    // The server has answered GetCapabilities (after start() or a change of server).
    void capabilities_known();

private slots:
    // The protocol's ActionInvoked(id, key); QtDBus delivers a signal only to a slot.
    void on_action_invoked(uint id, const QString& key);
    // The protocol's ActivationToken(id, token), which a server on Wayland (Plasma) sends
    // just before the ActionInvoked it belongs to: the opener of the join takes it.
    void on_activation_token(uint id, const QString& token);

private:
    void ask_capabilities();
    void open_link(const std::optional<std::string>& link, JoinedFrom from);

    LinkSource link_;
    std::optional<std::string> ring_link_;
    Opener open_;
    ShowFailure show_failure_;
    RingId ring_id_;
    LogLine log_;
    Joined on_joined_;
    bool shows_actions_ = false;
    // Whether the server reads the body as markup, where a link's "&" must be escaped.
    bool reads_markup_ = false;
    // The notification a Join was taken from: a server that sends the action twice (a
    // button and the click on the body) opens the link once.
    uint joined_id_ = 0;
};

// The keys of the ring's actions: "join" for the button, "default" for a click on the
// notification itself.
inline constexpr const char* JOIN_ACTION = "join";
inline constexpr const char* DEFAULT_ACTION = "default";

}  // namespace varnolt::tray
