// Renders the tray icon at the desktop theme's sizes: render_icons OUT_DIR SIZE...
// writes OUT_DIR/<size>x<size>/apps/org.varnolt.Varnolt.png for each size.
#include <QDir>
#include <QImage>
#include <QString>

#include <cstdio>
#include <cstdlib>

#include "tray/icon_image.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: render_icons OUT_DIR SIZE...\n");
        return 2;
    }
    const QString out_dir = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        const QString dir = QString("%1/%2x%2/apps").arg(out_dir).arg(size);
        if (size <= 0 || !QDir().mkpath(dir) ||
            !varnolt::tray::build_icon_image(size).save(dir + "/org.varnolt.Varnolt.png")) {
            std::fprintf(stderr, "render_icons: cannot write the %s pixel icon into %s\n", argv[i], argv[1]);
            return 1;
        }
    }
    return 0;
}
