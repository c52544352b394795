// Where an element's callback result puts its image: the one place the
// host turns a needle's setting into degrees (its scale table, not-a-number,
// turns) and a sprite's result into its rotation. The draw pass hands the
// renderer these angles; the renderer only places pixels.
#include "needle_angle.h"

#include <cmath>
#include <numbers>

namespace host {

using namespace gauge;

// The needle's angle for the value: degrees clockwise from the direction its
// bitmap shows. With a scale table each entry's point gives a direction from
// the pivot; between entries the angle runs clockwise from one direction to
// the next (the long way round where the points say so), and beyond either
// end it holds at that end's direction.
double NeedleAngle(const NeedleElement& n, double value) {
  if (n.nonlinearity == nullptr || n.nonlinearity_count < 2) return std::isfinite(value) ? value : 0.0;
  const NonlinearityEntry* t = n.nonlinearity;
  int count = n.nonlinearity_count;
  auto direction = [&](int i) {
    return std::atan2(static_cast<double>(t[i].point.y - n.header.position.y),
                      static_cast<double>(t[i].point.x - n.header.position.x)) *
           180.0 / std::numbers::pi;
  };
  if (!(value > t[0].value)) return direction(0);  // NaN rests on the first entry
  if (value >= t[count - 1].value) {
    // Accumulate the sweeps so the last direction is reached the same way.
    double angle = direction(0);
    for (int i = 0; i + 1 < count; ++i) {
      double sweep = std::fmod(direction(i + 1) - direction(i) + 720.0, 360.0);
      angle += sweep;
    }
    return angle;
  }
  double angle = direction(0);
  for (int i = 0; i + 1 < count; ++i) {
    double sweep = std::fmod(direction(i + 1) - direction(i) + 720.0, 360.0);
    if (value < t[i + 1].value) return angle + (value - t[i].value) / (t[i + 1].value - t[i].value) * sweep;
    angle += sweep;
  }
  return angle;
}

// Where a failed needle rests (failure action 2), as a pilot would read a
// dead instrument: a needle with a scale table that leaves part of its dial
// unswept parks in the middle of that gap, off every value (the
// tachometer's gap between 110 % and 0, the radio altimeter's flag window
// between 1500 and 0); a table that sweeps nearly all the way round rests on
// its first entry. A needle without a table rests at `aux_word` degrees,
// which the fine altimeter sets to its zero mark (90) and every other
// needle leaves at 0, the direction its bitmap shows.
double RestAngle(const NeedleElement& n) {
  constexpr double kMinGap = 10.0;  // degrees
  if (n.nonlinearity == nullptr || n.nonlinearity_count < 2) return n.aux_word;
  const NonlinearityEntry* t = n.nonlinearity;
  const double first = NeedleAngle(n, t[0].value);
  const double sweep = NeedleAngle(n, t[n.nonlinearity_count - 1].value) - first;
  const double gap = 360.0 - sweep;
  return gap >= kMinGap ? first - gap / 2 : first;
}

namespace {
// Any number of turns comes to the same place: the angle within one turn,
// with its sign (fmod), which is exact.
double OneTurn(double degrees) { return std::fmod(degrees, 360.0); }
}  // namespace

double NeedleDrawAngle(const NeedleElement& n, double result, bool rest) {
  return OneTurn(rest ? RestAngle(n) : NeedleAngle(n, result));
}

double SpriteDrawAngle(const SpriteElement& s, double result, bool rest) {
  const double angle = rest ? 0.0 : result * s.angle_factor;
  return std::isfinite(angle) ? OneTurn(angle) : 0.0;
}

}  // namespace host
