// Where an element's callback result puts its image on the dial.
#pragma once

#include "gauge_records.h"

namespace host {

// The angle a needle points at for its callback's result: degrees
// clockwise from the direction its bitmap shows. Without a scale table the
// result itself (not-a-number and the infinities: 0); with one,
// interpolated between the directions of the table's points from the
// needle's position, holding at either end, not-a-number on the first
// entry. Not reduced to one turn.
double NeedleAngle(const gauge::NeedleElement& needle, double value);
// Where a failed needle rests (failure action 2).
double RestAngle(const gauge::NeedleElement& needle);

// What the draw pass hands the renderer, within one turn (-360 to 360):
// a needle's angle, clockwise, resting when `rest`.
double NeedleDrawAngle(const gauge::NeedleElement& needle, double result, bool rest);
// A sprite's rotation in degrees anticlockwise: the angle_callback's
// result times angle_factor; 0 when resting (its window shown empty) or
// when that is not a finite number.
double SpriteDrawAngle(const gauge::SpriteElement& sprite, double result, bool rest);

}  // namespace host
