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
//                    (gauge-module-host): the cost of a crash-proof panel;
//                    the six calls go out together (host::CycleAll)
//  cycle/isolated-serial  the same, one module's round trip after another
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
// (with the panel colour for a panel), and copying that many bytes. That
// floor is no lower bound (a frame that changes a few pixels can beat it),
// so each frame also has a moving-pixel floor: the pixels that changed
// since the last frame, each copied at the best copy rate of the run, but
// those where a turned or scaled bitmap shows (its sample not wholly
// transparent), each one bilinear sample at the blit's best cost a sample
// (measured apart). A second renderer draws the
// same frames again after the timed rounds (each round keeps a copy of
// its frames), to find those pixels (Renderer::MarkSamples).
//
// Beside our renderer, the whole panel's frames are drawn straight with
// cairo (cairo_peer.h), drawing only, alternately first: cairo/ours.
//
// Allocations and minor page faults are counted exactly over a full turn
// of the flight of whole-panel frames, after a turn to warm up, and over
// frames of the large panel.
//
// A summary gives each figure as a ratio to its floors, the peak memory of
// a whole-panel run of --frames frames (VmHWM), and checks the targets.
// Exit status: 0 when every target is met, 1 when one is missed, 2 for a
// bad option or a result that could not be written (the standard output,
// --benchmark_out, --chart). Options of its own (the rest go to Google
// Benchmark; --benchmark_out and --benchmark_out_format are taken over, so
// that the file is written whole or not at all):
//   --modules DIR   the module folder (default: the build's)
//   --frames N      frames of the memory run (default 1000)
//   --rounds N      rounds of the interleaved run (default 300)
//   --only TEXT     measure only the frames whose name holds TEXT (for a
//                   profile of one of them)
//   --chart PATH    also draw the frame times as a bar chart (PNG)
//   --gau           also measure cycle/gau (starting six Windows processes
//                   under Wine takes a while)
//   --updates N     only run N update cycles of all six modules (as
//                   update/all) and exit: for an instruction count, e.g.
//                   valgrind --tool=callgrind --toggle-collect='*UpdateCycles*'
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "blit.h"
#include "cairo_peer.h"
#include "chart.h"
#include "files.h"
#include "panel_host.h"
#include "remote_gauge.h"
#include "render.h"

#ifndef GAUGE_MODULE_DIR
#define GAUGE_MODULE_DIR "."
#endif

namespace fs = std::filesystem;

namespace {

constexpr int kCopies = 16;         // instruments of each kind on the large panel
constexpr int kCycleRounds = 2000;  // of the interleaved cycles (RaceCycles)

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
    panel_floor = PanelFloor(entries, renderer);  // the large panel's when it is measured (MakeLarge)
    if (!panel.faults().empty()) {
      for (const auto& f : panel.faults())
        std::fprintf(stderr, "gauge-bench: fault in %s: %s\n", f.gauge.c_str(), f.message.c_str());
    }
  }

  void MakeLarge() {
    if (!large_floor) large_floor = PanelFloor(large_entries, large_renderer);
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
  // turn, count or show. The flight repeats every kFlightFrames frames.
  static constexpr int kFlightFrames = 1000;
  void Fly() {
    ++step;
    const double s = step % kFlightFrames / static_cast<double>(kFlightFrames);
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

// Kept out of line, so that callgrind can count its instructions alone.
[[gnu::noinline]] void UpdateCycles(int n) {
  for (int i = 0; i < n; ++i) {
    bench->panel.AdvanceTime(1 / 18.2);
    for (auto& in : bench->instruments) in.gauge->Update();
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
    host::CycleAll(gauges);
  }
  if (!panel->faults().empty()) state.SkipWithError(panel->faults().front().message.c_str());
}

void SerialCycle(benchmark::State& state, host::PanelHost* panel, std::vector<host::Gauge*> gauges) {
  double altitude = 0;
  for (auto _ : state) {
    panel->AdvanceTime(1 / 18.2);
    panel->SetVar(74, altitude += 10);
    for (host::Gauge* g : gauges) g->Cycle();
  }
  if (!panel->faults().empty()) state.SkipWithError(panel->faults().front().message.c_str());
}

// A cycle of the six in-process, isolated (together) and isolated one after
// another, in turn round after round, so that the ratios hold on a loaded
// machine: the median seconds of each.
struct CycleTimes {
  double in_process = 0, isolated = 0, serial = 0;
  bool faulted = false;
};

CycleTimes RaceCycles(host::PanelHost& local, const std::vector<host::Gauge*>& local_gauges, host::PanelHost& remote,
                      const std::vector<host::Gauge*>& remote_gauges, int rounds) {
  std::vector<double> in_process, isolated, serial;
  double altitude = 0;
  auto timed = [](std::vector<double>& into, auto&& cycle) {
    const auto t0 = std::chrono::steady_clock::now();
    cycle();
    into.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  };
  for (int i = 0; i < rounds; ++i) {
    altitude += 10;
    for (host::PanelHost* p : {&local, &remote}) {
      p->AdvanceTime(1 / 18.2);
      p->SetVar(74, altitude);
    }
    timed(in_process, [&] { host::CycleAll(local_gauges); });
    timed(isolated, [&] { host::CycleAll(remote_gauges); });
    remote.AdvanceTime(1 / 18.2);
    timed(serial, [&] {
      for (host::Gauge* g : remote_gauges) g->Cycle();
    });
  }
  auto median = [](std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  return {median(in_process), median(isolated), median(serial), !remote.faults().empty()};
}

// The loop of every benchmark above, empty: what the library adds to each
// iteration (see Collector::ReportContext).
void EmptyLoop(benchmark::State& state) {
  for (auto _ : state) benchmark::ClobberMemory();
}

// Prints as the console reporter does and keeps each benchmark's time per
// iteration (seconds; with repetitions, the median). With --benchmark_out,
// also hands every report to the file's reporter, whose text is written
// out (checked) at the end.
class Collector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;               // wall clock
  std::map<std::string, double> cpu_seconds;           // the thread's processor time
  std::unique_ptr<benchmark::BenchmarkReporter> file;  // writes into file_text
  std::ostringstream file_text;

  // The library's context lines, but for its warning that it was built as
  // a debug build: Debian builds it optimised with its assertions kept
  // (no NDEBUG), and the library runs only between batches of iterations;
  // every timed loop is inlined into this Release program. The empty loop
  // (overhead/empty-loop) measures what is left per iteration.
  bool ReportContext(const Context& context) override {
    std::ostringstream basic;
    PrintBasicContext(&basic, context);
    std::istringstream lines(basic.str());
    for (std::string line; std::getline(lines, line);) {
      if (line.find("Library was built as DEBUG") != std::string::npos)
        line =
            "Google Benchmark is Debian's build (optimised, assertions kept); the timed loops are compiled here,\n"
            "in Release: overhead/empty-loop below is what the library adds to each iteration.";
      GetErrorStream() << line << "\n";
    }
    name_field_width_ = context.name_field_width;
    printed_header_ = false;
    prev_counters_.clear();
    if (file) file->ReportContext(context);
    return true;
  }

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    if (file) file->ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const double s = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      const double cpu = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      std::string name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name != "median") continue;
        seconds[name] = s, cpu_seconds[name] = cpu;
      } else if (!seconds.count(name) || !medians_.count(name)) {
        seconds[name] = s, cpu_seconds[name] = cpu;  // a single run, or until the median arrives
      }
      if (run.run_type == Run::RT_Aggregate) medians_[name] = true;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    if (file) file->Finalize();
  }

 private:
  std::map<std::string, bool> medians_;
};

// ------------------------------------------------------ frames and floors

// Pixels of one frame: those that changed since the last frame, and of
// them those where a turned or scaled bitmap shows (each a bilinear sample
// no renderer can do without); and the pixels drawn where one shows.
struct Motion {
  uint64_t changed = 0;
  uint64_t sampled = 0;
  uint64_t drawn = 0;
};

// Draws a case's frames again with a renderer of its own that marks its
// samples (untimed), and finds what changed from one frame to the next.
struct MotionMeter {
  host::render::Renderer renderer;
  std::vector<uint8_t> samples;
  std::vector<uint32_t> last;

  MotionMeter() { renderer.MarkSamples(&samples); }
  // Of the picture just drawn; false for the first (nothing to compare).
  bool Measure(const host::render::Image& picture, Motion* m) {
    const bool comparable = last.size() == picture.pixels.size();
    if (comparable) {
      *m = {};
      for (size_t i = 0; i < last.size(); ++i) {
        m->drawn += samples[i];
        if (last[i] != picture.pixels[i]) ++m->changed, m->sampled += samples[i];
      }
    }
    last = picture.pixels;
    return comparable;
  }
};

struct Case {
  std::string name;
  std::function<void()> frame;
  Floor* floor = nullptr;
  // The frames the case's picture is drawn from, kept after each timed
  // frame, and how the motion meter draws them again (null: no
  // moving-pixel floor for this case).
  std::vector<const host::Frame*> sources;
  std::function<const host::render::Image&(host::render::Renderer&, const std::vector<host::Frame>&)> redraw;
  std::unique_ptr<MotionMeter> meter;
  std::vector<double> frames, composites, copies;  // seconds
  std::vector<Motion> motions;
  double frame_s = 0, composite_s = 0, copy_s = 0, moving_s = 0;
  Motion motion;  // the median frame's
  double floor_s() const { return std::min(composite_s, copy_s); }
  double ratio() const { return frame_s / floor_s(); }
  double moving_ratio() const { return moving_s > 0 ? frame_s / moving_s : 0; }
  size_t bytes() const { return floor->from.size() * sizeof(uint32_t); }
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
// left, as in a panel's frame loop. Each round keeps a copy of the
// frames just drawn (untimed); after the case's rounds the motion meter
// draws them again, in the same order. (The meter's own pictures, a second
// renderer's and the copy of the last, would otherwise come between one
// timed frame and the next and push the frame's and the floors' data out
// of the caches: that doubled the whole panel's frame and its copy.)
void Interleave(std::vector<Case>& cases, int rounds) {
  const int warm = std::max(3, rounds / 20);
  for (Case& c : cases) {
    std::vector<std::vector<host::Frame>> kept;
    for (int r = 0; r < warm + rounds; ++r) {
      const double f = Seconds(c.frame);
      const double a = Seconds([&] { c.floor->Composite(); });
      const double b = Seconds([&] { c.floor->Copy(); });
      if (c.meter) {
        kept.emplace_back();
        for (const host::Frame* source : c.sources) kept.back().push_back(*source);
      }
      if (r < warm) continue;
      c.frames.push_back(f), c.composites.push_back(a), c.copies.push_back(b);
    }
    for (size_t r = 0; r < kept.size(); ++r) {
      Motion m;
      if (c.meter->Measure(c.redraw(c.meter->renderer, kept[r]), &m) && r >= static_cast<size_t>(warm))
        c.motions.push_back(m);
    }
    c.frame_s = Median(c.frames), c.composite_s = Median(c.composites), c.copy_s = Median(c.copies);
  }
}

// The best cost of one bilinear sample: the blit turning an opaque texture
// over every pixel it reaches, the fastest of many runs, per pixel drawn.
double SampleSeconds() {
  namespace blit = host::render::blit;
  double best = HUGE_VAL;
  for (int size : {66, 130, 258}) {  // 64, 128 and 256 texels with the blit's border
    blit::Texture tex;
    tex.width = tex.height = size;
    tex.pixels.resize(static_cast<size_t>(size) * size);
    uint32_t seed = 12345;
    for (uint32_t& p : tex.pixels) p = 0xFF000000u | ((seed = seed * 1664525u + 1013904223u) >> 8);
    const int side = size * 3 / 2 + 4;
    const blit::Affine m = blit::Affine::Translation(side / 2.0, side / 2.0)
                               .Then(blit::Affine::Rotation(0.52))
                               .Then(blit::Affine::Translation(-size / 2.0, -size / 2.0));
    const blit::Placement pl = blit::Place(m, size, size);
    std::vector<uint32_t> picture(static_cast<size_t>(side) * side, 0x00203040);
    uint64_t samples = 0;
    for (int y = pl.y0; y < pl.y1; ++y) {
      int a, b;
      blit::RowSpan(pl, y, &a, &b);
      if (a < b) samples += static_cast<uint64_t>(b - a);
    }
    for (int run = 0; run < 200; ++run) {
      const double s = Seconds([&] {
        for (int y = pl.y0; y < pl.y1; ++y) {
          int a, b;
          blit::RowSpan(pl, y, &a, &b);
          if (a < b) blit::BlitRow(pl, tex, y, a, b, picture.data() + static_cast<size_t>(y) * side);
        }
        benchmark::ClobberMemory();
      });
      best = std::min(best, s / static_cast<double>(samples));
    }
  }
  return best;
}

// Each case's moving-pixel floor: per frame, the changed pixels that need
// no sample copied at the best copy rate of the run, and each sample at the
// best cost of a sample; the median over the case's frames.
void MovingFloors(std::vector<Case>& cases, double byte_s, double sample_s) {
  for (Case& c : cases) {
    if (c.motions.empty()) continue;
    std::vector<double> floors;
    for (const Motion& m : c.motions)
      floors.push_back(static_cast<double>(m.changed - m.sampled) * 4 * byte_s +
                       static_cast<double>(m.sampled) * sample_s);
    std::vector<size_t> order(floors.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::nth_element(order.begin(), order.begin() + order.size() / 2, order.end(),
                     [&](size_t a, size_t b) { return floors[a] < floors[b]; });
    c.moving_s = floors[order[order.size() / 2]];
    c.motion = c.motions[order[order.size() / 2]];
  }
}

// Our renderer and the direct cairo drawing on the same frames: each round
// moves the flight on and cycles the modules (untimed), then times both
// drawing it, in turn first; medians. And how far their pictures agree.
struct Race {
  double ours_s = 0, cairo_s = 0;
  uint64_t differ = 0, pixels = 0;  // of the instruments' pixels, those a channel apart by more than 48
};

Race RaceCairo(Bench& b, CairoPeer& peer, int rounds) {
  std::vector<double> ours, theirs;
  const int warm = std::max(3, rounds / 20);
  for (int r = 0; r < warm + rounds; ++r) {
    b.Fly();
    for (auto& in : b.instruments) in.gauge->Cycle();
    auto draw_ours = [&b] {
      benchmark::DoNotOptimize(b.renderer.DrawPanel(b.entries, b.options).pixels.data());
      benchmark::ClobberMemory();
    };
    auto draw_cairo = [&peer, &b] {
      peer.Draw(b.entries);
      benchmark::ClobberMemory();
    };
    double o, t;
    if (r % 2 == 0)
      o = Seconds(draw_ours), t = Seconds(draw_cairo);
    else
      t = Seconds(draw_cairo), o = Seconds(draw_ours);
    if (r >= warm) ours.push_back(o), theirs.push_back(t);
  }
  Race race{Median(ours), Median(theirs)};
  const host::render::Image& picture = b.renderer.DrawPanel(b.entries, b.options);
  if (picture.width != peer.width() || picture.height != peer.height()) {
    race.differ = race.pixels = 1;
    return race;
  }
  for (const CairoPeer::Rect& r : peer.places())
    for (int y = r.y; y < r.y + r.height; ++y)
      for (int x = r.x; x < r.x + r.width; ++x) {
        const size_t i = static_cast<size_t>(y) * picture.width + x;
        const uint32_t p = picture.pixels[i], q = peer.pixels()[i];
        bool apart = false;
        for (int shift : {0, 8, 16})
          apart = apart || std::abs(static_cast<int>(p >> shift & 0xFF) - static_cast<int>(q >> shift & 0xFF)) > 48;
        race.differ += apart;
        ++race.pixels;
      }
  return race;
}

// Allocations and minor page faults over a run of frames, after a warm-up.
struct Counts {
  bool allocations_counted = false;  // false in a sanitizer build
  uint64_t allocations = 0;
  long faults = 0;
  int frames = 0;
};

long MinorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

Counts Count(const std::function<void()>& frame, int warm, int frames) {
  for (int i = 0; i < warm; ++i) frame();
  const uint64_t a0 = alloc_count::Allocations();
  const long f0 = MinorFaults();
  for (int i = 0; i < frames; ++i) frame();
  Counts c;
  c.frames = frames;
  c.faults = MinorFaults() - f0;
  c.allocations_counted = alloc_count::CountingAllocations();
  if (c.allocations_counted) c.allocations = alloc_count::Allocations() - a0;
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

// A count option's value: a whole number from 1 to 100 million, or exit 2.
int CountOption(const std::string& option, const std::string& text) {
  int v = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || ptr != end || v < 1 || v > 100'000'000) {
    std::fprintf(stderr, "gauge-bench: %s takes a whole number from 1 to 100000000, not '%s'\n", option.c_str(),
                 host::files::Printable(text).c_str());
    std::exit(2);
  }
  return v;
}

// The end of the run: everything printed must have reached stdout, and the
// --benchmark_out file must be written whole; otherwise exit 2 with a
// message (a figure that was lost is not a result).
int Finish(int status, Collector& collector, const std::string& out_path) {
  std::cout.flush();
  const bool lost = std::fflush(stdout) != 0 || std::ferror(stdout) || !std::cout;
  if (lost) {
    std::fprintf(stderr, "gauge-bench: cannot write the results to the standard output\n");
    status = 2;
  }
  if (!out_path.empty()) {
    try {
      host::files::WriteFile(out_path, collector.file_text.str());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "gauge-bench: %s\n", host::files::Printable(e.what()).c_str());
      status = 2;
    }
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::string module_dir = GAUGE_MODULE_DIR;
  std::string chart_path, only, out_path, out_format = "json";
  int frames = 1000, rounds = 300, updates = 0;
  bool gau = false;
  // Own options out, the rest left for Google Benchmark. Its file output
  // is taken over, to be written whole or not at all.
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool valued =
        a == "--modules" || a == "--frames" || a == "--chart" || a == "--rounds" || a == "--only" || a == "--updates";
    if (a == "--gau") {
      gau = true;
    } else if (a.rfind("--benchmark_out=", 0) == 0) {
      out_path = a.substr(a.find('=') + 1);
    } else if (a.rfind("--benchmark_out_format=", 0) == 0) {
      out_format = a.substr(a.find('=') + 1);
    } else if (valued && i + 1 >= argc) {
      std::fprintf(stderr, "gauge-bench: %s needs a value\n", a.c_str());
      return 2;
    } else if (valued) {
      const std::string v = argv[++i];
      if (a == "--modules")
        module_dir = v;
      else if (a == "--chart")
        chart_path = v;
      else if (a == "--only")
        only = v;
      else if (a == "--rounds")
        rounds = CountOption(a, v);
      else if (a == "--updates")
        updates = CountOption(a, v);
      else
        frames = CountOption(a, v);
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (out_format != "json" && out_format != "console") {
    std::fprintf(stderr, "gauge-bench: --benchmark_out_format takes json or console, not '%s'\n",
                 host::files::Printable(out_format).c_str());
    return 2;
  }
  if (!out_path.empty()) {
    // Refused now rather than after the run: a folder, a device or a path
    // whose folder does not exist.
    const fs::path parent = fs::path(out_path).parent_path();
    std::error_code ec;
    if (out_path.back() == '/' || fs::is_directory(out_path, ec) ||
        (!parent.empty() && !fs::is_directory(parent, ec))) {
      std::fprintf(stderr, "gauge-bench: --benchmark_out: cannot write a file at '%s'\n",
                   host::files::Printable(out_path).c_str());
      return 2;
    }
  }
  int rest_argc = static_cast<int>(rest.size());
  rest.push_back(nullptr);
  benchmark::Initialize(&rest_argc, rest.data());
  if (benchmark::ReportUnrecognizedArguments(rest_argc, rest.data())) return 2;

  Bench b;
  bench = &b;
  b.Load(module_dir);
  if (updates > 0) {
    UpdateCycles(updates);
    return 0;
  }

  // The memory run first, so that the measurements' own figures do not count.
  const long loaded_kib = StatusKiB("VmHWM");
  for (int i = 0; i < frames; ++i) b.PanelFrame();
  const long peak_kib = StatusKiB("VmHWM");

  benchmark::RegisterBenchmark("overhead/empty-loop", EmptyLoop)->Unit(benchmark::kNanosecond);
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
  benchmark::RegisterBenchmark("cycle/isolated-serial", SerialCycle, &isolated.panel, isolated.gauges)
      ->Unit(benchmark::kMicrosecond);
  if (wine) benchmark::RegisterBenchmark("cycle/gau", Cycle, &wine->panel, wine->gauges)->Unit(benchmark::kMicrosecond);

  Collector collector;
  if (!out_path.empty()) {
    if (out_format == "json")
      collector.file = std::make_unique<benchmark::JSONReporter>();
    else
      collector.file = std::make_unique<benchmark::ConsoleReporter>(benchmark::ConsoleReporter::OO_None);
    collector.file->SetOutputStream(&collector.file_text);
    collector.file->SetErrorStream(&collector.file_text);
  }
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  const std::string load_before = Load();
  std::vector<Case> cases;
  for (auto& in : b.instruments) {
    Case c;
    c.name = in.name;
    c.frame = [&b, &in] { b.InstrumentFrame(in); };
    c.floor = in.floor.get();
    c.sources = {&in.gauge->frame()};
    c.redraw = [&b](host::render::Renderer& r, const std::vector<host::Frame>& frames) -> const host::render::Image& {
      return r.DrawFrame(frames[0], b.options);
    };
    cases.push_back(std::move(c));
  }
  {
    Case c;
    c.name = "whole panel";
    c.frame = [&b] { b.PanelFrame(); };
    c.floor = b.panel_floor.get();
    for (const auto& e : b.entries) c.sources.push_back(e.frame);
    c.redraw = [&b, entries = b.entries](host::render::Renderer& r,
                                         const std::vector<host::Frame>& frames) mutable -> const host::render::Image& {
      for (size_t i = 0; i < entries.size(); ++i) entries[i].frame = &frames[i];
      return r.DrawPanel(entries, b.options);
    };
    cases.push_back(std::move(c));
  }
  const size_t panel_case = cases.size() - 1;
  {
    Case c;
    c.name = "panel x" + std::to_string(kCopies);
    c.frame = [&b] { b.LargePanelFrame(); };
    c.floor = nullptr;  // made when measured: a 49 MB picture and its floors
    cases.push_back(std::move(c));
  }
  const size_t large_case = cases.size() - 1;
  for (Case& c : cases)
    if (c.redraw) c.meter = std::make_unique<MotionMeter>();
  double sample_s = 0;
  auto moving = [&cases, &sample_s] {
    if (sample_s == 0) sample_s = SampleSeconds();
    double byte_s = HUGE_VAL;  // the best copy rate of the run
    for (const Case& c : cases) byte_s = std::min(byte_s, c.copy_s / static_cast<double>(c.bytes()));
    MovingFloors(cases, byte_s, sample_s);
    return byte_s;
  };
  if (!only.empty()) {
    std::erase_if(cases, [&only](const Case& c) { return c.name.find(only) == std::string::npos; });
    if (cases.empty()) {
      std::fprintf(stderr, "gauge-bench: no frame named like '%s'\n", host::files::Printable(only).c_str());
      return 2;
    }
    for (Case& c : cases)
      if (!c.floor) b.MakeLarge(), c.floor = b.large_floor.get();
    Interleave(cases, rounds);
    moving();
    for (const Case& c : cases)
      std::printf(
          "  %-20s frame %s us, composite %s us, copy %s us, ratio %.2f, moving-pixel floor %s us, ratio %.2f\n",
          c.name.c_str(), Micro(c.frame_s).c_str(), Micro(c.composite_s).c_str(), Micro(c.copy_s).c_str(), c.ratio(),
          Micro(c.moving_s).c_str(), c.moving_ratio());
    return Finish(0, collector, out_path);
  }
  b.MakeLarge();
  cases[large_case].floor = b.large_floor.get();
  std::printf("\nFrames against their floors: %d interleaved rounds (load average %s)\n", rounds, load_before.c_str());
  std::fflush(stdout);
  Interleave(cases, rounds);
  const double byte_s = moving();
  CairoPeer peer;
  const Race race = RaceCairo(b, peer, rounds);
  // A full turn of the flight warms every state it brings (a string that
  // comes and goes, an icon first shown); the next is counted.
  const Counts panel_counts = Count([&b] { b.PanelFrame(); }, Bench::kFlightFrames, Bench::kFlightFrames);
  const Counts large_counts = Count([&b] { b.LargePanelFrame(); }, Bench::kFlightFrames, 100);

  const auto& t = collector.seconds;
  auto get = [&](const std::string& n) {
    auto it = t.find(n);
    return it == t.end() ? -1.0 : it->second;
  };
  std::printf(
      "\nSummary (microseconds per frame, medians; floor = the cheaper of composite and copy;\n"
      "moving = the moving-pixel floor; ratios = frame / floor; load average after: %s)\n\n",
      Load().c_str());
  std::printf("  %-20s %9s %9s %9s %6s %9s %6s %8s %8s %8s %8s\n", "instrument", "frame", "composite", "copy", "ratio",
              "moving", "ratio", "changed", "needed", "drawn", "update");
  std::vector<ChartRow> rows;
  for (const Case& c : cases) {
    std::string update = "-";
    if (const double u = get("update/" + c.name); u >= 0) update = Micro(u);
    if (&c == &cases[panel_case]) update = get("update/all") < 0 ? "-" : Micro(get("update/all"));
    const bool m = c.moving_s > 0;
    char ratio[32] = "-";
    if (m) std::snprintf(ratio, sizeof ratio, "%.2f", c.moving_ratio());
    auto n = [m](uint64_t v) { return m ? std::to_string(v) : std::string("-"); };
    std::printf("  %-20s %9s %9s %9s %6.2f %9s %6s %8s %8s %8s %8s\n", c.name.c_str(), Micro(c.frame_s).c_str(),
                Micro(c.composite_s).c_str(), Micro(c.copy_s).c_str(), c.ratio(), m ? Micro(c.moving_s).c_str() : "-",
                ratio, n(c.motion.changed).c_str(), n(c.motion.sampled).c_str(), n(c.motion.drawn).c_str(),
                update.c_str());
    if (&c != &cases[large_case]) rows.push_back({c.name, c.frame_s, c.floor_s(), c.moving_s});
  }
  std::printf(
      "\n  moving-pixel floor: each changed pixel no turned bitmap shows on copied (4 bytes at %.3f ns a byte,\n"
      "  the run's best copy) and each one a turned bitmap shows on sampled (%.2f ns a sample, the blit's best);\n"
      "  of the median frame: changed pixels, samples needed (changed, a turned bitmap showing), samples\n"
      "  drawn (pixels drawn where one shows)\n",
      byte_s * 1e9, sample_s * 1e9);
  std::printf("\nThe whole panel drawn straight with cairo, beside ours (drawing only, %d rounds):\n", rounds);
  std::printf("  cairo/ours: %.2f (cairo %s us, ours %s us); pictures: %llu of %llu pixels a channel apart by > 48\n",
              race.cairo_s / race.ours_s, Micro(race.cairo_s).c_str(), Micro(race.ours_s).c_str(),
              static_cast<unsigned long long>(race.differ), static_cast<unsigned long long>(race.pixels));
  auto counts = [](const char* what, const Counts& c) {
    if (!c.allocations_counted)
      std::printf("  %-20s allocations not counted (sanitizer build), %ld minor faults in %d frames\n", what, c.faults,
                  c.frames);
    else
      std::printf("  %-20s %llu allocations, %ld minor faults in %d frames\n", what,
                  static_cast<unsigned long long>(c.allocations), c.faults, c.frames);
  };
  std::printf("\nSteady state\n");
  counts("whole panel", panel_counts);
  counts(cases[large_case].name.c_str(), large_counts);

  const std::string cycle_load = Load();
  const CycleTimes cycles = RaceCycles(b.panel, local, isolated.panel, isolated.gauges, kCycleRounds);
  std::printf("\nA cycle of the six modules, %d interleaved rounds (medians; load average %s):\n", kCycleRounds,
              cycle_load.c_str());
  std::printf("  isolated/in-process cycle: %.1f (%s us, %s us)\n", cycles.isolated / cycles.in_process,
              Micro(cycles.isolated).c_str(), Micro(cycles.in_process).c_str());
  std::printf("  one module after another: %s us (%.1fx the cycle with the calls out together)\n",
              Micro(cycles.serial).c_str(), cycles.serial / cycles.isolated);

  bool ok = true;
  std::printf("\nTargets\n");
  auto target = [&ok](const std::string& what, bool pass, const std::string& figure) {
    ok = ok && pass;
    std::printf("  %-52s %-22s %s\n", what.c_str(), figure.c_str(), pass ? "met" : "MISSED");
  };
  // Ratios are printed to two places and checked unrounded: a figure
  // printed as the limit may still be over it.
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
  target("whole-panel frame within 3x its moving-pixel floor", cases[panel_case].moving_ratio() <= 3.0,
         x(cases[panel_case].moving_ratio()));
  // An instrument that turns nothing has a floor of a few copied bytes
  // against its whole cycle: no target.
  for (size_t i = 0; i < panel_case; ++i)
    if (cases[i].motion.sampled > 0)
      target(cases[i].name + " within 4x its moving-pixel floor", cases[i].moving_ratio() <= 4.0,
             x(cases[i].moving_ratio()));
  target("cairo/ours at least 2.5, pictures within 1% apart",
         race.cairo_s / race.ours_s >= 2.5 && race.differ * 100 <= race.pixels, x(race.cairo_s / race.ours_s));
  for (const auto& [what, c] : {std::pair{"whole panel", panel_counts}, std::pair{"panel x16", large_counts}}) {
    char f[64];
    std::snprintf(f, sizeof f, "%llu + %ld in %d", static_cast<unsigned long long>(c.allocations), c.faults, c.frames);
    target(std::string(what) + ": no allocation or fault per frame",
           c.allocations_counted && c.allocations == 0 && c.faults == 0, f);
  }
  // Checked on processor time: with more runnable threads than cores, the
  // wall clock also counts the time the benchmark waited for one (both are
  // printed; the instruction count in bench.sh moves with neither).
  if (const double ua = get("update/all"); ua > 0 && collector.cpu_seconds.count("update/all")) {
    const double cpu = collector.cpu_seconds.at("update/all");
    char f[48];
    std::snprintf(f, sizeof f, "%.0f ns (wall %.0f ns)", cpu * 1e9, ua * 1e9);
    target("update of all six modules within 1 us", cpu <= 1e-6, f);
  }
  {
    char f[64];
    std::snprintf(f, sizeof f, "%.1fx", cycles.isolated / cycles.in_process);
    target("isolated cycle within 5x the in-process cycle", !cycles.faulted && cycles.isolated <= 5 * cycles.in_process,
           f);
    target("isolated cycle of the six within 50 us (an idle machine)", !cycles.faulted && cycles.isolated <= 50e-6,
           Micro(cycles.isolated) + " us");
  }
  if (const double cg = get("cycle/gau"); cg > 0)
    std::printf("A cycle of the six .gau files, each in the Windows module host under Wine: %s us\n",
                Micro(cg).c_str());
  std::printf("\nPeak memory (VmHWM): %ld KiB after loading, %ld KiB after %d whole-panel frames (+%ld KiB)\n",
              loaded_kib, peak_kib, frames, peak_kib - loaded_kib);
  int status = ok ? 0 : 1;
  if (!chart_path.empty() && !rows.empty()) {
    try {
      DrawChart(rows, chart_path);
      std::printf("Chart: %s\n", chart_path.c_str());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "gauge-bench: %s\n", host::files::Printable(e.what()).c_str());
      status = 2;
    }
  }
  return Finish(status, collector, out_path);
}
