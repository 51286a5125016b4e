// The click's activation token, and a window's activation with it over xdg_activation_v1.
#include "tray/wayland_activation.h"

#include <utility>

#if VARNOLT_HAVE_XDG_ACTIVATION
#include <qpa/qplatformnativeinterface.h>
#include <wayland-client.h>
#include <xdg-activation-v1-client-protocol.h>

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <cstdint>

#include "tray/wayland_dialog.h"
#include "tray/wayland_globals.h"
#endif

namespace varnolt::tray {
namespace {

// The one token slot of the process, shared by keep(), take() and drop(). It has no lock, which is
// why all three stay on the main thread.
std::string& kept_token() {
    static std::string token;
    return token;
}

#if VARNOLT_HAVE_XDG_ACTIVATION

// The compositor's xdg_activation_v1, bound once on Qt's connection, or null when there is
// none.
xdg_activation_v1* xdg_activation(wl_display* display) {
    // The first call settles the result for good: a null is kept as well, so a compositor without
    // the protocol is asked only once.
    static auto* const activation =
        reinterpret_cast<xdg_activation_v1*>(bind_wayland_global(display, xdg_activation_v1_interface, 1));
    return activation;
}

void send_activation(QWindow& window, const std::string& token) {
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    if (native == nullptr) {
        return;
    }
    auto* display = static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display"));
    auto* surface = static_cast<wl_surface*>(native->nativeResourceForWindow("surface", &window));
    // xdg_activation() remembers its first answer, so it is not called until both the display and
    // the window's surface are there.
    xdg_activation_v1* activation =
        display != nullptr && surface != nullptr ? xdg_activation(display) : nullptr;
    if (activation != nullptr) {
        xdg_activation_v1_activate(activation, token.c_str(), surface);
    }
}

// A token that waits for its window's first frame. Qt answers the first expose by drawing the
// frame and committing it to the surface; the activation, queued from the expose, follows it
// to the compositor.
class PendingActivation final : public QObject {
    Q_OBJECT

public:
    // The window is the parent, so a window destroyed before its first frame takes the waiting
    // token with it.
    PendingActivation(QWindow& window, std::string token)
        : QObject(&window), window_(window), token_(std::move(token)) {
        window.installEventFilter(this);
    }

    // Stays true between the expose and the queued send(), so a token that arrives in that gap
    // still replaces the older one.
    [[nodiscard]] bool waiting() const { return !sent_; }
    void replace_token(std::string token) { token_ = std::move(token); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Qt sends an expose event also when a window stops being visible; isExposed() tells the
        // two apart.
        if (watched == &window_ && event->type() == QEvent::Expose && window_.isExposed()) {
            window_.removeEventFilter(this);
            // A filter sees the event before the window does, so a direct call would reach the
            // compositor ahead of the frame.
            QMetaObject::invokeMethod(this, &PendingActivation::send, Qt::QueuedConnection);
        }
        return false;
    }

private:
    void send() {
        // deleteLater() leaves this object among the window's children for a while; the flag stops
        // activate_with_token() from handing it another token.
        sent_ = true;
        // The window may have been hidden since the expose; the token is then dropped.
        if (window_.isExposed()) {
            send_activation(window_, token_);
        }
        deleteLater();
    }

    QWindow& window_;
    std::string token_;
    bool sent_ = false;
};

#endif

}  // namespace

void ClickActivationToken::keep(std::string token) {
    // 1024 characters are kept; 1025 leave the slot empty, and the earlier token is gone too.
    kept_token() = token.size() <= MAX_LENGTH ? std::move(token) : std::string();
}

std::string ClickActivationToken::take() {
    return std::exchange(kept_token(), {});
}

void ClickActivationToken::drop() {
    kept_token().clear();
}

void activate_with_token([[maybe_unused]] QWidget& window, [[maybe_unused]] const std::string& token) {
#if VARNOLT_HAVE_XDG_ACTIVATION
    QWindow* handle = window.windowHandle();
    if (token.empty() || handle == nullptr || !on_wayland()) {
        return;
    }
    // Looked up before isExposed() is asked: a window can be exposed while its send() is still
    // queued, and a token sent at once would overtake the first frame.
    auto* pending = handle->findChild<PendingActivation*>(QString(), Qt::FindDirectChildrenOnly);
    if (pending != nullptr && pending->waiting()) {
        pending->replace_token(token);
    } else if (handle->isExposed()) {
        send_activation(*handle, token);
    } else {
        new PendingActivation(*handle, token);
    }
#endif
}

}  // namespace varnolt::tray

#if VARNOLT_HAVE_XDG_ACTIVATION
#include "wayland_activation.moc"
#endif
