// Soak run: the six instruments on one panel for a million update cycles
// (update, generate, draw of each), fed random simulation values (mostly
// within their instruments' ranges, now and then not-a-number, infinities,
// denormals or values far outside any dial), with clicks on every area and
// elsewhere, named-variable writes, clock jumps, failures and now and then a
// module killed and installed again.
//
// It fails if the host reports any fault, if an update breaks one of the
// properties fuzz::CheckUpdate holds the instruments to, or if the resident
// memory grows
// by more than MAX_GROWTH between the 100,000th cycle and the last. The host
// keeps a record of every key event by design, so the actions that send key
// events (the fine altimeter's knob, frequency writes, the indicator's ADF
// alternation) are kept rare enough that this record stays well below that
// bound; the number of events is printed with the result.
//
//   gauge_soak [CYCLES [SEED]]     (default 1000000 cycles, seed 1)
#include <unistd.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "harness.h"

#if defined(__SANITIZE_ADDRESS__)
#define SOAK_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SOAK_UNDER_ASAN 1
#endif
#endif

namespace {

constexpr long MEASURE_FROM = 100000;
constexpr double MAX_GROWTH = 8.0 * 1024 * 1024;

double ResidentBytes() {
  long pages_total = 0, pages_resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0.0;
  if (std::fscanf(f, "%ld %ld", &pages_total, &pages_resident) != 2) pages_resident = 0;
  std::fclose(f);
  return static_cast<double>(pages_resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

struct Range {
  int token;
  double low, high;
};

// Plausible values per token: the ranges a flight produces.
const Range kRanges[] = {
    {2, -100 * 256.0, 3000 * 256.0},  // ground elevation, 1/256 m
    {25, 0, 65535},                   // VOR 1 radial
    {31, 0, 300},
    {32, 0, 600},
    {35, 0, 300},
    {36, 0, 600},  // DME
    {39, -360, 360},
    {49, 0, 1},
    {59, -360, 720},     // ADF, VOR signal and bearing
    {73, -200, 3000},    // altitude, m
    {74, -1000, 40000},  // altitude, ft
    {75, 900, 1100},     // barometric setting
    {81, 0, 360},        // heading
    {135, -100, 17000},
    {170, -100, 17000},  // engines
    {335, 1, 2},         // unit setting
};

class Soak {
 public:
  explicit Soak(uint64_t seed) : rng_(seed) {}

  int Run(long cycles) {
    host_.trace().enabled = false;
    for (const auto& i : fuzz::Instruments()) gauges_.push_back(&host_.Load(fuzz::ModulePath(i)));
    for (host::Gauge* g : gauges_) g->Start();
    Check("start");

    auto started = std::chrono::steady_clock::now();
    double rss_start = 0.0;
    for (long n = 1; n <= cycles; ++n) {
      host_.AdvanceTime(1.0 / 18.0);
      Feed();
      for (host::Gauge* g : gauges_) g->Cycle();
      Check("cycle " + std::to_string(n));
      for (size_t i = 0; i < gauges_.size(); ++i) fuzz::CheckUpdate(*gauges_[i], fuzz::Instruments()[i].folder);
      if (n == MEASURE_FROM) rss_start = ResidentBytes();
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    double rss_end = ResidentBytes();
    for (host::Gauge* g : gauges_) g->Kill();
    Check("kill");

    double growth = rss_start > 0 ? rss_end - rss_start : 0.0;
    std::printf("soak: %ld cycles of %zu modules in %.1f s, %zu clicks, %zu key events, %ld reinstalls\n", cycles,
                gauges_.size(), seconds, clicks_, host_.key_events().size(), reinstalls_);
    if (rss_start > 0)
      std::printf("soak: resident memory %.1f MiB after %ld cycles, %.1f MiB at the end (%+.2f MiB)\n",
                  rss_start / 1048576.0, MEASURE_FROM, rss_end / 1048576.0, growth / 1048576.0);
#ifdef SOAK_UNDER_ASAN
    std::printf("soak: AddressSanitizer's quarantine holds freed memory; the memory bound is not checked\n");
#else
    if (growth > MAX_GROWTH) {
      std::printf("soak: FAILED: memory grew by %.2f MiB, more than %.0f MiB\n", growth / 1048576.0,
                  MAX_GROWTH / 1048576.0);
      return 1;
    }
#endif
    std::printf("soak: no fault\n");
    return 0;
  }

 private:
  bool Chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < p; }
  size_t Index(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  double Uniform(double low, double high) { return std::uniform_real_distribution<double>(low, high)(rng_); }

  double Value(const Range& r) {
    if (Chance(0.05)) {
      const auto& specials = fuzz::SpecialValues();
      return specials[Index(specials.size())];
    }
    return Uniform(r.low, r.high);
  }

  void Feed() {
    int sets = 1 + static_cast<int>(Index(4));
    for (int i = 0; i < sets; ++i) {
      const Range& r = kRanges[Index(std::size(kRanges))];
      host_.SetVar(r.token, Value(r));
    }
    if (Chance(0.02)) Click();
    if (Chance(0.0005)) {
      const auto& names = fuzz::NamedVariables();
      const std::string& name = names[Index(names.size())];
      bool adf = name[0] == 'A';
      host_.WriteNamedVar(name, Chance(0.1) ? fuzz::SpecialValues()[Index(fuzz::SpecialValues().size())]
                                : adf       ? Uniform(190, 1750)
                                            : Uniform(108, 118));
    }
    if (Chance(0.0005)) host_.SetVar(host::PanelHost::TOKEN_CLOCK, Uniform(-1e6, 1e6));
    if (Chance(0.0005)) {
      const auto& keys = fuzz::FailureKeys();
      host_.SetFailure(keys[Index(keys.size())], Chance(0.5));
    }
    if (Chance(0.0002)) host_.SetNight(Chance(0.5));
    if (Chance(0.00002)) {
      host::Gauge* g = gauges_[Index(gauges_.size())];
      g->Kill();
      g->Install(0);
      g->Initialize();
      Check("reinstall of " + g->name());
      ++reinstalls_;
    }
  }

  void Click() {
    host::Gauge* g = gauges_[Index(gauges_.size())];
    // The knob's clicks each send a key event; keep them rare.
    if (g->name() == "VAZO_HOEHE_FEIN" && !Chance(0.05)) return;
    auto areas = g->MouseAreas();
    int x, y;
    if (!areas.empty() && Chance(0.8)) {
      const host::MouseArea& a = areas[Index(areas.size())];
      x = a.x + static_cast<int>(Index(static_cast<size_t>(std::max(a.width, 1))));
      y = a.y + static_cast<int>(Index(static_cast<size_t>(std::max(a.height, 1))));
    } else {
      x = static_cast<int>(Index(360)) - 30;
      y = static_cast<int>(Index(360)) - 30;
    }
    g->Click(x, y);
    ++clicks_;
    Check("a click on " + g->name());
  }

  void Check(const std::string& what) {
    if (host_.faults().empty()) return;
    std::printf("soak: FAILED: %zu fault(s) at %s:\n", host_.faults().size(), what.c_str());
    for (const auto& f : host_.faults()) std::printf("  %s: %s\n", f.gauge.c_str(), f.message.c_str());
    std::exit(1);
  }

  std::mt19937_64 rng_;
  host::PanelHost host_;
  std::vector<host::Gauge*> gauges_;
  size_t clicks_ = 0;
  long reinstalls_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  long cycles = argc > 1 ? std::atol(argv[1]) : 1000000;
  uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  if (cycles < 1) {
    std::fprintf(stderr, "usage: gauge_soak [CYCLES [SEED]]\n");
    return 2;
  }
  return Soak(seed).Run(cycles);
}
