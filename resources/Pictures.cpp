#include "Pictures.h"

#include <QImage>

// The application icon is compiled in as pixels (tools/draw_icons.py writes them), the other pictures
// as XPM (tools/pictures_to_xpm.sh makes them from the PNG pictures): QImage reads these
// arrays directly, where loading a PNG file would first load every image plugin Qt has.
#include "icons/icon_pixels.h"
#include "pictures/xpm/banner.xpm"
#include "pictures/xpm/question_16.xpm"
#include "pictures/xpm/question_32.xpm"

namespace pictures {

namespace {

QIcon twoSizes(const char *const *large, const char *const *small)
{
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(QImage(large)));
    icon.addPixmap(QPixmap::fromImage(QImage(small)));
    return icon;
}

} // namespace

QIcon applicationIcon()
{
    const auto add = [](QIcon &icon, const std::uint32_t *pixels, int size) {
        icon.addPixmap(QPixmap::fromImage(QImage(reinterpret_cast<const uchar *>(pixels), size, size,
            QImage::Format_ARGB32)));
    };
    QIcon icon;
    add(icon, icon_pixels::kestrola_16, 16);
    add(icon, icon_pixels::kestrola_22, 22);
    add(icon, icon_pixels::kestrola_24, 24);
    add(icon, icon_pixels::kestrola_32, 32);
    add(icon, icon_pixels::kestrola_48, 48);
    add(icon, icon_pixels::kestrola_64, 64);
    return icon;
}

QIcon questionIcon()
{
    return twoSizes(question_32_xpm, question_16_xpm);
}

QPixmap questionMark()
{
    return QPixmap::fromImage(QImage(question_32_xpm));
}

QPixmap banner()
{
    return QPixmap::fromImage(QImage(banner_xpm));
}

} // namespace pictures
