#include "core/calendar/eds_library.h"

#include <dlfcn.h>

#include <array>
#include <optional>
#include <string>

#include "core/calendar/library_symbols.h"
#include "core/error.h"

namespace varnolt {
namespace {

// EDS 3.46 (Debian 12) has libecal-2.0.so.2; later ones libecal-2.0.so.3. libedataserver
// kept its soname.
constexpr std::array ECAL_NAMES{"libecal-2.0.so.3", "libecal-2.0.so.2"};
constexpr const char* EDATASERVER_NAME = "libedataserver-1.2.so.27";

struct Loaded {
    std::optional<EdsLibrary> library;
    std::string missing;
};

Loaded load() {
    Loaded loaded;
    // Never closed: the libraries stay for the rest of the run, as linked ones would; GLib's
    // types cannot be unloaded.
    void* edataserver = ::dlopen(EDATASERVER_NAME, RTLD_NOW | RTLD_LOCAL);
    void* ecal = nullptr;
    for (const char* name : ECAL_NAMES) {
        if (edataserver != nullptr && ecal == nullptr) {
            ecal = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
        }
    }
    if (ecal == nullptr) {
        loaded.missing = "libecal-2.0";
        return loaded;
    }
    // libecal's own dependencies (GLib, GObject, GIO, libical-glib, libedataserver) answer
    // through its handle.
    EdsLibrary library{};
    std::string& missing = loaded.missing;
    resolve_symbol(ecal, "g_main_context_new", library.main_context_new, missing);
    resolve_symbol(ecal, "g_main_context_unref", library.main_context_unref, missing);
    resolve_symbol(ecal, "g_main_context_push_thread_default", library.main_context_push_thread_default,
                   missing);
    resolve_symbol(ecal, "g_main_context_pop_thread_default", library.main_context_pop_thread_default,
                   missing);
    resolve_symbol(ecal, "g_main_loop_new", library.main_loop_new, missing);
    resolve_symbol(ecal, "g_main_loop_run", library.main_loop_run, missing);
    resolve_symbol(ecal, "g_main_loop_quit", library.main_loop_quit, missing);
    resolve_symbol(ecal, "g_main_loop_unref", library.main_loop_unref, missing);
    resolve_symbol(ecal, "g_timeout_source_new", library.timeout_source_new, missing);
    resolve_symbol(ecal, "g_idle_source_new", library.idle_source_new, missing);
    resolve_symbol(ecal, "g_source_set_callback", library.source_set_callback, missing);
    resolve_symbol(ecal, "g_source_attach", library.source_attach, missing);
    resolve_symbol(ecal, "g_source_destroy", library.source_destroy, missing);
    resolve_symbol(ecal, "g_source_unref", library.source_unref, missing);
    resolve_symbol(ecal, "g_cancellable_new", library.cancellable_new, missing);
    resolve_symbol(ecal, "g_cancellable_cancel", library.cancellable_cancel, missing);
    resolve_symbol(ecal, "g_object_unref", library.object_unref, missing);
    resolve_symbol(ecal, "g_signal_connect_data", library.signal_connect_data, missing);
    resolve_symbol(ecal, "g_signal_handler_disconnect", library.signal_handler_disconnect, missing);
    resolve_symbol(ecal, "g_error_free", library.error_free, missing);
    resolve_symbol(ecal, "g_free", library.free, missing);
    resolve_symbol(ecal, "g_list_free_full", library.list_free_full, missing);
    resolve_symbol(ecal, "g_slist_free_full", library.slist_free_full, missing);
    resolve_symbol(ecal, "g_dbus_error_quark", library.dbus_error_quark, missing);
    resolve_symbol(ecal, "i_cal_component_as_ical_string", library.component_as_ical_string, missing);
    resolve_symbol(ecal, "i_cal_timezone_get_component", library.timezone_get_component, missing);
    resolve_symbol(ecal, "e_source_registry_new_sync", library.registry_new_sync, missing);
    resolve_symbol(ecal, "e_source_registry_list_sources", library.registry_list_sources, missing);
    resolve_symbol(ecal, "e_source_registry_check_enabled", library.registry_check_enabled, missing);
    resolve_symbol(ecal, "e_source_registry_ref_source", library.registry_ref_source, missing);
    resolve_symbol(ecal, "e_source_get_uid", library.source_get_uid, missing);
    resolve_symbol(ecal, "e_source_get_parent", library.source_get_parent, missing);
    resolve_symbol(ecal, "e_source_get_display_name", library.source_get_display_name, missing);
    resolve_symbol(ecal, "e_source_get_extension", library.source_get_extension, missing);
    resolve_symbol(ecal, "e_source_selectable_get_selected", library.source_selectable_get_selected, missing);
    resolve_symbol(ecal, "e_cal_client_connect_sync", library.cal_client_connect_sync, missing);
    resolve_symbol(ecal, "e_client_get_backend_property_sync", library.client_get_backend_property_sync,
                   missing);
    resolve_symbol(ecal, "e_cal_client_get_object_list_sync", library.cal_client_get_object_list_sync,
                   missing);
    resolve_symbol(ecal, "e_cal_client_get_timezone_sync", library.cal_client_get_timezone_sync, missing);
    resolve_symbol(ecal, "e_cal_client_get_view_sync", library.cal_client_get_view_sync, missing);
    resolve_symbol(ecal, "e_cal_client_view_set_flags", library.cal_client_view_set_flags, missing);
    resolve_symbol(ecal, "e_cal_client_view_start", library.cal_client_view_start, missing);
    resolve_symbol(ecal, "e_cal_client_view_stop", library.cal_client_view_stop, missing);
    if (missing.empty()) {
        loaded.library = library;
    }
    return loaded;
}

}  // namespace

const EdsLibrary& eds_library() {
    static const Loaded loaded = load();
    if (!loaded.library) {
        throw Error(ErrorKind::calendar, "Evolution Data Server is not installed");
    }
    return *loaded.library;
}

}  // namespace varnolt
