// gauge-bench: measures what a panel builder pays per frame.
//
//  update/<module>   one update cycle through the host (Gauge::Update: the
//                    module's update routine and every element callback),
//                    trace switched off
//  update/all        the same for the six modules one after the other
//  frame/<module>    one picture of the instrument: the host's frame
//                    (Gauge::Draw) through the renderer into an Image
//  floor/<module>    the floor for that picture: the instrument's background
//                    bitmap, already in cairo form, painted once onto a
//                    picture of the same size
//  panel/frame       one frame of the whole panel: update, generate and draw
//                    of every module, then the panel picture
//  panel/floor       the panel's floor: the panel colour and every
//                    background painted once onto a picture of the panel's
//                    size
//  cycle/in-process  update, generate and draw of the six modules loaded
//                    into this process, trace switched off
//  cycle/isolated    the same with each module in a process of its own
//                    (gauge-module-host): the cost of a crash-proof panel
//  cycle/gau         with --gau: the shipped .gau files, each in the
//                    Windows module host under Wine
//
// After the benchmarks a summary gives each figure as a ratio to its floor,
// the peak memory of a whole-panel run of --frames frames (VmHWM), and checks
// the targets. Options of its own (the rest go to Google Benchmark):
//   --modules DIR   the module folder (default: the build's)
//   --frames N      frames of the memory run (default 1000)
//   --chart PATH    also draw the frame times as a bar chart (PNG)
//   --gau           also measure cycle/gau (starting six Windows processes
//                   under Wine takes a while)
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "chart.h"
#include "panel_host.h"
#include "remote_gauge.h"
#include "render.h"

#ifndef GAUGE_MODULE_DIR
#define GAUGE_MODULE_DIR "."
#endif

namespace fs = std::filesystem;

namespace {

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// The bitmap as the renderer keeps it: opaque premultiplied ARGB.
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

struct Instrument {
  host::Gauge* gauge = nullptr;
  std::string name;
  Surface background;  // the root image's bitmap
  Surface target;      // a picture of the same size, for the floor
};

// The panel every benchmark works on: all modules of the folder, started,
// with the trace off.
struct Bench {
  host::PanelHost panel;
  host::render::Renderer renderer;
  host::render::RenderOptions options;
  std::vector<Instrument> instruments;
  std::vector<std::vector<host::MouseArea>> areas;
  std::vector<host::render::PanelEntry> entries;
  int step = 0;
  // Panel floor.
  Surface panel_target;
  std::vector<std::pair<double, double>> panel_positions;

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
      in.target.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, root->width, root->height));
      areas.push_back(in.gauge->MouseAreas());
    }
    for (size_t i = 0; i < instruments.size(); ++i)
      entries.push_back({instruments[i].name, &instruments[i].gauge->frame(), &areas[i]});
    // The panel's size and places as the renderer lays them out.
    const host::render::Image picture = renderer.RenderPanel(entries, options);
    panel_target.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, picture.width, picture.height));
    double x = 24;  // margin
    for (const auto& in : instruments) {
      panel_positions.push_back({x, 24});
      x += in.gauge->width() + 32;  // gap
    }
    if (!panel.faults().empty()) {
      for (const auto& f : panel.faults()) std::fprintf(stderr, "gauge-bench: fault in %s: %s\n", f.gauge.c_str(), f.message.c_str());
    }
  }

  // Moves the simulation on by one frame: every instrument has something to
  // turn, count or show.
  void Fly() {
    ++step;
    const double s = step % 1000 / 1000.0;
    panel.AdvanceTime(1 / 18.2);
    panel.SetVar(74, 200 + 9000 * s);             // altitude, ft
    panel.SetVar(73, 5 + 700 * s);                // radio altitude, m
    panel.SetVar(81, 360 * s);                    // heading
    panel.SetVar(39, 720 * s);                    // ADF bearing
    panel.SetVar(59, 90 + 360 * s);               // VOR 2 bearing
    panel.SetVar(25, 65536 * s);                  // VOR 1 radial
    panel.SetVar(49, 1);                          // VOR 1 signal
    panel.SetVar(31, 2 + 150 * s);                // DME 1
    panel.SetVar(32, 120 + 200 * s);
    panel.SetVar(35, 80 - 70 * s);                // DME 2
    panel.SetVar(36, 250);
    panel.SetVar(135, 8000 + 8000 * s);           // engines
    panel.SetVar(170, 16000 - 8000 * s);
  }

  void PanelFrame() {
    Fly();
    for (auto& in : instruments) in.gauge->Cycle();
    benchmark::DoNotOptimize(renderer.RenderPanel(entries, options));
  }
};

Bench* bench = nullptr;

// ---------------------------------------------------------------- floors

void PaintOnce(cairo_surface_t* target, cairo_surface_t* source, double x, double y) {
  cairo_t* cr = cairo_create(target);
  cairo_set_source_surface(cr, source, x, y);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(target);
}

void Floor(benchmark::State& state, Instrument* in) {
  for (auto _ : state) {
    PaintOnce(in->target.get(), in->background.get(), 0, 0);
    benchmark::ClobberMemory();
  }
}

void PanelFloor(benchmark::State& state) {
  for (auto _ : state) {
    cairo_t* cr = cairo_create(bench->panel_target.get());
    cairo_set_source_rgb(cr, 0.16, 0.17, 0.18);
    cairo_paint(cr);
    for (size_t i = 0; i < bench->instruments.size(); ++i) {
      cairo_set_source_surface(cr, bench->instruments[i].background.get(), bench->panel_positions[i].first,
                               bench->panel_positions[i].second);
      cairo_paint(cr);
    }
    cairo_destroy(cr);
    cairo_surface_flush(bench->panel_target.get());
    benchmark::ClobberMemory();
  }
}

// --------------------------------------------------------- measurements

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

void Frame(benchmark::State& state, Instrument* in) {
  for (auto _ : state) {
    in->gauge->Draw();
    benchmark::DoNotOptimize(bench->renderer.RenderFrame(in->gauge->frame(), bench->options));
  }
}

void PanelFrame(benchmark::State& state) {
  for (auto _ : state) bench->PanelFrame();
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

// ------------------------------------------------------------- summary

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
  std::snprintf(b, sizeof b, "%.2f", s * 1e6);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  std::string module_dir = GAUGE_MODULE_DIR;
  std::string chart_path;
  int frames = 1000;
  bool gau = false;
  // Own options out, the rest left for Google Benchmark.
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--gau") {
      gau = true;
    } else if ((a == "--modules" || a == "--frames" || a == "--chart") && i + 1 < argc) {
      const std::string v = argv[++i];
      if (a == "--modules") module_dir = v;
      else if (a == "--chart") chart_path = v;
      else frames = std::max(1, std::atoi(v.c_str()));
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

  // The memory run first, so that the benchmarks' own figures do not count.
  const long loaded_kib = StatusKiB("VmHWM");
  for (int i = 0; i < frames; ++i) b.PanelFrame();
  const long peak_kib = StatusKiB("VmHWM");

  for (auto& in : b.instruments) {
    benchmark::RegisterBenchmark(("update/" + in.name).c_str(), Update, &in)->Unit(benchmark::kNanosecond);
  }
  benchmark::RegisterBenchmark("update/all", UpdateAll)->Unit(benchmark::kNanosecond);
  for (auto& in : b.instruments) {
    benchmark::RegisterBenchmark(("floor/" + in.name).c_str(), Floor, &in)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("frame/" + in.name).c_str(), Frame, &in)->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("panel/floor", PanelFloor)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("panel/frame", PanelFrame)->Unit(benchmark::kMicrosecond);
  std::vector<host::Gauge*> local;
  for (auto& in : b.instruments) local.push_back(in.gauge);
  Isolated isolated(b.instruments, false);
  std::unique_ptr<Isolated> wine;
  if (gau) wine = std::make_unique<Isolated>(b.instruments, true);
  benchmark::RegisterBenchmark("cycle/in-process", Cycle, &b.panel, local)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("cycle/isolated", Cycle, &isolated.panel, isolated.gauges)->Unit(benchmark::kMicrosecond);
  if (wine) benchmark::RegisterBenchmark("cycle/gau", Cycle, &wine->panel, wine->gauges)->Unit(benchmark::kMicrosecond);

  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  const auto& t = collector.seconds;
  auto get = [&](const std::string& n) { auto it = t.find(n); return it == t.end() ? -1.0 : it->second; };
  std::printf("\nSummary (times in microseconds per call; ratio = time / floor)\n\n");
  std::printf("  %-20s %10s %10s %7s %10s\n", "instrument", "frame", "floor", "ratio", "update");
  std::vector<ChartRow> rows;
  for (const auto& in : b.instruments) {
    const double f = get("frame/" + in.name), fl = get("floor/" + in.name), u = get("update/" + in.name);
    if (f < 0 || fl < 0) continue;
    std::printf("  %-20s %10s %10s %7.2f %10s\n", in.name.c_str(), Micro(f).c_str(), Micro(fl).c_str(), f / fl,
                u < 0 ? "-" : Micro(u).c_str());
    rows.push_back({in.name, f, fl});
  }
  const double pf = get("panel/frame"), pfl = get("panel/floor"), ua = get("update/all");
  bool ok = true;
  if (pf > 0 && pfl > 0) {
    std::printf("  %-20s %10s %10s %7.2f %10s\n", "whole panel", Micro(pf).c_str(), Micro(pfl).c_str(), pf / pfl,
                ua < 0 ? "-" : Micro(ua).c_str());
    rows.push_back({"whole panel", pf, pfl});
  }
  std::printf("\nTargets\n");
  if (pf > 0 && pfl > 0) {
    const bool pass = pf / pfl <= 2.0;
    ok = ok && pass;
    std::printf("  whole-panel frame within 2x its floor:    %.2fx  %s\n", pf / pfl, pass ? "met" : "MISSED");
  }
  if (ua > 0) {
    const bool pass = ua < 2e-6;
    ok = ok && pass;
    std::printf("  update of all six modules under 2 us:     %s us  %s\n", Micro(ua).c_str(), pass ? "met" : "MISSED");
  }
  const double ci = get("cycle/in-process"), cr = get("cycle/isolated");
  if (ci > 0 && cr > 0)
    std::printf("\nA cycle of the six modules: %s us in-process, %s us each in a process of its own (%.1fx, +%s us)\n",
                Micro(ci).c_str(), Micro(cr).c_str(), cr / ci, Micro(cr - ci).c_str());
  if (const double cg = get("cycle/gau"); cg > 0)
    std::printf("A cycle of the six .gau files, each in the Windows module host under Wine: %s us\n", Micro(cg).c_str());
  std::printf("\nPeak memory (VmHWM): %ld KiB after loading, %ld KiB after %d whole-panel frames (+%ld KiB)\n",
              loaded_kib, peak_kib, frames, peak_kib - loaded_kib);
  if (!chart_path.empty() && !rows.empty()) {
    DrawChart(rows, chart_path);
    std::printf("Chart: %s\n", chart_path.c_str());
  }
  return ok ? 0 : 1;
}
