// Every instrument through a long flight: each picture redrawn in place, a
// frame after the other (the renderer the tools and the workbench keep), is
// the picture drawn afresh from the same frame, pixel for pixel. The flight
// moves every needle, card and counter, jumps as well as creeps, turns the
// indicator's selectors, fails and restores each instrument, and goes from
// day to night and back; pictures are compared alone, at two scales, and
// on a panel.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "panel_host.h"
#include "render.h"

namespace host::render {
namespace {

const std::vector<std::string> kModules = {"Qx.Morvane.Radalt", "Qx.Morvane.Rpm", "VAZO_DUAL_DME",
                                           "VAZO_HOEHE_FEIN",   "ZT.KV-001",      "pyr.bkv-3"};

std::string ModulePath(const std::string& name) { return std::string(GAUGE_MODULE_DIR) + "/" + name + ".so"; }

// The first pixel where two pictures differ, or "" when they are the same.
std::string FirstDifference(const Image& a, const Image& b) {
  if (a.width != b.width || a.height != b.height)
    return "size " + std::to_string(a.width) + "x" + std::to_string(a.height) + " against " + std::to_string(b.width) +
           "x" + std::to_string(b.height);
  if (a.pixels == b.pixels) return "";  // at once (memcmp), even unoptimised
  size_t n = 0, first = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i)
    if (a.pixels[i] != b.pixels[i] && n++ == 0) first = i;
  if (n == 0) return "";
  return std::to_string(n) + " pixels differ, the first at (" + std::to_string(first % a.width) + ", " +
         std::to_string(first / a.width) + ")";
}

// The picture drawn afresh: a picture the renderer has not drawn before
// (its name is new), with the bitmaps it has converted already.
const Image& Afresh(Renderer& r, const Frame& frame, const RenderOptions& o, int serial) {
  static Frame copy;
  copy = frame;
  copy.gauge = frame.gauge + " afresh " + std::to_string(serial);
  return r.DrawFrame(copy, o);
}

TEST(Flight, PicturesRedrawnInPlaceAreThePicturesDrawnAfresh) {
  for (const auto& m : kModules)
    if (!std::filesystem::exists(ModulePath(m))) GTEST_SKIP() << m << " is not built";
  PanelHost host;
  host.trace().enabled = false;
  std::vector<Gauge*> gauges;
  for (const auto& m : kModules) gauges.push_back(&host.Load(ModulePath(m)));
  for (Gauge* g : gauges) g->Start();

  Renderer kept, kept_large, fresh;
  RenderOptions day, large;
  large.scale = 1.5;
  // The panel's own drawing afresh: labels it has not drawn before.
  std::vector<std::string> labels(kModules.size()), other(kModules.size());
  for (size_t i = 0; i < kModules.size(); ++i) labels[i] = kModules[i], other[i] = kModules[i] + "'";

  constexpr int kFrames = 1200;
  int compared = 0;
  for (int step = 0; step < kFrames; ++step) {
    const double s = step / static_cast<double>(kFrames);
    // Creeping most of the time, with a jump now and then.
    const double jump = step % 97 == 0 ? 0.37 : 0;
    host.AdvanceTime(1 / 18.2);
    host.SetVar(74, -300 + 12000 * std::fmod(s + jump, 1.0));  // altitude, ft
    host.SetVar(73, 2 + 900 * std::fmod(2 * s + jump, 1.0));   // radio altitude, m
    host.SetVar(81, std::fmod(720 * s + 180 * jump, 360));     // heading
    host.SetVar(39, std::fmod(1080 * s, 360));                 // ADF bearing
    host.SetVar(59, std::fmod(90 + 500 * s, 360));             // VOR 2 bearing
    host.SetVar(25, std::fmod(65536 * 3 * s, 65536));          // VOR 1 radial
    host.SetVar(49, step % 300 < 250);                         // VOR 1 signal
    host.SetVar(31, step % 200 < 20 ? 0.05 : 2 + 150 * s);     // DME 1: too near, then a distance
    host.SetVar(32, 120 + 200 * s);
    host.SetVar(35, 80 - 70 * s);  // DME 2
    host.SetVar(36, 250);
    host.SetVar(135, 16384 * std::fmod(3 * s, 1.0));  // engines
    host.SetVar(170, 16384 * std::fmod(1 - 2 * s, 1.0));
    host.SetVar(335, step < kFrames / 2 ? 2 : 1);  // the fine altimeter's units
    // Failures 1 and 2 on and off in turn; night for the middle third.
    host.SetFailure(1, step % 400 >= 150 && step % 400 < 200);
    host.SetFailure(2, step % 400 >= 250 && step % 400 < 300);
    const bool night = step >= kFrames / 3 && step < 2 * kFrames / 3;
    host.SetNight(night);
    day.night = large.night = night;
    // The indicator's selectors stepped on and back.
    if (step % 150 == 75) {
      Gauge* rmi = gauges.back();
      rmi->Click(step % 300 == 75 ? 35 : 161, 177);
    }
    for (Gauge* g : gauges) g->Cycle();
    ASSERT_TRUE(host.faults().empty()) << host.faults().front().message;

    std::vector<PanelEntry> entries;
    for (size_t i = 0; i < gauges.size(); ++i) entries.push_back({labels[i], &gauges[i]->frame(), nullptr});
    // Every frame is drawn in place; every third is also drawn afresh and
    // compared (a fresh drawing costs a whole picture).
    const bool compare = step % 3 == 0;
    for (size_t i = 0; i < gauges.size(); ++i) {
      const Frame& frame = gauges[i]->frame();
      const Image& in_place = kept.DrawFrame(frame, day);
      if (compare) {
        const std::string d = FirstDifference(in_place, Afresh(fresh, frame, day, step));
        ASSERT_EQ(d, "") << kModules[i] << ", frame " << step << (night ? " (night)" : "");
      }
      const Image& in_place_large = kept_large.DrawFrame(frame, large);
      if (compare && i % 2 == static_cast<size_t>(step % 2)) {
        const std::string d = FirstDifference(in_place_large, Afresh(fresh, frame, large, step));
        ASSERT_EQ(d, "") << kModules[i] << " at scale 1.5, frame " << step << (night ? " (night)" : "");
      }
    }
    const Image& panel = kept.DrawPanel(entries, day);
    if (compare) {
      std::vector<PanelEntry> renamed = entries;
      for (size_t i = 0; i < renamed.size(); ++i) renamed[i].label = other[i];
      fresh.DrawPanel(renamed, day);  // so that the next one is drawn whole
      const std::string d = FirstDifference(panel, fresh.DrawPanel(entries, day));
      ASSERT_EQ(d, "") << "the panel, frame " << step << (night ? " (night)" : "");
      ++compared;
    }
  }
  EXPECT_EQ(compared, kFrames / 3);
}

}  // namespace
}  // namespace host::render
