#pragma once

#include <cstdint>

namespace varnolt {

// The few GLib, libical-glib and Evolution Data Server calls the desktop's calendars need,
// declared here with opaque pointers instead of taken from the libraries' headers: the
// library is loaded at run time, from EDS 3.46 (libecal-2.0.so.2) or a later one
// (libecal-2.0.so.3), and its -dev packages would bring the headers of one version and some
// forty packages of GLib, libsoup and libsecret headers to every build.
namespace eds {

using gboolean = int;
using GSourceFunc = gboolean (*)(void* data);
using GDestroyNotify = void (*)(void* data);

// A GError's public fields.
struct GError {
    std::uint32_t domain;
    int code;
    char* message;
};

// A GList's and a GSList's public fields.
struct GList {
    void* data;
    GList* next;
    GList* prev;
};
struct GSList {
    void* data;
    GSList* next;
};

inline constexpr int E_CAL_CLIENT_SOURCE_TYPE_EVENTS = 0;
inline constexpr int E_CAL_CLIENT_VIEW_FLAGS_NONE = 0;
// GDBusError's "the name was not provided by any .service files".
inline constexpr int G_DBUS_ERROR_SERVICE_UNKNOWN = 2;
inline constexpr int G_DBUS_ERROR_NAME_HAS_NO_OWNER = 3;
inline constexpr int G_DBUS_ERROR_SPAWN_EXEC_FAILED = 15;
inline constexpr int G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND = 25;

}  // namespace eds

struct EdsLibrary {
    // GLib and GObject.
    void* (*main_context_new)();
    void (*main_context_unref)(void* context);
    void (*main_context_push_thread_default)(void* context);
    void (*main_context_pop_thread_default)(void* context);
    void* (*main_loop_new)(void* context, eds::gboolean is_running);
    void (*main_loop_run)(void* loop);
    void (*main_loop_quit)(void* loop);
    void (*main_loop_unref)(void* loop);
    void* (*timeout_source_new)(unsigned int interval_ms);
    void* (*idle_source_new)();
    void (*source_set_callback)(void* source, eds::GSourceFunc function, void* data,
                                eds::GDestroyNotify notify);
    unsigned int (*source_attach)(void* source, void* context);
    void (*source_destroy)(void* source);
    void (*source_unref)(void* source);
    void* (*cancellable_new)();
    void (*cancellable_cancel)(void* cancellable);
    void (*object_unref)(void* object);
    unsigned long (*signal_connect_data)(void* instance, const char* signal, void (*handler)(), void* data,
                                         void* destroy_data, int flags);
    void (*signal_handler_disconnect)(void* instance, unsigned long handler);
    void (*error_free)(eds::GError* error);
    void (*free)(void* memory);
    void (*list_free_full)(eds::GList* list, eds::GDestroyNotify free_function);
    void (*slist_free_full)(eds::GSList* list, eds::GDestroyNotify free_function);
    std::uint32_t (*dbus_error_quark)();
    // libical-glib.
    char* (*component_as_ical_string)(void* component);
    void* (*timezone_get_component)(void* zone);
    // libedataserver.
    void* (*registry_new_sync)(void* cancellable, eds::GError** error);
    eds::GList* (*registry_list_sources)(void* registry, const char* extension_name);
    eds::gboolean (*registry_check_enabled)(void* registry, void* source);
    void* (*registry_ref_source)(void* registry, const char* uid);
    const char* (*source_get_uid)(void* source);
    const char* (*source_get_parent)(void* source);
    const char* (*source_get_display_name)(void* source);
    void* (*source_get_extension)(void* source, const char* extension_name);
    eds::gboolean (*source_selectable_get_selected)(void* extension);
    // libecal.
    void* (*cal_client_connect_sync)(void* source, int source_type, std::uint32_t wait_for_connected_seconds,
                                     void* cancellable, eds::GError** error);
    eds::gboolean (*client_get_backend_property_sync)(void* client, const char* name, char** value,
                                                      void* cancellable, eds::GError** error);
    eds::gboolean (*cal_client_get_object_list_sync)(void* client, const char* query,
                                                     eds::GSList** components, void* cancellable,
                                                     eds::GError** error);
    eds::gboolean (*cal_client_get_timezone_sync)(void* client, const char* tzid, void** zone,
                                                  void* cancellable, eds::GError** error);
    eds::gboolean (*cal_client_get_view_sync)(void* client, const char* query, void** view, void* cancellable,
                                              eds::GError** error);
    void (*cal_client_view_set_flags)(void* view, int flags, eds::GError** error);
    void (*cal_client_view_start)(void* view, eds::GError** error);
    void (*cal_client_view_stop)(void* view, eds::GError** error);
};

// Evolution Data Server's client libraries, loaded once, the first time the desktop's
// calendars are read: a start without them loads none of EDS. Throws
// Error(ErrorKind::calendar, "Evolution Data Server is not installed") when they are missing
// or lack a call.
[[nodiscard]] const EdsLibrary& eds_library();

}  // namespace varnolt
