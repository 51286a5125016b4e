/*
 * Checks the picture that build_icon_image() returns by sampling single pixels, not by comparing
 * it with a stored image. Each row pairs a point with the exact colour expected there, and pixel()
 * builds the image anew for every row. A further case fixes the size and the presence of an alpha
 * channel.
 */
#include <QGuiApplication>
#include <QTest>

#include "tray/icon_image.h"

namespace varnolt::tray {

class TestIconImage final : public QObject {
    Q_OBJECT

private slots:
    void pixel_data() {
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<QColor>("colour");
        const QColor transparent(0, 0, 0, 0);
        const QColor amber(255, 196, 0, 255);
        const QColor slate(34, 36, 50, 255);
        // 63 is the last index of a 64-pixel side, so these four points are the very corners.
        // Alpha 0 there shows that the painted shape does not reach them.
        QTest::newRow("top-left corner") << QPoint(0, 0) << transparent;
        QTest::newRow("top-right corner") << QPoint(63, 0) << transparent;
        QTest::newRow("bottom-left corner") << QPoint(0, 63) << transparent;
        QTest::newRow("bottom-right corner") << QPoint(63, 63) << transparent;
        QTest::newRow("rim") << QPoint(32, 9) << amber;
        QTest::newRow("arc") << QPoint(32, 17) << amber;
        QTest::newRow("bar") << QPoint(32, 28) << amber;
        QTest::newRow("ball") << QPoint(32, 42) << amber;
        QTest::newRow("disc") << QPoint(20, 44) << slate;
        QTest::newRow("arc near its left end") << QPoint(19, 24) << amber;
        QTest::newRow("below the arc's ends stays disc") << QPoint(18, 38) << slate;
    }

    void pixel() {
        QFETCH(QPoint, point);
        QFETCH(QColor, colour);
        const QImage image = build_icon_image();
        QCOMPARE(image.pixelColor(point), colour);
    }

    void size_and_format() {
        const QImage image = build_icon_image();
        QCOMPARE(image.size(), QSize(64, 64));
        QVERIFY(image.hasAlphaChannel());
    }
};

}  // namespace varnolt::tray

QTEST_MAIN(varnolt::tray::TestIconImage)
#include "test_icon_image.moc"
