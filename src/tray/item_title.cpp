// The StatusNotifierItem's Title: the program's display name, not its identifier.
#include "tray/item_title.h"

#ifdef VARNOLT_HAVE_DBUS
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QMetaClassInfo>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QVariant>
#include <QtEndian>

#include <algorithm>

#include "tray/wayland_activation.h"

namespace varnolt::tray {
namespace {

constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";
constexpr const char* ITEM_PATH = "/StatusNotifierItem";

bool implements_item(const QObject* object) {
    const QMetaObject* meta = object->metaObject();
    const int info = meta->indexOfClassInfo("D-Bus Interface");
    return info >= 0 && qstrcmp(meta->classInfo(info).value(), ITEM_INTERFACE) == 0;
}

// The item's image and tool tip types, as the StatusNotifierItem interface has them:
// a(iiay) (width, height, ARGB32 pixels in network byte order) and (sa(iiay)ss).
struct ItemPixmap {
    int width = 0;
    int height = 0;
    QByteArray pixels;
};
using ItemPixmaps = QList<ItemPixmap>;
struct ItemToolTip {
    QString icon_name;
    ItemPixmaps pixmaps;
    QString title;
    QString description;
};

QDBusArgument& operator<<(QDBusArgument& argument, const ItemPixmap& pixmap) {
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.pixels;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, ItemPixmap& pixmap) {
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.pixels;
    argument.endStructure();
    return argument;
}
QDBusArgument& operator<<(QDBusArgument& argument, const ItemToolTip& tip) {
    argument.beginStructure();
    argument << tip.icon_name << tip.pixmaps << tip.title << tip.description;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, ItemToolTip& tip) {
    argument.beginStructure();
    argument >> tip.icon_name >> tip.pixmaps >> tip.title >> tip.description;
    argument.endStructure();
    return argument;
}

}  // namespace
}  // namespace varnolt::tray

Q_DECLARE_METATYPE(varnolt::tray::ItemPixmap)
Q_DECLARE_METATYPE(varnolt::tray::ItemToolTip)

namespace varnolt::tray {
namespace {

// The icon at each of its sizes, and at 22 pixels too (panels' usual size) when it has
// nothing that small.
ItemPixmaps pixmaps_of(const QIcon& icon) {
    QList<QSize> sizes = icon.availableSizes();
    if (std::none_of(sizes.begin(), sizes.end(), [](const QSize& size) { return size.width() <= 22; })) {
        sizes.append(QSize(22, 22));
    }
    ItemPixmaps result;
    for (const QSize& size : sizes) {
        const QImage image = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
        ItemPixmap pixmap{image.width(), image.height(), {}};
        pixmap.pixels.reserve(static_cast<qsizetype>(image.width()) * image.height() * 4);
        for (int y = 0; y < image.height(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const quint32 argb = qToBigEndian(static_cast<quint32>(row[x]));
                pixmap.pixels.append(reinterpret_cast<const char*>(&argb), sizeof argb);
            }
        }
        result.append(pixmap);
    }
    return result;
}

// QtDBus lets the last adaptor of an interface on an object answer for it, so this one,
// made after Qt's, takes over the interface. It answers from the tray icon itself, and
// hands the methods to Qt's adaptor, whose signals it passes on.
class ItemInterface final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString AttentionIconName READ empty_text)
    Q_PROPERTY(varnolt::tray::ItemPixmaps AttentionIconPixmap READ no_pixmaps)
    Q_PROPERTY(QString AttentionMovieName READ empty_text)
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString IconName READ empty_text)
    Q_PROPERTY(varnolt::tray::ItemPixmaps IconPixmap READ icon_pixmap)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(bool ItemIsMenu READ item_is_menu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
    Q_PROPERTY(QString OverlayIconName READ empty_text)
    Q_PROPERTY(varnolt::tray::ItemPixmaps OverlayIconPixmap READ no_pixmaps)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(varnolt::tray::ItemToolTip ToolTip READ tool_tip)

public:
    ItemInterface(QObject* item, QDBusAbstractAdaptor* qt_interface, const QSystemTrayIcon& icon)
        : QDBusAbstractAdaptor(item), qt_(qt_interface), icon_(&icon) {
        // WORKAROUND: Qt's adaptor class is private, so its signals are named by string.
        for (const char* signal : {SIGNAL(NewAttentionIcon()), SIGNAL(NewIcon()), SIGNAL(NewOverlayIcon()),
                                   SIGNAL(NewMenu()), SIGNAL(NewTitle()), SIGNAL(NewToolTip())}) {
            connect(qt_interface, signal, this, signal);
        }
        connect(qt_interface, SIGNAL(NewStatus(QString)), this, SIGNAL(NewStatus(QString)));
    }

    [[nodiscard]] static QString empty_text() { return {}; }
    [[nodiscard]] static ItemPixmaps no_pixmaps() { return {}; }
    [[nodiscard]] QString category() const { return pass("Category").toString(); }
    [[nodiscard]] ItemPixmaps icon_pixmap() const {
        return icon_ ? pixmaps_of(icon_->icon()) : ItemPixmaps();
    }
    [[nodiscard]] QString id() const { return pass("Id").toString(); }
    [[nodiscard]] bool item_is_menu() const { return pass("ItemIsMenu").toBool(); }
    [[nodiscard]] QDBusObjectPath menu() const { return pass("Menu").value<QDBusObjectPath>(); }
    [[nodiscard]] QString status() const { return pass("Status").toString(); }
    [[nodiscard]] static QString title() { return QGuiApplication::applicationDisplayName(); }
    [[nodiscard]] ItemToolTip tool_tip() const {
        return {{}, {}, icon_ ? icon_->toolTip() : QString(), description_};
    }
    // The tool tip's second part, which Qt's own interface leaves empty (it fills it only
    // with a message shown beside the icon); hosts are told of a change.
    void set_description(const QString& description) {
        if (description != description_) {
            description_ = description;
            emit NewToolTip();
        }
    }

public slots:
    // NOLINTBEGIN(readability-identifier-naming): the interface's own method names.
    // Each call is a click of its own: a token that came before it and that its action did
    // not take is dropped after it.
    void Activate(int x, int y) { call("Activate", x, y); }
    // Hosts that draw the exported menu themselves never call this; one that does not
    // (swaybar) asks the item to show its own menu at (x, y).
    void ContextMenu(int x, int y) {
        if (QMenu* menu = icon_ ? icon_->contextMenu() : nullptr) {
            if (QGuiApplication::platformName().startsWith("wayland")) {
                // With no window of the program's to hang from, the menu opens on Wayland as a
                // window of its own; at a fixed size a tiling compositor (sway) floats it rather
                // than filling the screen with it.
                menu->setFixedSize(menu->sizeHint());
            }
            menu->popup(QPoint(x, y));
        }
        call("ContextMenu", x, y);
    }
    void SecondaryActivate(int x, int y) { call("SecondaryActivate", x, y); }
    // A panel on Wayland hands over an xdg-activation token before the click: the window or
    // the opener the click starts takes it. It never goes into this process's environment,
    // where setting it would race with the scheduler thread's getenv and localtime_r.
    static void ProvideXdgActivationToken(const QString& token) {
        if (QGuiApplication::platformName().startsWith("wayland")) {
            ClickActivationToken::keep(token.toStdString());
        }
    }
    void Scroll(int delta, const QString& orientation) {
        if (qt_) {
            QMetaObject::invokeMethod(qt_, "Scroll", Q_ARG(int, delta), Q_ARG(QString, orientation));
        }
        ClickActivationToken::drop();
    }

signals:
    void NewAttentionIcon();
    void NewIcon();
    void NewOverlayIcon();
    void NewMenu();
    void NewStatus(const QString&);
    void NewTitle();
    void NewToolTip();
    // NOLINTEND(readability-identifier-naming)

private:
    [[nodiscard]] QVariant pass(const char* name) const { return qt_ ? qt_->property(name) : QVariant(); }
    void call(const char* method, int x, int y) {
        if (qt_) {
            QMetaObject::invokeMethod(qt_, method, Q_ARG(int, x), Q_ARG(int, y));
        }
        ClickActivationToken::drop();
    }

    QPointer<QDBusAbstractAdaptor> qt_;
    QPointer<const QSystemTrayIcon> icon_;
    QString description_;
};

// Qt registers the item on a bus connection of its own, named like the item's service:
// "org.kde.StatusNotifierItem-<pid>-<n>", n counting the process's tray icons from 1.
QObject* qt_item() {
    for (int n = 1; n <= 4; ++n) {
        const QString name =
            QString("%1-%2-%3").arg(ITEM_INTERFACE).arg(QCoreApplication::applicationPid()).arg(n);
        if (QObject* item = QDBusConnection(name).objectRegisteredAt(ITEM_PATH)) {
            return item;
        }
    }
    return QDBusConnection::sessionBus().objectRegisteredAt(ITEM_PATH);
}

}  // namespace

void show_display_name_as_item_title(const QSystemTrayIcon& icon) {
    QObject* item = qt_item();
    if (item == nullptr) {
        return;
    }
    QDBusAbstractAdaptor* qt_interface = nullptr;
    for (QObject* child : item->children()) {
        if (qobject_cast<ItemInterface*>(child) != nullptr) {
            return;  // already in front
        }
        if (auto* adaptor = qobject_cast<QDBusAbstractAdaptor*>(child);
            adaptor != nullptr && implements_item(adaptor)) {
            qt_interface = adaptor;
        }
    }
    if (qt_interface != nullptr) {
        qDBusRegisterMetaType<ItemPixmap>();
        qDBusRegisterMetaType<ItemPixmaps>();
        qDBusRegisterMetaType<ItemToolTip>();
        new ItemInterface(item, qt_interface, icon);
    }
}

void set_item_tool_tip_description(const QString& description) {
    QObject* item = qt_item();
    if (item == nullptr) {
        return;
    }
    for (QObject* child : item->children()) {
        if (auto* ours = qobject_cast<ItemInterface*>(child)) {
            ours->set_description(description);
            return;
        }
    }
}

}  // namespace varnolt::tray

#include "item_title.moc"

#else

namespace varnolt::tray {

void show_display_name_as_item_title(const QSystemTrayIcon&) {}
void set_item_tool_tip_description(const QString&) {}

}  // namespace varnolt::tray

#endif
