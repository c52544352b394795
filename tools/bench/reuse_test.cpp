// A renderer kept across frames (its bitmap surfaces, backdrops and picture
// buffers reused) draws every frame exactly as a fresh renderer does: the
// six instruments moving through several states, day and night, with and
// without the mouse overlay, at whole and fractional scales.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "alloc_count.h"
#include "panel_host.h"
#include "render.h"

namespace {

TEST(RendererReuse, SameAsFresh) {
  host::PanelHost panel;
  panel.trace().enabled = false;
  std::vector<host::Gauge*> gauges;
  for (const auto& e : std::filesystem::directory_iterator(GAUGE_MODULE_DIR))
    if (e.path().extension() == ".so") gauges.push_back(&panel.Load(e.path().string()));
  ASSERT_FALSE(gauges.empty());
  for (host::Gauge* g : gauges) g->Start();
  std::vector<std::vector<host::MouseArea>> areas;
  for (host::Gauge* g : gauges) areas.push_back(g->MouseAreas());
  std::vector<host::render::PanelEntry> entries;
  for (size_t i = 0; i < gauges.size(); ++i) entries.push_back({gauges[i]->name(), &gauges[i]->frame(), &areas[i]});

  host::render::Renderer kept;  // one for every option and state, as a workbench keeps it
  for (bool night : {false, true})
    for (bool overlay : {false, true})
      for (double scale : {1.0, 1.5}) {
        host::render::RenderOptions o;
        o.night = night;
        o.mouse_overlay = overlay;
        o.scale = scale;
        for (int step = 0; step < 3; ++step) {
          panel.SetVar(74, 1000 + 2345 * step);  // altitude
          panel.SetVar(73, 100 * step);          // radio altitude
          panel.SetVar(81, 77 * step);           // heading
          panel.SetVar(39, 50 * step);           // ADF bearing
          panel.SetVar(31, 7.7 * step);          // DME 1
          panel.SetVar(135, 3000 * step);        // engines
          panel.SetVar(170, 2000 * step);
          panel.SetFailure(1, step == 2);
          for (host::Gauge* g : gauges) g->Cycle();
          SCOPED_TRACE(testing::Message()
                       << "night " << night << ", overlay " << overlay << ", scale " << scale << ", step " << step);
          const auto a = kept.RenderPanel(entries, o);
          EXPECT_TRUE(a.pixels == host::render::Renderer().RenderPanel(entries, o).pixels) << "panel";
          for (uint32_t p : a.pixels) ASSERT_EQ(p >> 24, 0u) << "a pixel keeps a top byte";
          for (size_t i = 0; i < gauges.size(); ++i) {
            const auto b = kept.RenderFrame(gauges[i]->frame(), o, &areas[i]);
            EXPECT_TRUE(b.pixels == host::render::RenderFrame(gauges[i]->frame(), o, &areas[i]).pixels)
                << gauges[i]->name();
            for (uint32_t p : b.pixels) ASSERT_EQ(p >> 24, 0u) << gauges[i]->name() << ": a pixel keeps a top byte";
          }
        }
      }
}

// In steady state a frame allocates nothing, also when an item comes and
// goes from frame to frame: each item keeps its row spans' storage.
TEST(RendererReuse, NoAllocationWhileItemsComeAndGo) {
  if (!alloc_count::CountingAllocations()) GTEST_SKIP() << "allocations are not counted in this build";
  host::Bitmap dial, needle;
  dial.width = dial.height = 64;
  dial.palette_size = 2, dial.palette[1] = {90, 90, 90};
  dial.pixels.assign(64 * 64, 1);
  needle.width = 4, needle.height = 30;
  needle.palette_size = 2, needle.palette[1] = {250, 250, 250};
  needle.pixels.assign(4 * 30, 1);
  host::Frame frame;
  frame.gauge = "test", frame.width = frame.height = 64;
  host::DrawItem background;
  background.bitmap = &dial;
  host::DrawItem hand;
  hand.kind = host::DrawKind::Needle, hand.bitmap = &needle, hand.x = hand.y = 32, hand.offset_x = 2,
  hand.offset_y = 28;
  host::render::Renderer r;
  host::render::RenderOptions o;
  auto draw = [&](int i) {
    frame.items.assign(1, background);
    hand.angle = 7.0 * i;
    frame.items.push_back(hand);
    if (i % 4 < 2) {
      hand.angle = 200 - 5.0 * i;
      frame.items.push_back(hand);  // a second hand two frames in four
    }
    r.DrawFrame(frame, o);
  };
  frame.items.reserve(3);
  for (int i = 0; i < 8; ++i) draw(i);
  const uint64_t before = alloc_count::Allocations();
  for (int i = 8; i < 40; ++i) draw(i);
  EXPECT_EQ(alloc_count::Allocations() - before, 0u);
}

}  // namespace
