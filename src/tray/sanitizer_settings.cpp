// Sanitizer settings for every program that runs Qt: the tray program, the icon tool and the
// widget tests. They are compiled in because the tray tests start the program with an
// environment of their own, where ASAN_OPTIONS or TSAN_OPTIONS would not reach it. Only
// sanitizer builds define anything here.

// Under LeakSanitizer the ordinary return is checked for leaks. Qt's D-Bus tray caches the
// meta-object of the watcher's interface for the session bus, which Qt never frees, and
// Qt's Wayland plugin leaves protocol objects of libwayland-client alive at exit. The stacks
// through Qt are cut short (no frame pointers there), so the modules name them.
#if defined(__SANITIZE_ADDRESS__)
#define VARNOLT_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARNOLT_LEAK_CHECKED 1
#endif
#endif
#ifdef VARNOLT_LEAK_CHECKED
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    // Qt 6.8's Wayland plugin keeps xkbcommon's context and compose state to the end. The
    // desktop's calendars run GLib on a thread that the end of the program leaves (a read may
    // be abandoned), with what GLib and Evolution Data Server hold there.
    return "leak:libQt6DBus.so\n"
           "leak:libwayland-client.so\n"
           "leak:libxkbcommon.so\n"
           "leak:libglib-2.0.so\n";
}
// A suppressed leak is no finding: standard error stays as the program wrote it.
extern "C" const char* __lsan_default_options();
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}

// Qt unloads its plugins (input contexts, platform themes, the Wayland shell integration)
// before the leak check runs at exit; a stack through an unloaded library names no module,
// so no suppression can match it, and which plugins load depends on what the machine has
// installed (ibus, GNOME, Plasma). Under LeakSanitizer every library stays loaded until the
// process ends, as RTLD_NODELETE would keep it: this dlclose, which the dynamic linker
// binds for Qt in place of libc's, does nothing.
extern "C" int dlclose(void* handle);
extern "C" int dlclose(void* /*handle*/) {
    return 0;
}
#endif

// Under ThreadSanitizer: Qt is not built with it. Its QMutex, QSemaphore and QWaitCondition
// wait on futexes and its atomics are not instrumented, so the ordering that Qt's own locks
// and queued events give is invisible and every handoff inside Qt (the thread pool that
// scales and writes images, the event queue that carries a queued call, the D-Bus thread,
// the X11 event reader) looks like a race. A race whose stacks both stay out of Qt is still
// reported: the tray's own shared state (live settings, status line, stop signal) is
// guarded by std::mutex, which ThreadSanitizer sees. libdbus's connection and dispatch
// locks, which Qt supplies, nest either way round. QtTest's watchdog thread runs in the
// widget tests. glibc's time functions (mktime, localtime_r) guard the zone with a lock of
// glibc's own, which it does not see either: calendars read at once meet there. GLib, which
// the desktop's calendars run on a thread of their own, is not built with it either.
#if defined(__SANITIZE_THREAD__)
#define VARNOLT_RACE_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VARNOLT_RACE_CHECKED 1
#endif
#endif
#ifdef VARNOLT_RACE_CHECKED
extern "C" const char* __tsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions() {
    return "race:libQt6Core.so\n"
           "race:libQt6Gui.so\n"
           "race:libQt6Widgets.so\n"
           "race:libQt6DBus.so\n"
           "race:libQt6XcbQpa.so\n"
           "race:libxcb.so\n"
           "race:libdbus-1.so\n"
           "deadlock:libdbus-1.so\n"
           "race:libQt6Test.so\n"
           "race:libglib-2.0.so\n"
           "race:tzset_internal\n";
}
#endif
