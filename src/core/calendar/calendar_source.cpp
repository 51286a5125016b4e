#include "core/calendar/calendar_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <tuple>

#include "core/calendar/desktop_calendars.h"
#include "core/config/atomic_file.h"
#include "core/error.h"
#include "core/file_descriptor.h"
#include "core/scheduler/local_datetime.h"

namespace varnolt {
namespace {

namespace chr = std::chrono;
namespace fs = std::filesystem;

// A good read is expanded a day beyond the window, so that it serves for a day before the
// calendar has to be read again for the window's sake alone.
constexpr chr::hours REUSE_SPAN{24};
// How long before the window a meeting may have begun and still be under way: it is kept
// (the menu shows it as under way) until its end.
constexpr chr::hours UNDER_WAY_SPAN{24};

[[noreturn]] void fail(const std::string& message) {
    throw Error(ErrorKind::calendar, message);
}

std::string reason(int error_number) {
    return std::generic_category().message(error_number);
}

// At most this much of a calendar's own name is shown.
constexpr std::size_t MAX_CALENDAR_NAME_BYTES = 40;

// `text` cut to at most `bytes`, never inside a UTF-8 character.
std::string cut_utf8(std::string text, std::size_t bytes) {
    if (text.size() <= bytes) {
        return text;
    }
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) {
        --end;
    }
    text.resize(end);
    return text;
}

// The X-WR-CALNAME of a calendar (Google, Outlook and iCloud name their exports so), read
// before its first component, unfolded and unescaped, without control characters and cut
// short on a character's edge; empty when it has none.
std::string calendar_name_of(std::string_view text) {
    constexpr std::string_view KEY = "X-WR-CALNAME:";
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        if (line.starts_with("BEGIN:") && !line.starts_with("BEGIN:VCALENDAR")) {
            return {};
        }
        if (line.size() >= KEY.size() && std::equal(KEY.begin(), KEY.end(), line.begin(), [](char a, char b) {
                return a == std::toupper(static_cast<unsigned char>(b));
            })) {
            std::string value(line.substr(KEY.size()));
            // Folded lines go on after a space or a tab.
            for (std::size_t next = end + 1;
                 next < text.size() && (text[next] == ' ' || text[next] == '\t');) {
                const std::size_t next_end = std::min(text.find('\n', next), text.size());
                value += text.substr(next + 1, next_end - next - 1);
                next = next_end + 1;
            }
            std::string name;
            for (std::size_t i = 0; i < value.size(); ++i) {
                char c = value[i];
                if (c == '\\' && i + 1 < value.size()) {
                    ++i;
                    c = value[i] == 'n' || value[i] == 'N' ? ' ' : value[i];
                }
                if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) {
                    name += c;
                }
            }
            name = cut_utf8(std::move(name), MAX_CALENDAR_NAME_BYTES);
            while (!name.empty() && name.back() == ' ') {
                name.pop_back();
            }
            return name;
        }
        at = end + 1;
    }
    return {};
}

// The meetings of one good read.
struct Copy {
    CalendarReading reading;
    // The calendar's own name (X-WR-CALNAME), or empty.
    std::string calendar_name;
    // The window was calendar_window(expanded_at), widened by REUSE_SPAN after and by
    // UNDER_WAY_SPAN before.
    chr::sys_seconds expanded_at;
    // When the calendar was read (or, for a link, fetched or confirmed).
    chr::sys_seconds read_at;
};

Copy expand(std::string_view text, chr::sys_seconds now, const CalendarReadOptions& options) {
    TimeWindow window = calendar_window(now);
    window.begin -= UNDER_WAY_SPAN;
    window.end += REUSE_SPAN;
    CalendarReading reading = read_calendar(text, window, options);
    return {std::move(reading), calendar_name_of(text), now, now};
}

bool still_covers(const Copy& copy, chr::sys_seconds now) {
    return now >= copy.expanded_at && now <= copy.expanded_at + REUSE_SPAN;
}

// Adds the copy's meetings within calendar_window(now), and those under way, to `reading`.
void add_meetings(const Copy& copy, chr::sys_seconds now, SourceReading& reading) {
    const TimeWindow window = calendar_window(now);
    for (const CalendarMeeting& meeting : copy.reading.meetings) {
        const bool under_way = meeting.start_instant < window.begin && meeting.end_instant > now;
        if ((meeting.start_instant >= window.begin || under_way) && meeting.start_instant < window.end) {
            reading.meetings.push_back(meeting);
        }
    }
    reading.truncated = reading.truncated || copy.reading.truncated;
    reading.calendar_name = copy.calendar_name;
    reading.unreadable_events += copy.reading.unreadable_events;
    reading.repeats_too_often = reading.repeats_too_often || copy.reading.repeats_too_often;
}

void sort_and_bound(SourceReading& reading, std::size_t max_occurrences) {
    std::sort(reading.meetings.begin(), reading.meetings.end(), [](const auto& a, const auto& b) {
        return std::tie(a.start_instant, a.uid, a.recurrence_id) <
               std::tie(b.start_instant, b.uid, b.recurrence_id);
    });
    if (reading.meetings.size() > max_occurrences) {
        reading.meetings.resize(max_occurrences);
        reading.truncated = true;
    }
}

// What tells a changed file apart from the one read before.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_ns = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

FileStamp stamp_of(const struct stat& status) {
    return {status.st_dev, status.st_ino, status.st_size,
            std::int64_t{status.st_mtim.tv_sec} * 1'000'000'000 + status.st_mtim.tv_nsec};
}

// Reads a calendar file whole, refusing anything but a regular file and anything larger
// than a calendar may be. A FIFO is opened without blocking, so it cannot stall a read.
std::string read_calendar_file(const fs::path& path, FileStamp& stamp) {
    FileDescriptor fd = open_file(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (!fd) {
        fail("cannot read it (" + reason(errno) + ")");
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        fail("cannot read it (" + reason(errno) + ")");
    }
    if (S_ISDIR(status.st_mode)) {
        fail("it is a folder now; give the path again to read the folder");
    }
    if (!S_ISREG(status.st_mode)) {
        fail("it is not a regular file");
    }
    if (static_cast<std::uintmax_t>(status.st_size) > MAX_CALENDAR_BYTES) {
        fail("the calendar is larger than 20 MB");
    }
    stamp = stamp_of(status);
    std::string text(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == text.size()) {
            // The file may have grown since fstat; read on, within the bound.
            if (text.size() > MAX_CALENDAR_BYTES) {
                fail("the calendar is larger than 20 MB");
            }
            text.resize(std::min(text.size() * 2 + 4096, MAX_CALENDAR_BYTES + 1));
        }
        const ssize_t got = ::read(fd.get(), text.data() + filled, text.size() - filled);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            fail("cannot read it (" + reason(errno) + ")");
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    text.resize(filled);
    return text;
}

// --- A file.

class FileSource final : public CalendarSource {
public:
    FileSource(fs::path path, SourceOptions options)
        : CalendarSource(shown_name(path.string())), path_(std::move(path)), options_(std::move(options)) {}

    SourceReading read(chr::sys_seconds now, Fetch /*fetch*/) override {
        SourceReading reading;
        try {
            struct stat status {};
            if (::stat(path_.c_str(), &status) != 0) {
                fail("cannot read it (" + reason(errno) + ")");
            }
            if (!copy_ || stamp_of(status) != stamp_ || !still_covers(*copy_, now)) {
                FileStamp stamp;
                const std::string text = read_calendar_file(path_, stamp);
                copy_ = expand(text, now, options_.read);
                stamp_ = stamp;
            }
        } catch (const std::exception& failure) {
            reading.failure = failure.what();
        }
        if (copy_) {
            add_meetings(*copy_, now, reading);
            reading.copy_time = copy_->read_at;
        }
        return reading;
    }

private:
    fs::path path_;
    SourceOptions options_;
    std::optional<Copy> copy_;
    FileStamp stamp_;
};

// --- A folder of .ics files, one event each, as CalDAV sync tools keep them.

bool is_calendar_file_name(const std::string& name) {
    if (name.size() <= 4 || name.front() == '.') {
        return false;
    }
    std::string suffix = name.substr(name.size() - 4);
    std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return suffix == ".ics";
}

class DirectorySource final : public CalendarSource {
public:
    DirectorySource(fs::path path, SourceOptions options)
        : CalendarSource(shown_name(path.string())), path_(std::move(path)), options_(std::move(options)) {}

    SourceReading read(chr::sys_seconds now, Fetch /*fetch*/) override {
        SourceReading reading;
        std::vector<std::string> failures;
        std::optional<chr::sys_seconds> oldest_failed_copy;
        std::error_code error;
        fs::directory_iterator it(path_, error);
        if (error) {
            reading.failure = "cannot read the folder (" + error.message() + ")";
        } else {
            std::set<std::string> seen;
            for (fs::directory_iterator end; it != end; it.increment(error)) {
                if (options_.read.stop_requested && options_.read.stop_requested()) {
                    // Quitting: nobody waits for this read's meetings.
                    reading.failure = "stopped";
                    return reading;
                }
                const std::string name = it->path().filename().string();
                if (!is_calendar_file_name(name)) {
                    continue;
                }
                seen.insert(name);
                try {
                    update_file(name, now);
                } catch (const std::exception& failure) {
                    failures.push_back(name + ": " + failure.what());
                    if (const auto kept = files_.find(name); kept != files_.end()) {
                        oldest_failed_copy = std::min(oldest_failed_copy.value_or(kept->second.copy.read_at),
                                                      kept->second.copy.read_at);
                    }
                }
            }
            if (error) {
                reading.failure = "cannot read the folder (" + error.message() + ")";
            } else {
                std::erase_if(files_, [&seen](const auto& entry) { return !seen.contains(entry.first); });
            }
        }
        if (!failures.empty()) {
            std::sort(failures.begin(), failures.end());
            reading.failure = failures.front();
            if (failures.size() > 1) {
                *reading.failure += " (and " + std::to_string(failures.size() - 1) + " more files)";
            }
            reading.copy_time = oldest_failed_copy;
        } else if (!reading.failure) {
            reading.copy_time = now;
        } else if (!files_.empty()) {
            reading.copy_time = last_good_;
        }
        if (!reading.failure) {
            last_good_ = now;
        }
        for (const auto& [name, file] : files_) {
            add_meetings(file.copy, now, reading);
        }
        sort_and_bound(reading, options_.read.max_occurrences);
        return reading;
    }

private:
    struct File {
        FileStamp stamp;
        Copy copy;
    };

    // Reads one file again when it changed or its copy no longer covers the window; a file
    // that fails keeps its last good copy.
    void update_file(const std::string& name, chr::sys_seconds now) {
        const fs::path path = path_ / name;
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0) {
            fail("cannot read it (" + reason(errno) + ")");
        }
        if (S_ISDIR(status.st_mode)) {
            return;
        }
        const auto kept = files_.find(name);
        if (kept != files_.end() && kept->second.stamp == stamp_of(status) &&
            still_covers(kept->second.copy, now)) {
            return;
        }
        FileStamp stamp;
        const std::string text = read_calendar_file(path, stamp);
        files_.insert_or_assign(name, File{stamp, expand(text, now, options_.read)});
    }

    fs::path path_;
    SourceOptions options_;
    std::map<std::string, File> files_;
    std::optional<chr::sys_seconds> last_good_;
};

// --- A link, fetched, with its last good copy in the cache directory.

std::string fnv1a_hex(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(hash));
    return buffer;
}

std::optional<std::string> optional_string(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

// The cache holds the user's calendars: its directory is the user's alone, also when it
// was there before with other permissions.
void make_private_directory(const fs::path& directory) {
    fs::create_directories(directory);
    fs::permissions(directory, fs::perms::owner_all, fs::perm_options::replace);
}

// The file names of a link's copy come from a hash, so the cache's listing shows nothing of
// the address.
constexpr std::string_view COPY_PREFIX = "calendar-";

std::string copy_stem_of(std::string_view url) {
    return std::string(COPY_PREFIX) + fnv1a_hex(url);
}

bool is_copy_stem(std::string_view stem) {
    constexpr std::size_t HASH_DIGITS = 16;
    return stem.size() == COPY_PREFIX.size() + HASH_DIGITS && stem.starts_with(COPY_PREFIX) &&
           std::all_of(stem.begin() + static_cast<std::ptrdiff_t>(COPY_PREFIX.size()), stem.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

class LinkSource final : public CalendarSource {
public:
    LinkSource(std::string url, SourceOptions options)
        : CalendarSource(shown_name(url)), url_(std::move(url)), options_(std::move(options)) {
        const fs::path directory =
            options_.cache_directory.empty() ? calendar_cache_directory() : options_.cache_directory;
        const std::string stem = copy_stem_of(url_);
        copy_path_ = directory / (stem + ".ics");
        state_path_ = directory / (stem + ".json");
    }

    SourceReading read(chr::sys_seconds now, Fetch fetch) override {
        SourceReading reading;
        if (!copy_ && !cache_tried_) {
            cache_tried_ = true;
            load_cache(now);
        }
        if (fetch == Fetch::always || (fetch == Fetch::when_no_copy && !copy_)) {
            try {
                fetch_now(now);
            } catch (const std::exception& failure) {
                reading.failure = failure.what();
            }
        }
        if (copy_ && copy_on_disk_ && !still_covers(*copy_, now)) {
            // The window moved past the expanded days: read the kept copy again. (A copy that
            // could not be stored serves the days it has until the next fetch.)
            try {
                FileStamp stamp;
                const chr::sys_seconds read_at = copy_->read_at;
                copy_ = expand(read_calendar_file(copy_path_, stamp), now, options_.read);
                copy_->read_at = read_at;
            } catch (const std::exception&) {
                // The copy in memory still serves the days it has.
            }
        }
        if (copy_) {
            add_meetings(*copy_, now, reading);
            reading.copy_time = copy_->read_at;
        }
        return reading;
    }

private:
    void load_cache(chr::sys_seconds now) {
        try {
            FileStamp stamp;
            const std::string text = read_calendar_file(copy_path_, stamp);
            Copy copy = expand(text, now, options_.read);
            copy.read_at = chr::sys_seconds{chr::seconds{stamp.modified_ns / 1'000'000'000}};
            FileStamp state_stamp;
            const nlohmann::json state =
                nlohmann::json::parse(read_calendar_file(state_path_, state_stamp), nullptr,
                                      /*allow_exceptions=*/false);
            if (state.is_object()) {
                etag_ = optional_string(state, "etag");
                last_modified_ = optional_string(state, "last_modified");
                // A time from before the epoch or after now is no time of a fetch; the copy's
                // own time stands then.
                if (const auto fetched = state.find("fetched_at");
                    fetched != state.end() && fetched->is_number_integer() &&
                    fetched->get<std::int64_t>() >= 0 &&
                    fetched->get<std::int64_t>() <= now.time_since_epoch().count()) {
                    copy.read_at = chr::sys_seconds{chr::seconds{fetched->get<std::int64_t>()}};
                }
            }
            copy_ = std::move(copy);
            copy_on_disk_ = true;
        } catch (const std::exception&) {
            // No usable copy: the fetch decides.
        }
    }

    void fetch_now(chr::sys_seconds now) {
        FetchRequest request{url_, std::nullopt, std::nullopt};
        // Only the copy on disk can be expanded again, so only it is worth a 304.
        if (copy_ && copy_on_disk_) {
            request.etag = etag_;
            request.last_modified = last_modified_;
        }
        FetchResult result = fetch_calendar(request, options_.fetch);
        if (result.not_modified) {
            if (!copy_) {
                fail("the server answered 304 (not modified) to a request for the whole calendar");
            }
            copy_->read_at = now;
            etag_ = result.etag ? result.etag : etag_;
            last_modified_ = result.last_modified ? result.last_modified : last_modified_;
        } else {
            Copy copy = expand(result.body, now, options_.read);
            copy_ = std::move(copy);
            etag_ = result.etag;
            last_modified_ = result.last_modified;
            copy_on_disk_ = store_cache(result.body);
        }
        // The state names the ETag of the copy on disk. After a copy that could not be stored
        // (a full disk) it stays as it was, so the next start does not send the new ETag with
        // the older copy and keep that for current.
        if (copy_on_disk_) {
            save_state();
            // A copy kept under a 304 was stored by an earlier start, perhaps readable by others.
            std::error_code ignored;
            fs::permissions(copy_path_, fs::perms::owner_read | fs::perms::owner_write,
                            fs::perm_options::replace, ignored);
        }
    }

    // The copy first, then the state that names its ETag: a crash between the two leaves
    // an older ETag, which only costs a full fetch.
    bool store_cache(std::string_view text) {
        try {
            make_private_directory(copy_path_.parent_path());
            write_private_file_atomically(copy_path_, text);
            return true;
        } catch (const std::exception&) {
            // Best effort: the calendar in memory rings on; the next start fetches again.
            return false;
        }
    }

    void save_state() {
        try {
            nlohmann::json state = nlohmann::json::object();
            if (etag_) {
                state["etag"] = *etag_;
            }
            if (last_modified_) {
                state["last_modified"] = *last_modified_;
            }
            state["fetched_at"] = copy_ ? copy_->read_at.time_since_epoch().count() : 0;
            make_private_directory(state_path_.parent_path());
            write_private_file_atomically(state_path_, state.dump(2) + "\n");
        } catch (const std::exception&) {
            // As above.
        }
    }

    std::string url_;
    SourceOptions options_;
    fs::path copy_path_;
    fs::path state_path_;
    std::optional<Copy> copy_;
    // Whether the copy in the cache directory is the one in memory.
    bool copy_on_disk_ = false;
    bool cache_tried_ = false;
    std::optional<std::string> etag_;
    std::optional<std::string> last_modified_;
};

// --- A path: a folder or a file, as the path is when first read.

// Made without touching the file system, so that setting a path on a hung mount holds up
// only the thread that reads it; a path that does not exist at its first read is a file.
class PathSource final : public CalendarSource {
public:
    PathSource(fs::path path, SourceOptions options)
        : CalendarSource(shown_name(path.string())), path_(std::move(path)), options_(std::move(options)) {}

    SourceReading read(chr::sys_seconds now, Fetch fetch) override {
        if (!source_) {
            std::error_code error;
            if (fs::is_directory(path_, error)) {
                source_ = std::make_unique<DirectorySource>(path_, std::move(options_));
            } else {
                source_ = std::make_unique<FileSource>(path_, std::move(options_));
            }
        }
        return source_->read(now, fetch);
    }

private:
    fs::path path_;
    SourceOptions options_;
    std::unique_ptr<CalendarSource> source_;
};

}  // namespace

std::string failure_line(const std::string& name, const SourceReading& reading, chr::sys_seconds now) {
    if (!reading.failure) {
        std::vector<std::string> left_out;
        if (reading.truncated) {
            left_out.emplace_back("some repeating events could not be expanded");
        }
        if (reading.repeats_too_often) {
            left_out.emplace_back("some events repeat more often than every 5 minutes and do not ring");
        }
        if (const std::size_t count = reading.unreadable_events; count > 0) {
            left_out.push_back(std::to_string(count) + (count == 1 ? " event" : " events") +
                               " left out (a NUL byte or text that is not UTF-8)");
        }
        std::string line;
        for (const std::string& part : left_out) {
            line += (line.empty() ? "" : "; ") + part;
        }
        return line.empty() ? std::string() : "Calendar " + name + ": " + line;
    }
    std::string line = "Calendar " + name + ": " + *reading.failure;
    if (reading.copy_time) {
        try {
            const auto local = [](chr::sys_seconds time) {
                return LocalDateTime::from_unix_time(
                    static_cast<std::time_t>(time.time_since_epoch().count()), 0);
            };
            const LocalDateTime copy = local(*reading.copy_time);
            const LocalDateTime today = local(now);
            char buffer[48];
            if (copy.year() == today.year() && copy.month() == today.month() && copy.day() == today.day()) {
                std::snprintf(buffer, sizeof buffer, "%02d:%02d", copy.hour(), copy.minute());
            } else {
                std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d", copy.year(), copy.month(),
                              copy.day(), copy.hour(), copy.minute());
            }
            line += std::string(", using the copy from ") + buffer;
        } catch (const std::exception&) {
            // A time beyond the calendar's range: the line goes without it.
            line += ", using an earlier copy";
        }
    }
    return line;
}

std::unique_ptr<CalendarSource> make_calendar_source(const CalendarAddress& address, SourceOptions options) {
    if (address.kind == CalendarAddress::Kind::link) {
        return std::make_unique<LinkSource>(address.url, std::move(options));
    }
    if (address.kind == CalendarAddress::Kind::desktop) {
        return make_desktop_source(std::move(options));
    }
    return std::make_unique<PathSource>(address.path, std::move(options));
}

void remove_unused_copies(const fs::path& cache_directory, const std::vector<std::string>& links) {
    const fs::path directory = cache_directory.empty() ? calendar_cache_directory() : cache_directory;
    std::set<std::string> kept;
    for (const std::string& link : links) {
        kept.insert(copy_stem_of(link));
    }
    std::error_code error;
    fs::directory_iterator it(directory, error);
    for (fs::directory_iterator end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        const std::size_t dot = name.rfind('.');
        if (dot == std::string::npos || !is_copy_stem(name.substr(0, dot))) {
            continue;
        }
        const std::string suffix = name.substr(dot);
        if ((suffix == ".ics" || suffix == ".json") && !kept.contains(name.substr(0, dot))) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
}

fs::path calendar_cache_directory() {
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && *cache == '/') {
        return fs::path(cache) / "varnolt";
    }
    const char* home = std::getenv("HOME");
    return fs::path(home != nullptr ? home : "") / ".cache" / "varnolt";
}

}  // namespace varnolt
