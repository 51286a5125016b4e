#include "core/calendar/calendar_book.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "core/error.h"
#include "core/meeting/meeting_link.h"

namespace varnolt {
namespace {

std::string key_of(const CalendarAddress& address) {
    switch (address.kind) {
        case CalendarAddress::Kind::link:
            return address.url;
        case CalendarAddress::Kind::desktop:
            return address.text;
        case CalendarAddress::Kind::path:
            break;
    }
    return address.path.string();
}

// What a book without sources holds: nothing, known at once.
std::shared_ptr<const CalendarAgenda> empty_agenda() {
    auto agenda = std::make_shared<CalendarAgenda>();
    agenda->read = true;
    return agenda;
}

}  // namespace

std::optional<std::string> calendar_meeting_link(std::string_view text) {
    std::optional<FoundMeeting> found = find_meeting(text);
    if (!found) {
        return std::nullopt;
    }
    try {
        check_meeting_link(found->link);
    } catch (const Error&) {
        return std::nullopt;
    }
    return std::move(found->link);
}

namespace {

// How long the book's end waits for reads that were cancelled.
constexpr std::chrono::milliseconds CANCELLED_READS_WAIT{500};
// How long a reading thread waits for another task before it ends: longer than the
// refresher's pause between two passes, so its passes find the thread there.
constexpr std::chrono::seconds THREAD_LINGER{45};

std::chrono::sys_seconds now_seconds() {
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

// The stronger of two requests for one source: `always` fetches, `when_no_copy` may.
Fetch stronger(Fetch a, Fetch b) {
    const auto rank = [](Fetch fetch) {
        return fetch == Fetch::always ? 2 : fetch == Fetch::when_no_copy ? 1 : 0;
    };
    return rank(a) >= rank(b) ? a : b;
}

}  // namespace

// What the book's threads share. Reading threads hold it too, so a read that outlives the
// book (a library call the cancel cannot reach) finds everything it touches still there.
struct CalendarBook::State {
    struct Entry {
        std::string key;
        CalendarAddress::Kind kind = CalendarAddress::Kind::path;
        std::shared_ptr<CalendarSource> source;
        // The rest is guarded by the state's mutex.
        bool busy = false;
        // Asked for while a read ran: the read that follows it.
        std::optional<Fetch> again;
        std::chrono::sys_seconds again_at{};
        // A link's failure stays until a fetch succeeds; reads without a fetch keep it. Its
        // line is made when the agenda is, with the name the agenda shows.
        std::string failure;
        SourceReading failed_read;
        std::chrono::sys_seconds failed_at{};
        std::string calendar_name;
        // Whether the last read had a copy to serve (a link then fetches only when asked to).
        bool had_copy = false;
        // Whether a read has fetched the link (or read the path) since it was set.
        bool tried = false;
        std::vector<CalendarMeeting> meetings;
        // The moment `meetings` were read for: those that began before it are under way.
        std::chrono::sys_seconds meetings_at{};
        bool truncated = false;
        // A source of several calendars: each one's last reading.
        std::vector<CalendarPart> parts;
    };

    struct Task {
        // Empty for the removal of unused copies.
        std::shared_ptr<Entry> entry;
        Fetch fetch = Fetch::never;
        std::chrono::sys_seconds now{};
        std::vector<std::string> kept_links;
    };

    struct Pool {
        std::deque<Task> tasks;
        std::size_t threads = 0;
        // Of them, those that run a task now (the rest take the next one, or wait for it).
        std::size_t working = 0;
        std::size_t limit = 0;
        // Wakes a thread that waits for a task.
        std::condition_variable task_queued;
    };

    // Declared first: the sources' options point at it until they go.
    std::atomic<bool> cancelled{false};
    SourceOptions options;

    mutable std::mutex mutex;
    std::condition_variable idle;
    std::vector<std::shared_ptr<Entry>> entries;
    bool rings_only_with_link = false;
    std::vector<std::string> owner_addresses;
    bool event_alarms = false;
    std::shared_ptr<const CalendarAgenda> agenda;
    // Tasks queued or running, and threads alive.
    std::size_t pending = 0;
    std::size_t threads = 0;
    // Whether the next refresh deletes the cached copies of links no longer set.
    bool sweep_copies = false;
    Pool links;
    Pool paths;
    // How often the paths are read again on the book's own (zero: only when asked to), when
    // next, and whether an idle path thread waits for it.
    std::chrono::steady_clock::duration file_check{0};
    std::chrono::steady_clock::time_point next_file_check{};
    bool file_checker = false;

    std::mutex on_change_mutex;
    OnChange on_change;

    Pool& pool_of(const Task& task) {
        return task.entry && task.entry->kind == CalendarAddress::Kind::link ? links : paths;
    }

    // Queues a task and starts a thread for its pool while the pool has room. Called locked.
    void queue(const std::shared_ptr<State>& self, Task task) {
        Pool& pool = pool_of(task);
        pool.tasks.push_back(std::move(task));
        ++pending;
        pool.task_queued.notify_one();
        start_thread(self, pool);
    }

    // Starts a thread for the pool's tasks unless it has enough. Called locked, so the thread
    // counts itself in before it can count itself out.
    void start_thread(const std::shared_ptr<State>& self, Pool& pool) {
        if (pool.threads >= pool.limit || pool.threads - pool.working >= pool.tasks.size()) {
            return;
        }
        try {
            std::thread([self, &pool] { self->work(self, pool); }).detach();
        } catch (const std::system_error&) {
            // No thread to be had now: the next refresh tries again.
            return;
        }
        ++pool.threads;
        ++threads;
    }

    // Asks for a read of `entry`, or for one after the read that runs. Called locked.
    void request(const std::shared_ptr<State>& self, const std::shared_ptr<Entry>& entry, Fetch fetch,
                 std::chrono::sys_seconds now) {
        if (entry->busy) {
            entry->again = entry->again ? stronger(*entry->again, fetch) : fetch;
            entry->again_at = now;
            return;
        }
        entry->busy = true;
        queue(self, Task{entry, fetch, now, {}});
    }

    bool has_paths() const {
        return std::any_of(entries.begin(), entries.end(),
                           [](const auto& entry) { return entry->kind == CalendarAddress::Kind::path; });
    }

    // Asks for a read of every path where it changed. Called locked.
    void check_paths(const std::shared_ptr<State>& self, std::chrono::sys_seconds now) {
        for (const auto& entry : entries) {
            if (entry->kind == CalendarAddress::Kind::path) {
                request(self, entry, Fetch::never, now);
            }
        }
        next_file_check = std::chrono::steady_clock::now() + file_check;
    }

    // Waits for the pool's next task; false when the thread is to end (cancelled, or idle
    // too long). One idle path thread keeps the regular check of the files with its own
    // timed wait: the check wakes that one thread, and the stat runs where nothing waits
    // for it. A timed check rather than inotify, which network mounts lack and which would
    // need it as a fallback all the same. Called locked.
    bool wait_for_task(const std::shared_ptr<State>& self, Pool& pool, std::unique_lock<std::mutex>& lock) {
        const auto has_task = [&] { return cancelled || !pool.tasks.empty(); };
        const auto checks_want_thread = [&] {
            return &pool == &paths && file_check.count() > 0 && !file_checker && has_paths();
        };
        for (;;) {
            if (has_task()) {
                return !cancelled;
            }
            if (checks_want_thread()) {
                file_checker = true;
                const bool woken = pool.task_queued.wait_until(lock, next_file_check, has_task);
                file_checker = false;
                // A refresh meanwhile (a Save) moved the check on: it waits again until then.
                if (!woken && std::chrono::steady_clock::now() >= next_file_check) {
                    check_paths(self, now_seconds());
                }
                continue;
            }
            // A thread idle this long ends, unless the checks have no thread of their own.
            if (!pool.task_queued.wait_for(lock, THREAD_LINGER, has_task) && !checks_want_thread()) {
                return false;
            }
        }
    }

    // One reading thread: takes its pool's tasks, and waits a while for more before it ends,
    // so the refresher's passes find it there instead of starting a thread each.
    void work(const std::shared_ptr<State>& self, Pool& pool) {
        std::unique_lock lock(mutex);
        for (;;) {
            if (!wait_for_task(self, pool, lock)) {
                break;
            }
            Task task = std::move(pool.tasks.front());
            pool.tasks.pop_front();
            ++pool.working;
            lock.unlock();
            const bool changed = run(task, lock);
            if (changed) {
                lock.unlock();
                {
                    const std::lock_guard calling(on_change_mutex);
                    if (on_change && !cancelled) {
                        on_change();
                    }
                }
                lock.lock();
            }
            --pool.working;
            --pending;
            idle.notify_all();
        }
        --pool.threads;
        --threads;
        idle.notify_all();
    }

    // Runs one task and takes the lock again; returns whether the agenda changed.
    bool run(const Task& task, std::unique_lock<std::mutex>& lock) {
        if (!task.entry) {
            remove_unused_copies(options.cache_directory, task.kept_links);
            lock.lock();
            return false;
        }
        Entry& entry = *task.entry;
        SourceReading reading;
        bool failed = false;
        try {
            reading = entry.source->read(task.now, task.fetch);
        } catch (const std::exception& failure) {
            // Sources keep their own failures; this one stays this source's too.
            reading = SourceReading{};
            reading.failure = failure.what();
            failed = true;
        }
        lock.lock();
        // A read that did not fetch says nothing about the link's last fetch.
        const bool fetched = failed || entry.kind != CalendarAddress::Kind::link ||
                             task.fetch == Fetch::always ||
                             (task.fetch == Fetch::when_no_copy && !entry.had_copy);
        entry.had_copy = reading.copy_time.has_value();
        entry.tried = entry.tried || fetched;
        if (fetched) {
            entry.failure = reading.failure.value_or("");
            entry.failed_read.failure = reading.failure;
            entry.failed_read.copy_time = reading.copy_time;
            entry.failed_at = task.now;
        }
        entry.calendar_name = reading.calendar_name;
        // What the read left out, which its failure line tells whether it failed or not.
        entry.failed_read.unreadable_events = reading.unreadable_events;
        entry.failed_read.truncated = reading.truncated;
        entry.failed_read.repeats_too_often = reading.repeats_too_often;
        entry.meetings = std::move(reading.meetings);
        entry.meetings_at = task.now;
        entry.truncated = reading.truncated;
        entry.parts = std::move(reading.parts);
        entry.busy = false;
        const bool still_set = std::find(entries.begin(), entries.end(), task.entry) != entries.end();
        if (entry.again && still_set) {
            const Fetch fetch = *entry.again;
            entry.again.reset();
            entry.busy = true;
            Pool& pool = pool_of(task);
            // Ahead of the others: this thread takes it next.
            pool.tasks.push_front(Task{task.entry, fetch, entry.again_at, {}});
            ++pending;
        }
        entry.again.reset();
        return still_set && publish();
    }

    // The source's name, and where another source has the same (two links of one server),
    // the calendar's own name after it.
    std::string shown_name_of(const Entry& entry) const {
        const std::string& name = entry.source->name();
        if (entry.calendar_name.empty()) {
            return name;
        }
        const bool alike = std::any_of(entries.begin(), entries.end(), [&](const auto& other) {
            return other.get() != &entry && other->source->name() == name;
        });
        return alike ? name + " (" + entry.calendar_name + ")" : name;
    }

    // The meetings that ring of `meetings`, added to the agenda; returns how many.
    // Adds the meetings that ring to the agenda; returns how many of them start at or after
    // `read_at`, the moment they were read for (the others are under way, and no source counts
    // them).
    std::size_t add_meetings(const std::vector<CalendarMeeting>& meetings, std::chrono::sys_seconds read_at,
                             CalendarAgenda& into) const {
        std::size_t added = 0;
        for (const CalendarMeeting& meeting : meetings) {
            if (rings_only_with_link && !meeting.link) {
                continue;
            }
            into.meetings.push_back(meeting);
            if (meeting.start_instant >= read_at) {
                ++added;
            }
        }
        return added;
    }

    // The desktop's calendars, each as a source of its own; when EDS itself failed, one
    // line that says so ("Calendars of this desktop: ...").
    void add_parts(const Entry& entry, CalendarAgenda& into) const {
        if (!entry.failure.empty()) {
            const std::string& name = entry.source->name();
            into.sources.push_back({name, false, 0, false, name + ": " + entry.failure, entry.failure});
        }
        // The desktop's calendars are read from the moment of their read on: all of theirs count.
        for (const CalendarPart& part : entry.parts) {
            SourceReading reading;
            reading.failure = part.failure;
            reading.unreadable_events = part.unreadable_events;
            CalendarAgenda::Source summary{part.name,
                                           false,
                                           add_meetings(part.meetings, std::chrono::sys_seconds::min(), into),
                                           part.truncated,
                                           failure_line(part.name, reading, entry.failed_at),
                                           part.failure.value_or("")};
            into.sources.push_back(std::move(summary));
        }
    }

    // Puts together the agenda of what the sources set last gave. Called locked; returns
    // whether it differs from the one before.
    bool publish() {
        auto next = std::make_shared<CalendarAgenda>();
        next->read = true;
        for (const std::shared_ptr<Entry>& entry : entries) {
            if (!entry->tried && !entry->had_copy) {
                // Not read yet: its meetings are still to come.
                next->read = false;
            }
            if (entry->kind == CalendarAddress::Kind::desktop) {
                add_parts(*entry, *next);
                continue;
            }
            const std::string name = shown_name_of(*entry);
            CalendarAgenda::Source summary{name,
                                           entry->kind == CalendarAddress::Kind::link,
                                           0,
                                           entry->truncated,
                                           failure_line(name, entry->failed_read, entry->failed_at),
                                           entry->failure};
            summary.meetings = add_meetings(entry->meetings, entry->meetings_at, *next);
            next->sources.push_back(std::move(summary));
        }
        std::stable_sort(next->meetings.begin(), next->meetings.end(), [](const auto& a, const auto& b) {
            return std::tie(a.start_instant, a.uid) < std::tie(b.start_instant, b.uid);
        });
        const CalendarAgenda& old = *agenda;
        const bool changed =
            old.read != next->read || old.meetings != next->meetings ||
            old.sources.size() != next->sources.size() ||
            !std::equal(old.sources.begin(), old.sources.end(), next->sources.begin(),
                        [](const auto& a, const auto& b) {
                            return std::tie(a.name, a.meetings, a.truncated, a.failure_line) ==
                                   std::tie(b.name, b.meetings, b.truncated, b.failure_line);
                        });
        if (changed) {
            agenda = std::move(next);
        }
        return changed;
    }
};

CalendarBook::CalendarBook(SourceOptions options, MakeSource make_source)
    : state_(std::make_shared<State>()), make_source_(std::move(make_source)) {
    state_->options = std::move(options);
    if (!state_->options.read.find_link) {
        state_->options.read.find_link = calendar_meeting_link;
    }
    const std::atomic<bool>* cancelled = &state_->cancelled;
    state_->options.fetch.cancel = cancelled;
    state_->options.read.stop_requested = [cancelled] { return cancelled->load(); };
    state_->agenda = empty_agenda();
    state_->links.limit = MAX_CONCURRENT_FETCHES;
    state_->paths.limit = MAX_CONCURRENT_PATH_READS;
}

CalendarBook::~CalendarBook() {
    cancel();
    std::unique_lock lock(state_->mutex);
    // Fetches end within about a second of the cancel; what runs on after the wait holds the
    // state, not the book.
    (void)state_->idle.wait_for(lock, CANCELLED_READS_WAIT, [this] { return state_->threads == 0; });
}

void CalendarBook::configure(const CalendarSettings& settings) {
    const std::lock_guard configuring(configure_mutex_);
    std::vector<std::shared_ptr<State::Entry>> before;
    // Sources read for another owner or with alarms read otherwise are read afresh.
    bool same_reading = false;
    {
        const std::lock_guard lock(state_->mutex);
        before = state_->entries;
        same_reading = settings.owner_addresses == state_->owner_addresses &&
                       settings.event_alarms == state_->event_alarms;
    }
    // New sources are made without the lock: making a link's loads libcurl.
    std::vector<std::shared_ptr<State::Entry>> entries;
    for (const CalendarAddress& address : settings.sources) {
        const std::string key = key_of(address);
        const auto kept = std::find_if(before.begin(), before.end(),
                                       [&key](const auto& entry) { return entry->key == key; });
        if (kept != before.end() && same_reading) {
            entries.push_back(*kept);
            continue;
        }
        SourceOptions options = state_->options;
        options.read.owner_addresses = settings.owner_addresses;
        options.read.event_alarms = settings.event_alarms;
        auto entry = std::make_shared<State::Entry>();
        entry->key = key;
        entry->kind = address.kind;
        entry->source = make_source_(address, std::move(options));
        // A source that learns of its own changes asks for its read; the book may be gone by
        // then, or the source taken out of the settings.
        entry->source->watch([weak_state = std::weak_ptr<State>(state_),
                              weak_entry = std::weak_ptr<State::Entry>(entry)] {
            const std::shared_ptr<State> state = weak_state.lock();
            const std::shared_ptr<State::Entry> changed = weak_entry.lock();
            if (!state || !changed) {
                return;
            }
            const std::lock_guard lock(state->mutex);
            const bool still_set =
                std::find(state->entries.begin(), state->entries.end(), changed) != state->entries.end();
            if (still_set && !state->cancelled) {
                state->request(state, changed, Fetch::never,
                               std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
            }
        });
        entries.push_back(std::move(entry));
    }
    const std::lock_guard lock(state_->mutex);
    const bool first_sources = state_->entries.empty() && !entries.empty();
    state_->entries = std::move(entries);
    state_->rings_only_with_link = settings.rings_only_with_link;
    state_->owner_addresses = settings.owner_addresses;
    state_->event_alarms = settings.event_alarms;
    // Only a book that has had links looks into the cache.
    const auto is_link = [](const auto& entry) { return entry->kind == CalendarAddress::Kind::link; };
    state_->sweep_copies = state_->sweep_copies || std::any_of(before.begin(), before.end(), is_link) ||
                           std::any_of(state_->entries.begin(), state_->entries.end(), is_link);
    if (first_sources) {
        // Unknown until the first read: the status waits for it rather than tell of none.
        state_->agenda = std::make_shared<const CalendarAgenda>();
    }
    // Removed sources' meetings go at once; the sources kept show what they had.
    (void)state_->publish();
}

void CalendarBook::check_files_every(std::chrono::milliseconds interval) {
    const std::lock_guard lock(state_->mutex);
    state_->file_check = interval;
    state_->next_file_check = std::chrono::steady_clock::now() + interval;
}

bool CalendarBook::has_refreshed_sources() const {
    const std::lock_guard lock(state_->mutex);
    return std::any_of(state_->entries.begin(), state_->entries.end(), [](const auto& entry) {
        return entry->kind == CalendarAddress::Kind::link || entry->kind == CalendarAddress::Kind::desktop;
    });
}

bool CalendarBook::has_sources() const {
    const std::lock_guard lock(state_->mutex);
    return !state_->entries.empty();
}

void CalendarBook::start_refresh(std::chrono::sys_seconds now, Fetch fetch) {
    const std::lock_guard lock(state_->mutex);
    if (state_->cancelled) {
        return;
    }
    for (State::Pool* pool : {&state_->links, &state_->paths}) {
        state_->start_thread(state_, *pool);
    }
    for (const auto& entry : state_->entries) {
        state_->request(state_, entry, fetch, now);
    }
    // The paths were just asked for: their next own check counts from now.
    state_->next_file_check = std::chrono::steady_clock::now() + state_->file_check;
    if (state_->sweep_copies) {
        state_->sweep_copies = false;
        std::vector<std::string> links;
        for (const auto& entry : state_->entries) {
            if (entry->kind == CalendarAddress::Kind::link) {
                links.push_back(entry->key);
            }
        }
        state_->queue(state_, State::Task{nullptr, Fetch::never, now, std::move(links)});
    }
}

void CalendarBook::refresh(std::chrono::sys_seconds now, Fetch fetch) {
    start_refresh(now, fetch);
    std::unique_lock lock(state_->mutex);
    state_->idle.wait(lock, [this] { return state_->pending == 0 || state_->cancelled; });
}

bool CalendarBook::reading() const {
    const std::lock_guard lock(state_->mutex);
    return state_->pending != 0;
}

bool CalendarBook::fetching() const {
    const std::lock_guard lock(state_->mutex);
    return !state_->links.tasks.empty() || state_->links.working != 0;
}

void CalendarBook::cancel() {
    state_->cancelled = true;
    const std::lock_guard lock(state_->mutex);
    state_->idle.notify_all();
    state_->links.task_queued.notify_all();
    state_->paths.task_queued.notify_all();
}

std::shared_ptr<const CalendarAgenda> CalendarBook::agenda() const {
    const std::lock_guard lock(state_->mutex);
    return state_->agenda;
}

void CalendarBook::set_on_change(OnChange on_change) {
    const std::lock_guard lock(state_->on_change_mutex);
    state_->on_change = std::move(on_change);
}

}  // namespace varnolt
