#include "plot/fonts.hpp"

#include <QFontDatabase>
#include <QStringList>

namespace polychoric::plot {

QString gothic_family(GothicFace face)
{
    const QStringList wanted = face == GothicFace::Fixed
                                   ? QStringList{"IPAGothic", "IPAPGothic", "Noto Sans Mono CJK JP", "Noto Sans CJK JP"}
                                   : QStringList{"IPAPGothic", "IPAGothic", "Noto Sans CJK JP"};
    const QStringList installed = QFontDatabase::families();
    for (const QString& family : wanted) {
        if (installed.contains(family, Qt::CaseInsensitive)) {
            return family;
        }
    }
    return QFontDatabase::systemFont(face == GothicFace::Fixed ? QFontDatabase::FixedFont : QFontDatabase::GeneralFont)
        .family();
}

}  // namespace polychoric::plot
