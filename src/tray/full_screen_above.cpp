#include "tray/full_screen_above.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

namespace varnolt::tray {
namespace {

// Makes the watched widget's window full-screen at its first exposure: by then the window
// manager has taken the window's initial state and maps it, so the request is one to a window
// it manages.
class FullScreenOnceMapped final : public QObject {
public:
    FullScreenOnceMapped(QWidget* widget, QWindow* window) : QObject(window), widget_(widget) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* window = qobject_cast<QWindow*>(watched);
        if (window != nullptr && event->type() == QEvent::Expose && window->isExposed()) {
            window->removeEventFilter(this);
            widget_->showFullScreen();
            deleteLater();
        }
        return false;
    }

private:
    QWidget* widget_;
};

}  // namespace

void show_full_screen_above(QWidget& window) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        window.showFullScreen();
        return;
    }
    window.show();
    QWindow* handle = window.windowHandle();
    if (handle == nullptr) {
        window.showFullScreen();
        return;
    }
    handle->installEventFilter(new FullScreenOnceMapped(&window, handle));
}

}  // namespace varnolt::tray
