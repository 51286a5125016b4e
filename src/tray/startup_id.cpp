#include "tray/startup_id.h"

#if VARNOLT_HAVE_QPA
#include <qpa/qplatformnativeinterface.h>

#include <QGuiApplication>
#endif

namespace varnolt::tray {

void set_x11_startup_id([[maybe_unused]] const std::string& id) {
#if VARNOLT_HAVE_QPA
    if (id.empty() || QGuiApplication::platformName() != "xcb") {
        return;
    }
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    if (native == nullptr) {
        return;
    }
    // Qt's xcb platform offers the setter under this name only (QXcbNativeInterface). The
    // plain function type in between is the one a function pointer may pass through.
    using SetStartupId = void (*)(const char*);
    using AnyFunction = void (*)();
    if (const auto function = native->nativeResourceFunctionForIntegration("setstartupid")) {
        reinterpret_cast<SetStartupId>(reinterpret_cast<AnyFunction>(function))(id.c_str());
    }
#endif
}

}  // namespace varnolt::tray
