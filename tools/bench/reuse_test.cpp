// A renderer kept across frames (its bitmap surfaces, backdrops and picture
// buffers reused) draws every frame exactly as a fresh renderer does: the
// six instruments moving through several states, day and night, with and
// without the mouse overlay, at whole and fractional scales.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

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

}  // namespace
