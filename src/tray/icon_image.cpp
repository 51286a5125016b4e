// The tray picture, drawn in code at any size.
#include "tray/icon_image.h"

#include <QPainter>
#include <QPen>
#include <QPixmap>

namespace varnolt::tray {
namespace {

const QColor AMBER(255, 196, 0, 255);
const QColor DARK_SLATE(34, 36, 50, 255);

// A box (left, top, right, bottom) as a rectangle.
QRectF box(qreal left, qreal top, qreal right, qreal bottom) {
    return {left, top, right - left, bottom - top};
}

// QPainter centres a stroke on the shape's edge; shrink the box by half the width so the
// whole stroke lies inside it, as the shape's box describes.
QRectF stroke_box(const QRectF& outer, qreal width) {
    const qreal half = width / 2;
    return outer.adjusted(half, half, -half, -half);
}

// Angles in degrees clockwise from 3 o'clock on screen, as Qt's 1/16-degree counter-clockwise ones.
int qt_angle(double clockwise_degrees) {
    return static_cast<int>(-clockwise_degrees * 16);
}

}  // namespace

QImage build_icon_image(int size) {
    QImage image(size, size, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(static_cast<qreal>(size) / ICON_SIZE, static_cast<qreal>(size) / ICON_SIZE);

    // 1. The disc and its rim.
    const QRectF disc = box(8, 8, 56, 56);
    painter.setPen(Qt::NoPen);
    painter.setBrush(DARK_SLATE);
    painter.drawEllipse(disc);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(AMBER, 3));
    painter.drawEllipse(stroke_box(disc, 3));

    // 2. The arc over the top, clockwise from 200 to 340 degrees.
    QPen arc_pen(AMBER, 4);
    arc_pen.setCapStyle(Qt::FlatCap);
    painter.setPen(arc_pen);
    painter.drawArc(stroke_box(box(16, 16, 48, 48), 4), qt_angle(200), qt_angle(340 - 200));

    // 3. The bar and 4. the ball.
    painter.setPen(Qt::NoPen);
    painter.fillRect(box(29, 20, 35, 36), AMBER);
    painter.setBrush(AMBER);
    painter.drawEllipse(box(24, 34, 40, 50));
    painter.end();
    return image;
}

QIcon build_app_icon() {
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        icon.addPixmap(QPixmap::fromImage(build_icon_image(size)));
    }
    return icon;
}

}  // namespace varnolt::tray
