#include "desktop-app/ui-template.h"

#include <cstdlib>

namespace tovana::ui {

namespace {

// value * num / den rounded to the nearest integer, halves away from zero.
int MulDivRound(int value, int num, int den) {
  long long p = static_cast<long long>(value) * num;
  long long q = (std::llabs(p) * 2 + den) / (2LL * den);
  return static_cast<int>(p < 0 ? -q : q);
}

}  // namespace

int DialogUnitsToPixelsX(int units) { return MulDivRound(units, 6, 4); }

int DialogUnitsToPixelsY(int units) { return MulDivRound(units, 13, 8); }

PixelRect ToPixels(const ControlTemplate &c) {
  return {DialogUnitsToPixelsX(c.x), DialogUnitsToPixelsY(c.y), DialogUnitsToPixelsX(c.width),
          DialogUnitsToPixelsY(c.height)};
}

int PointsToPixels(int points) { return MulDivRound(points, 96, 72); }

}  // namespace tovana::ui
