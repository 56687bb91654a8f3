// The Japanese Gothic faces of the plot and the progress windows.
//
// Needs a QGuiApplication (the font database).
#pragma once

#include <QString>

namespace polychoric::plot {

// A Japanese Gothic face installed here, looked up by family name: the fixed
// pitch one stands in for "ＭＳ ゴシック", the proportional one for
// "MS UI Gothic". IPA Gothic when it is installed, else a CJK face, else the
// platform's default.
enum class GothicFace { Fixed, Proportional };
QString gothic_family(GothicFace face);

}  // namespace polychoric::plot
