#include "core/calendar/desktop_calendars.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "core/calendar/eds_library.h"
#include "core/error.h"

namespace varnolt {
namespace {

namespace chr = std::chrono;

// How long a read that may wait (the self-test's, the tray's first) waits for EDS's first
// listing of its calendars before it says EDS does not answer.
constexpr chr::seconds FIRST_LISTING_WAIT{8};
// Changes that come together (a sync writes many events) are read once, after this pause.
constexpr unsigned int CHANGE_PAUSE_MS = 300;
// How long the source's end waits for its thread; a thread stuck in a call to a hung EDS ends
// on its own when the call gives up.
constexpr chr::milliseconds THREAD_END_WAIT{300};
// After EDS did not answer, a read this long after the last try tries again.
constexpr chr::seconds RETRY_PAUSE{60};
// A good read is expanded this far beyond the window, so that it serves until the next change.
constexpr chr::hours REUSE_SPAN{24};

constexpr const char* NOT_ANSWERING = "Evolution Data Server does not answer";

// One calendar as the EDS thread last read it.
struct DesktopCalendar {
    std::string name;
    // Its events and the time zones they use, as one iCalendar text.
    std::string text;
    // The account's own address (the backend's "cal-email-address"), empty for local ones.
    std::string owner_address;
    std::optional<std::string> failure;
    // Grows with each read, so a reader knows when to expand the text again.
    std::uint64_t generation = 0;
};

// What the source and its EDS thread share; the thread holds it too, so a thread that
// outlives the source finds it still there.
struct Shared {
    std::mutex mutex;
    std::condition_variable listed_cv;
    // Whether the first listing ended (or failed).
    bool listed = false;
    std::optional<std::string> failure;
    std::map<std::string, DesktopCalendar> calendars;
    std::uint64_t next_generation = 1;
    bool stopping = false;
    bool thread_ended = false;
    // The thread's context, loop and cancellable while it runs.
    void* context = nullptr;
    void* loop = nullptr;
    void* cancellable = nullptr;

    std::mutex changed_mutex;
    std::function<void()> changed;

    // Called without any lock held, so the callback may take the book's.
    void tell_changed() {
        std::function<void()> call;
        {
            const std::lock_guard lock(changed_mutex);
            call = changed;
        }
        if (call) {
            call();
        }
    }
};

std::string message_of(const EdsLibrary& eds, eds::GError* error) {
    std::string message = error != nullptr && error->message != nullptr ? error->message : "";
    if (error != nullptr) {
        eds.error_free(error);
    }
    return message;
}

// The TZIDs an iCalendar text names, each once.
std::set<std::string> zones_named(std::string_view text) {
    std::set<std::string> zones;
    constexpr std::string_view KEY = "TZID=";
    for (std::size_t at = text.find(KEY); at != std::string_view::npos; at = text.find(KEY, at + 1)) {
        std::size_t begin = at + KEY.size();
        std::size_t end = 0;
        if (begin < text.size() && text[begin] == '"') {
            ++begin;
            end = text.find('"', begin);
        } else {
            end = text.find_first_of(";:\r\n", begin);
        }
        if (end == std::string_view::npos) {
            break;
        }
        zones.emplace(text.substr(begin, end - begin));
    }
    return zones;
}

// The EDS side: runs on its own thread, with its own GLib main context pushed as the
// thread's default, so EDS's signals are delivered there and nowhere else.
class EdsThread {
public:
    EdsThread(const EdsLibrary& eds, std::shared_ptr<Shared> shared)
        : eds_(eds), shared_(std::move(shared)) {}
    EdsThread(const EdsThread&) = delete;
    EdsThread& operator=(const EdsThread&) = delete;

    ~EdsThread() {
        for (auto& [uid, open] : open_) {
            close(*open);
        }
        for (const unsigned long handler : registry_handlers_) {
            eds_.signal_handler_disconnect(registry_, handler);
        }
        if (rescan_pending_ != nullptr) {
            eds_.source_destroy(rescan_pending_);
        }
        if (registry_ != nullptr) {
            eds_.object_unref(registry_);
        }
    }

    // Connects to the registry and opens the calendars; false when EDS does not answer.
    bool start(void* cancellable) {
        cancellable_ = cancellable;
        eds::GError* error = nullptr;
        registry_ = eds_.registry_new_sync(cancellable_, &error);
        if (registry_ == nullptr) {
            const bool unknown = error != nullptr && error->domain == eds_.dbus_error_quark() &&
                                 (error->code == eds::G_DBUS_ERROR_SERVICE_UNKNOWN ||
                                  error->code == eds::G_DBUS_ERROR_SPAWN_EXEC_FAILED ||
                                  error->code == eds::G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND);
            (void)message_of(eds_, error);
            fail(unknown ? "Evolution Data Server is not installed" : NOT_ANSWERING);
            return false;
        }
        for (const char* signal :
             {"source-added", "source-removed", "source-changed", "source-enabled", "source-disabled"}) {
            registry_handlers_.push_back(eds_.signal_connect_data(
                registry_, signal, reinterpret_cast<void (*)()>(&EdsThread::on_registry_change), this,
                nullptr, 0));
        }
        rescan();
        return true;
    }

private:
    struct Open {
        EdsThread* owner = nullptr;
        std::string uid;
        void* client = nullptr;
        void* view = nullptr;
        std::vector<unsigned long> handlers;
        void* reread_pending = nullptr;
    };

    void fail(const std::string& failure) {
        {
            const std::lock_guard lock(shared_->mutex);
            shared_->failure = failure;
            shared_->listed = true;
        }
        shared_->listed_cv.notify_all();
        shared_->tell_changed();
    }

    // A GObject signal handler's shape: the instance, the signal's argument, our data.
    static void on_registry_change(void* /*registry*/, void* /*source*/, void* data) {
        static_cast<EdsThread*>(data)->schedule_rescan();
    }
    static void on_objects_change(void* /*view*/, void* /*objects*/, void* data) {
        Open& open = *static_cast<Open*>(data);
        open.owner->schedule_reread(open);
    }

    void schedule_rescan() {
        if (rescan_pending_ != nullptr) {
            return;
        }
        rescan_pending_ = eds_.timeout_source_new(CHANGE_PAUSE_MS);
        eds_.source_set_callback(
            rescan_pending_,
            [](void* data) -> eds::gboolean {
                auto* self = static_cast<EdsThread*>(data);
                self->rescan_pending_ = nullptr;
                self->rescan();
                return 0;
            },
            this, nullptr);
        (void)eds_.source_attach(rescan_pending_, eds_context());
        // The context holds it until it has run or is destroyed.
        eds_.source_unref(rescan_pending_);
    }

    void schedule_reread(Open& open) {
        if (open.reread_pending != nullptr) {
            return;
        }
        open.reread_pending = eds_.timeout_source_new(CHANGE_PAUSE_MS);
        eds_.source_set_callback(
            open.reread_pending,
            [](void* data) -> eds::gboolean {
                Open& pending = *static_cast<Open*>(data);
                pending.reread_pending = nullptr;
                pending.owner->read_events(pending);
                pending.owner->shared_->tell_changed();
                return 0;
            },
            &open, nullptr);
        (void)eds_.source_attach(open.reread_pending, eds_context());
        eds_.source_unref(open.reread_pending);
    }

    void* eds_context() {
        const std::lock_guard lock(shared_->mutex);
        return shared_->context;
    }

    // "Work (Google)": the calendar's display name, and its account's where it has one.
    std::string name_of(void* source) {
        const char* own = eds_.source_get_display_name(source);
        std::string name = own != nullptr && *own != '\0' ? own : "unnamed";
        const char* parent_uid = eds_.source_get_parent(source);
        if (parent_uid != nullptr && *parent_uid != '\0') {
            if (void* parent = eds_.registry_ref_source(registry_, parent_uid)) {
                const char* account = eds_.source_get_display_name(parent);
                if (account != nullptr && *account != '\0') {
                    name += std::string(" (") + account + ")";
                }
                eds_.object_unref(parent);
            }
        }
        return name;
    }

    // Lists EDS's calendars, opens those newly enabled and selected and closes the rest.
    void rescan() {
        std::map<std::string, std::string> wanted;
        eds::GList* sources = eds_.registry_list_sources(registry_, "Calendar");
        for (eds::GList* item = sources; item != nullptr; item = item->next) {
            void* source = item->data;
            void* extension = eds_.source_get_extension(source, "Calendar");
            if (eds_.registry_check_enabled(registry_, source) != 0 && extension != nullptr &&
                eds_.source_selectable_get_selected(extension) != 0) {
                wanted.emplace(eds_.source_get_uid(source), name_of(source));
            }
        }
        for (auto it = open_.begin(); it != open_.end();) {
            if (wanted.contains(it->first)) {
                ++it;
                continue;
            }
            close(*it->second);
            const std::lock_guard lock(shared_->mutex);
            shared_->calendars.erase(it->first);
            it = open_.erase(it);
        }
        for (eds::GList* item = sources; item != nullptr; item = item->next) {
            void* source = item->data;
            const auto name = wanted.find(eds_.source_get_uid(source));
            if (name == wanted.end()) {
                continue;
            }
            {
                const std::lock_guard lock(shared_->mutex);
                shared_->calendars[name->first].name = name->second;
            }
            if (!open_.contains(name->first)) {
                auto open = std::make_unique<Open>();
                open->owner = this;
                open->uid = name->first;
                Open& opened = *open;
                open_.emplace(name->first, std::move(open));
                open_calendar(source, opened);
            }
        }
        eds_.list_free_full(sources, eds_.object_unref);
        {
            const std::lock_guard lock(shared_->mutex);
            shared_->listed = true;
        }
        shared_->listed_cv.notify_all();
        shared_->tell_changed();
    }

    void open_calendar(void* source, Open& open) {
        eds::GError* error = nullptr;
        // (guint32)-1: what the calendar has at hand now, without waiting for its server.
        open.client = eds_.cal_client_connect_sync(source, eds::E_CAL_CLIENT_SOURCE_TYPE_EVENTS,
                                                   static_cast<std::uint32_t>(-1), cancellable_, &error);
        if (open.client == nullptr) {
            (void)message_of(eds_, error);
            set_failure(open, "Evolution Data Server cannot open it");
            return;
        }
        char* address = nullptr;
        if (eds_.client_get_backend_property_sync(open.client, "cal-email-address", &address, cancellable_,
                                                  &error) != 0) {
            const std::lock_guard lock(shared_->mutex);
            shared_->calendars[open.uid].owner_address = address != nullptr ? address : "";
        } else {
            (void)message_of(eds_, error);
            error = nullptr;
        }
        eds_.free(address);
        if (eds_.cal_client_get_view_sync(open.client, "#t", &open.view, cancellable_, &error) != 0) {
            // Only what changes from now on; the events at hand are read below.
            eds_.cal_client_view_set_flags(open.view, eds::E_CAL_CLIENT_VIEW_FLAGS_NONE, nullptr);
            for (const char* signal : {"objects-added", "objects-modified", "objects-removed"}) {
                open.handlers.push_back(eds_.signal_connect_data(
                    open.view, signal, reinterpret_cast<void (*)()>(&EdsThread::on_objects_change), &open,
                    nullptr, 0));
            }
            eds_.cal_client_view_start(open.view, &error);
        }
        if (error != nullptr) {
            // Without a view the calendar is read as it stands now.
            (void)message_of(eds_, error);
        }
        read_events(open);
    }

    void set_failure(const Open& open, std::string failure) {
        const std::lock_guard lock(shared_->mutex);
        DesktopCalendar& calendar = shared_->calendars[open.uid];
        calendar.failure = std::move(failure);
        calendar.generation = shared_->next_generation++;
    }

    // Reads the calendar's events, with the time zones they name, as one iCalendar text.
    void read_events(Open& open) {
        if (open.client == nullptr) {
            return;
        }
        eds::GSList* components = nullptr;
        eds::GError* error = nullptr;
        if (eds_.cal_client_get_object_list_sync(open.client, "#t", &components, cancellable_, &error) == 0) {
            (void)message_of(eds_, error);
            set_failure(open, "Evolution Data Server cannot read it");
            return;
        }
        std::string events;
        for (eds::GSList* item = components; item != nullptr; item = item->next) {
            if (char* text = eds_.component_as_ical_string(item->data)) {
                events += text;
                eds_.free(text);
            }
        }
        eds_.slist_free_full(components, eds_.object_unref);
        std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Varnolt//Desktop calendars//EN\r\n";
        for (const std::string& tzid : zones_named(events)) {
            void* zone = nullptr;
            if (eds_.cal_client_get_timezone_sync(open.client, tzid.c_str(), &zone, cancellable_, &error) ==
                0) {
                (void)message_of(eds_, error);
                error = nullptr;
                continue;
            }
            if (void* component = zone != nullptr ? eds_.timezone_get_component(zone) : nullptr) {
                if (char* zone_text = eds_.component_as_ical_string(component)) {
                    text += zone_text;
                    eds_.free(zone_text);
                }
                eds_.object_unref(component);
            }
        }
        text += events;
        text += "END:VCALENDAR\r\n";
        const std::lock_guard lock(shared_->mutex);
        DesktopCalendar& calendar = shared_->calendars[open.uid];
        calendar.text = std::move(text);
        calendar.failure.reset();
        calendar.generation = shared_->next_generation++;
    }

    void close(Open& open) {
        if (open.reread_pending != nullptr) {
            eds_.source_destroy(open.reread_pending);
            open.reread_pending = nullptr;
        }
        if (open.view != nullptr) {
            for (const unsigned long handler : open.handlers) {
                eds_.signal_handler_disconnect(open.view, handler);
            }
            eds_.cal_client_view_stop(open.view, nullptr);
            eds_.object_unref(open.view);
            open.view = nullptr;
        }
        if (open.client != nullptr) {
            eds_.object_unref(open.client);
            open.client = nullptr;
        }
    }

    const EdsLibrary& eds_;
    std::shared_ptr<Shared> shared_;
    void* cancellable_ = nullptr;
    void* registry_ = nullptr;
    std::vector<unsigned long> registry_handlers_;
    void* rescan_pending_ = nullptr;
    std::map<std::string, std::unique_ptr<Open>> open_;
};

// The thread's whole life: load EDS, list and open the calendars, then follow their changes
// until the source ends.
void run_eds_thread(const std::shared_ptr<Shared>& shared) {
    const EdsLibrary* eds = nullptr;
    try {
        eds = &eds_library();
    } catch (const Error& failure) {
        {
            const std::lock_guard lock(shared->mutex);
            shared->failure = failure.what();
            shared->listed = true;
            shared->thread_ended = true;
        }
        shared->listed_cv.notify_all();
        shared->tell_changed();
        return;
    }
    void* context = eds->main_context_new();
    eds->main_context_push_thread_default(context);
    void* loop = eds->main_loop_new(context, 0);
    void* cancellable = eds->cancellable_new();
    bool stopping = false;
    {
        const std::lock_guard lock(shared->mutex);
        shared->context = context;
        shared->loop = loop;
        shared->cancellable = cancellable;
        stopping = shared->stopping;
    }
    {
        EdsThread thread(*eds, shared);
        if (!stopping && thread.start(cancellable)) {
            eds->main_loop_run(loop);
        }
        // The thread's objects go while its context is still the default.
    }
    {
        const std::lock_guard lock(shared->mutex);
        shared->context = nullptr;
        shared->loop = nullptr;
        shared->cancellable = nullptr;
    }
    eds->object_unref(cancellable);
    eds->main_loop_unref(loop);
    eds->main_context_pop_thread_default(context);
    eds->main_context_unref(context);
    {
        const std::lock_guard lock(shared->mutex);
        shared->thread_ended = true;
    }
    shared->listed_cv.notify_all();
}

// One calendar's expanded reading, kept until its text changes or the window outgrows it.
struct Expanded {
    std::uint64_t generation = 0;
    chr::sys_seconds expanded_at{};
    CalendarReading reading;
};

class DesktopSource final : public CalendarSource {
public:
    explicit DesktopSource(SourceOptions options)
        : CalendarSource(std::string(DESKTOP_SOURCE_NAME)), options_(std::move(options)) {
        start_thread();
    }

    ~DesktopSource() override {
        {
            const std::lock_guard lock(shared_->changed_mutex);
            shared_->changed = nullptr;
        }
        std::unique_lock lock(shared_->mutex);
        shared_->stopping = true;
        if (shared_->context != nullptr) {
            const EdsLibrary& eds = eds_library();
            // Ends a call to a hung EDS at once, and the loop when it runs.
            eds.cancellable_cancel(shared_->cancellable);
            void* quit = eds.idle_source_new();
            eds.source_set_callback(
                quit,
                [](void* loop) -> eds::gboolean {
                    eds_library().main_loop_quit(loop);
                    return 0;
                },
                shared_->loop, nullptr);
            (void)eds.source_attach(quit, shared_->context);
            eds.source_unref(quit);
        }
        (void)shared_->listed_cv.wait_for(lock, THREAD_END_WAIT, [this] { return shared_->thread_ended; });
    }

    DesktopSource(const DesktopSource&) = delete;
    DesktopSource& operator=(const DesktopSource&) = delete;

    void watch(const std::function<void()>& changed) override {
        changed_ = changed;
        const std::lock_guard lock(shared_->changed_mutex);
        shared_->changed = changed;
    }

    SourceReading read(chr::sys_seconds now, Fetch fetch) override {
        std::map<std::string, DesktopCalendar> calendars;
        SourceReading reading;
        if (gave_up() && (fetch == Fetch::always || chr::steady_clock::now() - started_at_ >= RETRY_PAUSE)) {
            // EDS did not answer (a session still starting, a call to a hung service that
            // timed out): a fetch of every calendar, or a check a while later, tries again.
            start_thread();
        }
        {
            std::unique_lock lock(shared_->mutex);
            if (fetch != Fetch::never) {
                // Waits for the first listing, within its bound, and not past the book's end.
                const auto until = chr::steady_clock::now() + FIRST_LISTING_WAIT;
                while (!shared_->listed && chr::steady_clock::now() < until &&
                       !(options_.read.stop_requested && options_.read.stop_requested())) {
                    (void)shared_->listed_cv.wait_for(lock, chr::milliseconds{100});
                }
            }
            if (shared_->failure) {
                reading.failure = shared_->failure;
            } else if (!shared_->listed && fetch != Fetch::never) {
                reading.failure = NOT_ANSWERING;
            }
            calendars = shared_->calendars;
        }
        for (auto it = expanded_.begin(); it != expanded_.end();) {
            it = calendars.contains(it->first) ? std::next(it) : expanded_.erase(it);
        }
        const TimeWindow window = calendar_window(now);
        for (auto& [uid, calendar] : calendars) {
            CalendarPart part;
            part.name = calendar.name;
            part.failure = calendar.failure;
            if (!calendar.text.empty()) {
                try {
                    const CalendarReading& expanded = expand(uid, calendar, now);
                    for (const CalendarMeeting& meeting : expanded.meetings) {
                        if (meeting.start_instant >= window.begin && meeting.start_instant < window.end) {
                            part.meetings.push_back(meeting);
                        }
                    }
                    part.truncated = expanded.truncated;
                    part.unreadable_events = expanded.unreadable_events;
                } catch (const std::exception& failure) {
                    part.failure = failure.what();
                }
            }
            reading.parts.push_back(std::move(part));
        }
        std::sort(reading.parts.begin(), reading.parts.end(),
                  [](const auto& a, const auto& b) { return a.name < b.name; });
        return reading;
    }

private:
    // A new EDS thread, with state of its own.
    void start_thread() {
        started_at_ = chr::steady_clock::now();
        shared_ = std::make_shared<Shared>();
        shared_->changed = changed_;
        try {
            std::thread([shared = shared_] { run_eds_thread(shared); }).detach();
        } catch (const std::system_error&) {
            shared_->failure = NOT_ANSWERING;
            shared_->listed = true;
            shared_->thread_ended = true;
        }
    }

    // Whether the thread ended because EDS did not answer.
    bool gave_up() {
        const std::lock_guard lock(shared_->mutex);
        return shared_->thread_ended && shared_->failure == NOT_ANSWERING;
    }

    const CalendarReading& expand(const std::string& uid, const DesktopCalendar& calendar,
                                  chr::sys_seconds now) {
        Expanded& kept = expanded_[uid];
        if (kept.generation != calendar.generation || now < kept.expanded_at ||
            now > kept.expanded_at + REUSE_SPAN) {
            CalendarReadOptions options = options_.read;
            if (!calendar.owner_address.empty()) {
                options.owner_addresses.push_back(calendar.owner_address);
            }
            TimeWindow window = calendar_window(now);
            window.end += REUSE_SPAN;
            kept.reading = read_calendar(calendar.text, window, options);
            kept.generation = calendar.generation;
            kept.expanded_at = now;
        }
        return kept.reading;
    }

    SourceOptions options_;
    // Set by watch() before the first read; the book reads a source on one thread at a time,
    // so a read may replace the state.
    std::function<void()> changed_;
    std::shared_ptr<Shared> shared_;
    chr::steady_clock::time_point started_at_;
    std::map<std::string, Expanded> expanded_;
};

}  // namespace

std::unique_ptr<CalendarSource> make_desktop_source(SourceOptions options) {
    return std::make_unique<DesktopSource>(std::move(options));
}

}  // namespace varnolt
