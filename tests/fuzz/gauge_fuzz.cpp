// Fuzz target for one instrument module (GAUGE_FUZZ_INSTRUMENT names its
// folder): the input drives the module through the emulated host as the
// simulator might over a long flight. The bytes become a sequence of
//   - simulation values for the tokens the instrument reads (and now and
//     then for another), with not-a-number, infinities, denormals, negative
//     zero and values at every limit well represented;
//   - update/generate/draw cycles, lone updates;
//   - clicks on each mouse area (inside, on its edges) and anywhere else;
//   - writes of the indicator's named frequency variables;
//   - the clock (token 1) set anywhere, simulated time moved back and forth;
//   - the host's failures switched on and off, night lighting;
//   - the tree killed and installed again.
// The oracle: any fault the host reports (text past its field, an icon image
// out of range, a service misused), the sanitizers, and the properties every
// update must keep (fuzz::CheckUpdate).
#include <cmath>
#include <cstring>
#include <string>

#include "harness.h"

#ifndef GAUGE_FUZZ_INSTRUMENT
#error "GAUGE_FUZZ_INSTRUMENT must name the instrument's folder"
#endif

namespace {

using fuzz::ByteReader;
using fuzz::Finding;

constexpr int MAX_OPERATIONS = 400;

const std::vector<int>& AllTokens() {
  static const std::vector<int> tokens = {1, 2, 25, 31, 32, 35, 36, 39, 49, 59, 73, 74, 75, 81, 135, 170, 335, 999};
  return tokens;
}

void Click(host::PanelHost& host, host::Gauge& g, int x, int y) {
  g.Click(x, y);
  fuzz::FailOnFaults(host, "a click at (" + std::to_string(x) + ", " + std::to_string(y) + ")");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz::Instrument& instrument = fuzz::FindInstrument(GAUGE_FUZZ_INSTRUMENT);
  static const std::string path = fuzz::ModulePath(instrument);
  static const fuzz::ModuleReset reset(path);
  reset.Restore();

  ByteReader in(data, size);
  // The module stays mapped for the whole process: its bitmaps are decoded
  // once, not at every input.
  static host::BitmapCache bitmaps;
  host::PanelHost host;
  host.trace().enabled = false;
  host.UseBitmapCache(&bitmaps);
  host::Gauge& g = host.Load(path);
  g.Start();
  fuzz::FailOnFaults(host, "start");
  std::vector<host::MouseArea> areas = g.MouseAreas();

  for (int op = 0; op < MAX_OPERATIONS && !in.empty(); ++op) {
    switch (in.Pick(14)) {
      case 0:
      case 1:
      case 2: {
        int token = instrument.tokens[in.Pick(static_cast<uint32_t>(instrument.tokens.size()))];
        host.SetVar(token, in.Value());
        break;
      }
      case 3: host.SetVar(AllTokens()[in.Pick(static_cast<uint32_t>(AllTokens().size()))], in.Value()); break;
      case 4:
      case 5:
        g.Cycle();
        fuzz::FailOnFaults(host, "a cycle");
        fuzz::CheckUpdate(g, instrument.folder);
        break;
      case 6:
        g.Update();
        g.Generate(in.U16());
        fuzz::FailOnFaults(host, "an update");
        fuzz::CheckUpdate(g, instrument.folder);
        break;
      case 7: {
        if (areas.empty()) break;
        const host::MouseArea& a = areas[in.Pick(static_cast<uint32_t>(areas.size()))];
        // Inside, on a corner, or one pixel beyond an edge.
        int w = std::max(a.width, 1), h = std::max(a.height, 1);
        int x = a.x, y = a.y;
        switch (in.Pick(4)) {
          case 0:
            x += static_cast<int>(in.Pick(w));
            y += static_cast<int>(in.Pick(h));
            break;
          case 1:
            x += (in.Bool() ? w - 1 : 0);
            y += (in.Bool() ? h - 1 : 0);
            break;
          case 2:
            x += (in.Bool() ? w : -1);
            y += static_cast<int>(in.Pick(h));
            break;
          default:
            x += static_cast<int>(in.Pick(w));
            y += (in.Bool() ? h : -1);
            break;
        }
        Click(host, g, x, y);
        break;
      }
      case 8: Click(host, g, static_cast<int>(in.Pick(420)) - 60, static_cast<int>(in.Pick(420)) - 60); break;
      case 9: {
        const auto& names = fuzz::NamedVariables();
        host.WriteNamedVar(names[in.Pick(static_cast<uint32_t>(names.size()))], in.Value());
        break;
      }
      case 10:
        // The clock jumps anywhere, or simulated time moves back or forth.
        if (in.Bool())
          host.SetVar(host::PanelHost::TOKEN_CLOCK, in.Value());
        else
          host.AdvanceTime(in.Value());
        break;
      case 11: {
        const auto& keys = fuzz::FailureKeys();
        host.SetFailure(keys[in.Pick(static_cast<uint32_t>(keys.size()))], in.Bool());
        break;
      }
      case 12: host.SetNight(in.Bool()); break;
      default:
        // The tree killed and installed again in the same load.
        g.Kill();
        fuzz::FailOnFaults(host, "kill");
        g.Install(in.U16());
        g.Initialize();
        fuzz::FailOnFaults(host, "install and initialize after kill");
        areas = g.MouseAreas();
        break;
    }
  }
  g.Kill();
  fuzz::FailOnFaults(host, "the final kill");
  host.Unload(g);
  return 0;
}
