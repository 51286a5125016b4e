#include "tray/startup_failure.h"

#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>

#include "tray/icon_image.h"
#include "tray/ring_notifier.h"

namespace varnolt::tray {
namespace {

constexpr const char* TITLE = "Varnolt";
constexpr int NOTIFY_TIMEOUT_MS = 1000;

// The failure is on standard error already: a display that cannot be opened after all
// (Qt's fatal message) ends the process with status 1, as the failure would, and Qt's
// warnings stay out of the way.
void quiet_message_handler(QtMsgType type, const QMessageLogContext&, const QString&) {
    if (type == QtFatalMsg) {
        ::_exit(1);
    }
}

}  // namespace

void show_startup_failure(const std::string& message, bool display_set) {
    qInstallMessageHandler(quiet_message_handler);
    int argc = 1;
    char program_name[] = "varnolt";
    char* argv[] = {program_name, nullptr};
    const QString text = QString::fromStdString(message);
    if (display_set) {
        const QApplication application(argc, argv);
        QApplication::setWindowIcon(build_app_icon());
        QMessageBox box(QMessageBox::Critical, TITLE, text, QMessageBox::Close);
        box.exec();
    } else {
        const QCoreApplication application(argc, argv);
        (void)notify_and_wait({QStringLiteral("Varnolt could not start"), text}, NOTIFY_TIMEOUT_MS);
    }
    qInstallMessageHandler(nullptr);
}

}  // namespace varnolt::tray
