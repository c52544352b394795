// gauge-bench: measures what a panel builder pays per frame.
//
// Google Benchmark measures the host alone:
//  update/<module>   one update cycle through the host (Gauge::Update: the
//                    module's update routine and every element callback),
//                    trace switched off
//  update/all        the same for the six modules one after the other
//  cycle/in-process  update, generate and draw of the six modules loaded
//                    into this process, trace switched off
//  cycle/isolated    the same with each module in a process of its own
//                    (gauge-module-host): the cost of a crash-proof panel
//  cycle/gau         with --gau: the shipped .gau files, each in the
//                    Windows module host under Wine
//
// Frames are measured against their floors in one interleaved run (a frame,
// then each floor, round after round; medians), so that the ratios hold
// on a loaded machine:
//  <module>          new simulation values, the module's cycle (update,
//                    generate, draw) and its picture, redrawn in place by a
//                    renderer kept across frames (Renderer::DrawFrame)
//  panel             the same for the whole panel: new values, the cycle of
//                    every module, the panel picture (Renderer::DrawPanel)
//  panel x16         a panel of 16 copies of each instrument (the same six
//                    modules' frames, each copy a picture of its own)
// The floor of each is the cheaper of two things no picture of it can do
// without: compositing each background once onto a picture of its size
// (with the panel colour for a panel), and copying that many bytes.
// Allocations and minor page faults per frame are counted over a run of
// whole-panel frames after a warm-up.
//
// A summary gives each figure as a ratio to its floor, the peak memory of a
// whole-panel run of --frames frames (VmHWM), and checks the targets. Options
// of its own (the rest go to Google Benchmark):
//   --modules DIR   the module folder (default: the build's)
//   --frames N      frames of the memory run (default 1000)
//   --rounds N      rounds of the interleaved run (default 300)
//   --only TEXT     measure only the frames whose name holds TEXT (for a
//                   profile of one of them)
//   --chart PATH    also draw the frame times as a bar chart (PNG)
//   --gau           also measure cycle/gau (starting six Windows processes
//                   under Wine takes a while)
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "chart.h"
#include "panel_host.h"
#include "remote_gauge.h"
#include "render.h"

#ifndef GAUGE_MODULE_DIR
#define GAUGE_MODULE_DIR "."
#endif

namespace fs = std::filesystem;

namespace {

constexpr int kCopies = 16;  // instruments of each kind on the large panel

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// The bitmap as a renderer would keep it: opaque premultiplied ARGB.
Surface ToSurface(const host::Bitmap& bitmap) {
  Surface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, bitmap.width, bitmap.height));
  cairo_surface_flush(s.get());
  unsigned char* data = cairo_image_surface_get_data(s.get());
  const int stride = cairo_image_surface_get_stride(s.get());
  for (int y = 0; y < bitmap.height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < bitmap.width; ++x) {
      const host::Rgb c = bitmap.At(x, y);
      row[x] = 0xFF000000u | uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b;
    }
  }
  cairo_surface_mark_dirty(s.get());
  return s;
}

// A floor: the backgrounds composited once onto a picture of the size, and a
// copy of as many bytes, both into buffers kept (and touched) beforehand.
struct Floor {
  Surface target;
  std::vector<std::pair<cairo_surface_t*, std::pair<double, double>>> backgrounds;
  bool panel_colour = false;
  std::vector<uint32_t> from, to;

  Floor(int width, int height, bool panel) : panel_colour(panel) {
    target.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
    from.assign(static_cast<size_t>(width) * height, 0x00123456);
    to.assign(from.size(), 0);
  }
  void Composite() {
    cairo_t* cr = cairo_create(target.get());
    if (panel_colour) {
      cairo_set_source_rgb(cr, 0.16, 0.17, 0.18);
      cairo_paint(cr);
    }
    for (const auto& [surface, at] : backgrounds) {
      cairo_set_source_surface(cr, surface, at.first, at.second);
      cairo_paint(cr);
    }
    cairo_destroy(cr);
    cairo_surface_flush(target.get());
    benchmark::ClobberMemory();
  }
  void Copy() {
    std::memcpy(to.data(), from.data(), from.size() * sizeof(uint32_t));
    benchmark::ClobberMemory();
  }
};

struct Instrument {
  host::Gauge* gauge = nullptr;
  std::string name;
  Surface background;  // the root image's bitmap
  std::unique_ptr<Floor> floor;
};

// The panel every measurement works on: all modules of the folder, started,
// with the trace off.
struct Bench {
  host::PanelHost panel;
  host::render::Renderer renderer;        // the instruments and the panel
  host::render::Renderer large_renderer;  // the panel of kCopies copies
  host::render::RenderOptions options;
  std::vector<Instrument> instruments;
  std::vector<std::vector<host::MouseArea>> areas;
  std::vector<host::render::PanelEntry> entries, large_entries;
  int step = 0;
  std::unique_ptr<Floor> panel_floor, large_floor;

  void Load(const std::string& dir) {
    panel.trace().enabled = false;
    std::vector<std::string> paths;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.is_regular_file() && e.path().extension() == ".so") paths.push_back(e.path().string());
    std::sort(paths.begin(), paths.end());
    if (paths.empty()) {
      std::fprintf(stderr, "gauge-bench: no modules (*.so) in '%s'\n", dir.c_str());
      std::exit(2);
    }
    for (const auto& p : paths) {
      Instrument in;
      in.gauge = &panel.Load(p);
      in.name = in.gauge->name();
      instruments.push_back(std::move(in));
    }
    Fly();
    for (auto& in : instruments) in.gauge->Start();
    for (int i = 0; i < 2; ++i)
      for (auto& in : instruments) in.gauge->Cycle();
    for (auto& in : instruments) {
      const host::Bitmap* root = in.gauge->FindBitmap(in.gauge->header().element_list[0]->resource_id);
      in.background = ToSurface(*root);
      in.floor = std::make_unique<Floor>(root->width, root->height, false);
      in.floor->backgrounds.push_back({in.background.get(), {0, 0}});
      areas.push_back(in.gauge->MouseAreas());
    }
    for (size_t i = 0; i < instruments.size(); ++i)
      entries.push_back({instruments[i].name, &instruments[i].gauge->frame(), &areas[i]});
    for (int c = 0; c < kCopies; ++c)
      for (const auto& e : entries) large_entries.push_back(e);
    panel_floor = PanelFloor(entries, renderer);
    large_floor = PanelFloor(large_entries, large_renderer);
    if (!panel.faults().empty()) {
      for (const auto& f : panel.faults())
        std::fprintf(stderr, "gauge-bench: fault in %s: %s\n", f.gauge.c_str(), f.message.c_str());
    }
  }

  // The panel's size and places as the renderer lays them out.
  std::unique_ptr<Floor> PanelFloor(const std::vector<host::render::PanelEntry>& list, host::render::Renderer& r) {
    const host::render::Image& picture = r.DrawPanel(list, options);
    auto floor = std::make_unique<Floor>(picture.width, picture.height, true);
    double x = 24;  // margin
    for (const auto& e : list) {
      for (const auto& in : instruments)
        if (&in.gauge->frame() == e.frame) floor->backgrounds.push_back({in.background.get(), {x, 24}});
      x += e.frame->width + 32;  // gap
    }
    return floor;
  }

  // Moves the simulation on by one frame: every instrument has something to
  // turn, count or show.
  void Fly() {
    ++step;
    const double s = step % 1000 / 1000.0;
    panel.AdvanceTime(1 / 18.2);
    panel.SetVar(74, 200 + 9000 * s);  // altitude, ft
    panel.SetVar(73, 5 + 700 * s);     // radio altitude, m
    panel.SetVar(81, 360 * s);         // heading
    panel.SetVar(39, 720 * s);         // ADF bearing
    panel.SetVar(59, 90 + 360 * s);    // VOR 2 bearing
    panel.SetVar(25, 65536 * s);       // VOR 1 radial
    panel.SetVar(49, 1);               // VOR 1 signal
    panel.SetVar(31, 2 + 150 * s);     // DME 1
    panel.SetVar(32, 120 + 200 * s);
    panel.SetVar(35, 80 - 70 * s);  // DME 2
    panel.SetVar(36, 250);
    panel.SetVar(135, 8000 + 8000 * s);  // engines
    panel.SetVar(170, 16000 - 8000 * s);
  }

  void InstrumentFrame(Instrument& in) {
    Fly();
    in.gauge->Cycle();
    benchmark::DoNotOptimize(renderer.DrawFrame(in.gauge->frame(), options).pixels.data());
    benchmark::ClobberMemory();
  }

  void PanelFrame() {
    Fly();
    for (auto& in : instruments) in.gauge->Cycle();
    benchmark::DoNotOptimize(renderer.DrawPanel(entries, options).pixels.data());
    benchmark::ClobberMemory();
  }

  void LargePanelFrame() {
    Fly();
    for (auto& in : instruments) in.gauge->Cycle();
    benchmark::DoNotOptimize(large_renderer.DrawPanel(large_entries, options).pixels.data());
    benchmark::ClobberMemory();
  }
};

Bench* bench = nullptr;

// --------------------------------------------------------- update cycles

void Update(benchmark::State& state, Instrument* in) {
  for (auto _ : state) {
    bench->panel.AdvanceTime(1 / 18.2);
    in->gauge->Update();
  }
}

void UpdateAll(benchmark::State& state) {
  for (auto _ : state) {
    bench->panel.AdvanceTime(1 / 18.2);
    for (auto& in : bench->instruments) in.gauge->Update();
  }
}

// The six modules each in a process of its own (the bench's panel has them
// in-process: a library is loaded once per process).
struct Isolated {
  host::PanelHost panel;
  std::vector<host::Gauge*> gauges;
  Isolated(const std::vector<Instrument>& instruments, bool gau) {
    panel.trace().enabled = false;
    host::IsolationOptions o;
    o.module_host = GAUGE_MODULE_HOST;
    if (gau) o = host::WineIsolation(GAUGE_WINE_RUN, GAUGE_WINE_PREFIX, GAUGE_MODULE_HOST_EXE);
    host::Isolate(panel, o);
    for (const auto& in : instruments)
      gauges.push_back(&panel.Load(gau ? std::string(GAUGE_GAU_DIR) + "/" + in.name + ".gau" : in.gauge->path()));
    for (host::Gauge* g : gauges) g->Start();
  }
};

void Cycle(benchmark::State& state, host::PanelHost* panel, std::vector<host::Gauge*> gauges) {
  double altitude = 0;
  for (auto _ : state) {
    panel->AdvanceTime(1 / 18.2);
    panel->SetVar(74, altitude += 10);
    for (host::Gauge* g : gauges) g->Cycle();
  }
  if (!panel->faults().empty()) state.SkipWithError(panel->faults().front().message.c_str());
}

// Collects each benchmark's time per iteration (seconds) while the console
// reporter prints as usual; with repetitions, the median.
class Collector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const double s = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      std::string name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name != "median") continue;
        seconds[name] = s;
      } else if (!seconds.count(name) || !medians_.count(name)) {
        seconds[name] = s;  // a single run, or until the median arrives
      }
      if (run.run_type == Run::RT_Aggregate) medians_[name] = true;
    }
  }

 private:
  std::map<std::string, bool> medians_;
};

// ------------------------------------------------------ frames and floors

struct Case {
  std::string name;
  std::function<void()> frame;
  Floor* floor = nullptr;
  std::vector<double> frames, composites, copies;  // seconds
  double frame_s = 0, composite_s = 0, copy_s = 0;
  double floor_s() const { return std::min(composite_s, copy_s); }
  double ratio() const { return frame_s / floor_s(); }
};

double Seconds(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

// Each case's frame and its two floors, one after the other, round after
// round (the first rounds warm the caches and are not counted); one case
// after the other, so that a case's frames meet the caches its own frames
// left, as in a panel's frame loop.
void Interleave(std::vector<Case>& cases, int rounds) {
  const int warm = std::max(3, rounds / 20);
  for (Case& c : cases) {
    for (int r = 0; r < warm + rounds; ++r) {
      const double f = Seconds(c.frame);
      const double a = Seconds([&] { c.floor->Composite(); });
      const double b = Seconds([&] { c.floor->Copy(); });
      if (r < warm) continue;
      c.frames.push_back(f), c.composites.push_back(a), c.copies.push_back(b);
    }
    c.frame_s = Median(c.frames), c.composite_s = Median(c.composites), c.copy_s = Median(c.copies);
  }
}

// Allocations and minor page faults per frame, after a warm-up.
struct Counts {
  double allocations = -1;  // -1: not counted in this build
  double faults = 0;
};

long MinorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

Counts Count(const std::function<void()>& frame, int frames) {
  for (int i = 0; i < 20; ++i) frame();
  const uint64_t a0 = alloc_count::Allocations();
  const long f0 = MinorFaults();
  for (int i = 0; i < frames; ++i) frame();
  Counts c;
  c.faults = static_cast<double>(MinorFaults() - f0) / frames;
  if (alloc_count::CountingAllocations()) c.allocations = static_cast<double>(alloc_count::Allocations() - a0) / frames;
  return c;
}

long StatusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
  return -1;
}

std::string Micro(double s) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f", s * 1e6);
  return b;
}

std::string Load() {
  double l[3] = {0, 0, 0};
  if (getloadavg(l, 3) < 0) return "unknown";
  char b[64];
  std::snprintf(b, sizeof b, "%.1f %.1f %.1f", l[0], l[1], l[2]);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  std::string module_dir = GAUGE_MODULE_DIR;
  std::string chart_path, only;
  int frames = 1000, rounds = 300;
  bool gau = false;
  // Own options out, the rest left for Google Benchmark.
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--gau") {
      gau = true;
    } else if ((a == "--modules" || a == "--frames" || a == "--chart" || a == "--rounds" || a == "--only") &&
               i + 1 < argc) {
      const std::string v = argv[++i];
      if (a == "--modules")
        module_dir = v;
      else if (a == "--chart")
        chart_path = v;
      else if (a == "--only")
        only = v;
      else if (a == "--rounds")
        rounds = std::max(1, std::atoi(v.c_str()));
      else
        frames = std::max(1, std::atoi(v.c_str()));
    } else {
      rest.push_back(argv[i]);
    }
  }
  int rest_argc = static_cast<int>(rest.size());
  rest.push_back(nullptr);
  benchmark::Initialize(&rest_argc, rest.data());
  if (benchmark::ReportUnrecognizedArguments(rest_argc, rest.data())) return 2;

  Bench b;
  bench = &b;
  b.Load(module_dir);

  // The memory run first, so that the measurements' own figures do not count.
  const long loaded_kib = StatusKiB("VmHWM");
  for (int i = 0; i < frames; ++i) b.PanelFrame();
  const long peak_kib = StatusKiB("VmHWM");

  for (auto& in : b.instruments)
    benchmark::RegisterBenchmark(("update/" + in.name).c_str(), Update, &in)->Unit(benchmark::kNanosecond);
  benchmark::RegisterBenchmark("update/all", UpdateAll)->Unit(benchmark::kNanosecond);
  std::vector<host::Gauge*> local;
  for (auto& in : b.instruments) local.push_back(in.gauge);
  Isolated isolated(b.instruments, false);
  std::unique_ptr<Isolated> wine;
  if (gau) wine = std::make_unique<Isolated>(b.instruments, true);
  benchmark::RegisterBenchmark("cycle/in-process", Cycle, &b.panel, local)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("cycle/isolated", Cycle, &isolated.panel, isolated.gauges)
      ->Unit(benchmark::kMicrosecond);
  if (wine) benchmark::RegisterBenchmark("cycle/gau", Cycle, &wine->panel, wine->gauges)->Unit(benchmark::kMicrosecond);

  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  const std::string load_before = Load();
  std::vector<Case> cases;
  for (auto& in : b.instruments) {
    Case c;
    c.name = in.name;
    c.frame = [&b, &in] { b.InstrumentFrame(in); };
    c.floor = in.floor.get();
    cases.push_back(std::move(c));
  }
  auto add = [&cases](std::string name, std::function<void()> frame, Floor* floor) {
    Case c;
    c.name = std::move(name), c.frame = std::move(frame), c.floor = floor;
    cases.push_back(std::move(c));
  };
  add(
      "whole panel", [&b] { b.PanelFrame(); }, b.panel_floor.get());
  const size_t panel_case = cases.size() - 1;
  add(
      "panel x" + std::to_string(kCopies), [&b] { b.LargePanelFrame(); }, b.large_floor.get());
  const size_t large_case = cases.size() - 1;
  if (!only.empty()) {
    std::erase_if(cases, [&only](const Case& c) { return c.name.find(only) == std::string::npos; });
    if (cases.empty()) {
      std::fprintf(stderr, "gauge-bench: no frame named like '%s'\n", only.c_str());
      return 2;
    }
    Interleave(cases, rounds);
    for (const Case& c : cases)
      std::printf("  %-20s frame %s us, composite %s us, copy %s us, ratio %.2f\n", c.name.c_str(),
                  Micro(c.frame_s).c_str(), Micro(c.composite_s).c_str(), Micro(c.copy_s).c_str(), c.ratio());
    return 0;
  }
  std::printf("\nFrames against their floors: %d interleaved rounds (load average %s)\n", rounds, load_before.c_str());
  std::fflush(stdout);
  Interleave(cases, rounds);
  const Counts panel_counts = Count([&b] { b.PanelFrame(); }, 500);
  const Counts large_counts = Count([&b] { b.LargePanelFrame(); }, 50);

  const auto& t = collector.seconds;
  auto get = [&](const std::string& n) {
    auto it = t.find(n);
    return it == t.end() ? -1.0 : it->second;
  };
  std::printf(
      "\nSummary (microseconds per frame, medians; floor = the cheaper of composite and copy;\n"
      "ratio = frame / floor; load average after: %s)\n\n",
      Load().c_str());
  std::printf("  %-20s %10s %10s %10s %7s %10s\n", "instrument", "frame", "composite", "copy", "ratio", "update");
  std::vector<ChartRow> rows;
  for (const Case& c : cases) {
    std::string update = "-";
    if (const double u = get("update/" + c.name); u >= 0) update = Micro(u);
    if (&c == &cases[panel_case]) update = get("update/all") < 0 ? "-" : Micro(get("update/all"));
    std::printf("  %-20s %10s %10s %10s %7.2f %10s\n", c.name.c_str(), Micro(c.frame_s).c_str(),
                Micro(c.composite_s).c_str(), Micro(c.copy_s).c_str(), c.ratio(), update.c_str());
    if (&c != &cases[large_case]) rows.push_back({c.name, c.frame_s, c.floor_s()});
  }
  auto counts = [](const char* what, const Counts& c) {
    if (c.allocations < 0)
      std::printf("  %-20s allocations not counted (sanitizer build), %.2f minor faults per frame\n", what, c.faults);
    else
      std::printf("  %-20s %.2f allocations, %.2f minor faults per frame\n", what, c.allocations, c.faults);
  };
  std::printf("\nSteady state\n");
  counts("whole panel", panel_counts);
  counts(cases[large_case].name.c_str(), large_counts);

  bool ok = true;
  std::printf("\nTargets\n");
  auto target = [&ok](const std::string& what, bool pass, const std::string& figure) {
    ok = ok && pass;
    std::printf("  %-46s %-14s %s\n", what.c_str(), figure.c_str(), pass ? "met" : "MISSED");
  };
  auto x = [](double r) {
    char s[32];
    std::snprintf(s, sizeof s, "%.2fx", r);
    return std::string(s);
  };
  target("whole-panel frame within 1.5x its floor", cases[panel_case].ratio() <= 1.5, x(cases[panel_case].ratio()));
  target(cases[large_case].name + " frame within 1.5x its floor", cases[large_case].ratio() <= 1.5,
         x(cases[large_case].ratio()));
  for (size_t i = 0; i < panel_case; ++i)
    target(cases[i].name + " frame within 2x its floor", cases[i].ratio() <= 2.0, x(cases[i].ratio()));
  for (const auto& [what, c] : {std::pair{"whole panel", panel_counts}, std::pair{"panel x16", large_counts}}) {
    char f[64];
    std::snprintf(f, sizeof f, "%.2f / %.2f", c.allocations, c.faults);
    target(std::string(what) + ": no allocation or fault per frame", c.allocations == 0 && c.faults == 0, f);
  }
  if (const double ua = get("update/all"); ua > 0)
    target("update of all six modules under 2 us", ua < 2e-6, Micro(ua) + " us");
  const double ci = get("cycle/in-process"), cr = get("cycle/isolated");
  if (ci > 0 && cr > 0)
    std::printf("\nA cycle of the six modules: %s us in-process, %s us each in a process of its own (%.1fx, +%s us)\n",
                Micro(ci).c_str(), Micro(cr).c_str(), cr / ci, Micro(cr - ci).c_str());
  if (const double cg = get("cycle/gau"); cg > 0)
    std::printf("A cycle of the six .gau files, each in the Windows module host under Wine: %s us\n",
                Micro(cg).c_str());
  std::printf("\nPeak memory (VmHWM): %ld KiB after loading, %ld KiB after %d whole-panel frames (+%ld KiB)\n",
              loaded_kib, peak_kib, frames, peak_kib - loaded_kib);
  if (!chart_path.empty() && !rows.empty()) {
    DrawChart(rows, chart_path);
    std::printf("Chart: %s\n", chart_path.c_str());
  }
  return ok ? 0 : 1;
}
