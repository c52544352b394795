// The fuzz targets replay an input only if every input starts from a module
// as loading leaves it: ModuleReset must undo what a run left in the
// module's statics, and nothing else.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

// Knob 1 of the indicator: its right half steps the selector forward.
constexpr int KNOB1_NEXT_X = 35, KNOB1_Y = 177;

double Knob1Image(host::PanelHost& host) {
  host::Gauge& g = host.Load(fuzz::ModulePath(fuzz::FindInstrument("rmi")));
  g.Start();
  g.Cycle();
  const host::ElementState* knob = nullptr;
  for (const host::ElementState* s : g.Elements())
    if (s->element->resource_id == 5120) knob = s;
  EXPECT_NE(knob, nullptr);
  double image = knob ? knob->value : -1.0;
  // Leave the selector on ADF and the tree killed: state a later load must
  // not see.
  g.Click(KNOB1_NEXT_X, KNOB1_Y);
  g.Click(KNOB1_NEXT_X, KNOB1_Y);
  g.Kill();
  host.Unload(g);
  return image;
}

TEST(ModuleReset, EveryRunStartsFromTheLoadedModule) {
  fuzz::ModuleReset reset(fuzz::ModulePath(fuzz::FindInstrument("rmi")));
  {
    host::PanelHost host;
    EXPECT_EQ(Knob1Image(host), 1.0);  // VOR after loading
  }
  // Without the reset the second load would find the first one's selector
  // on ADF, and the host would refuse a module whose ImportTable already
  // holds a service table.
  reset.Restore();
  {
    host::PanelHost host;
    EXPECT_EQ(Knob1Image(host), 1.0);
    EXPECT_TRUE(host.faults().empty());
  }
}

}  // namespace
