// A panel whose modules run in processes of their own behaves as one that
// loads them in-process, and survives a module that dies, hangs or
// scribbles: the fault names the module and the routine and callback it was
// in, and the other modules go on with unchanged traces.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "panel_host.h"
#include "remote_gauge.h"
#include "scenario.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kSix = {"ZT.KV-001", "VAZO_DUAL_DME",  "VAZO_HOEHE_FEIN",
                                       "pyr.bkv-3", "Qx.Morvane.Rpm", "Qx.Morvane.Radalt"};

host::IsolationOptions Options() {
  host::IsolationOptions o;
  o.module_host = GAUGE_MODULE_HOST;
  return o;
}

std::string Good(const std::string& name) { return std::string(GAUGE_MODULE_DIR) + "/" + name + ".so"; }

std::vector<std::string> Scenarios() {
  std::vector<std::string> out;
  std::stringstream dirs(SCENARIO_DIRS);
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (e.path().extension() == ".scn") out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string RunScenario(const std::string& path, bool isolated) {
  host::PanelHost panel;
  if (isolated) host::Isolate(panel, Options());
  host::ScenarioOptions options;
  options.module_dir = GAUGE_MODULE_DIR;
  host::ScenarioRunner runner(panel, host::Scenario::Load(path), options);
  runner.RunUntil();
  std::string out = panel.trace().Text();
  for (const auto& f : panel.faults()) out += "FAULT " + f.gauge + ": " + f.message + "\n";
  for (const auto& k : panel.key_events()) out += "EVENT " + k.gauge + " " + k.meaning + "\n";
  for (const auto& nv : panel.NamedVars()) out += "NAMED " + nv.name + " " + std::to_string(*nv.address) + "\n";
  return out;
}

// Every scenario (named variables written by the panel, key events tuning
// the receivers, failures, clicks, expectations) gives the same trace.
TEST(Isolated, EveryScenarioTracesAsInProcess) {
  auto scenarios = Scenarios();
  ASSERT_GE(scenarios.size(), 12u);
  for (const auto& path : scenarios) {
    std::string in_process = RunScenario(path, false);
    std::string isolated = RunScenario(path, true);
    EXPECT_EQ(in_process, isolated) << path;
  }
}

TEST(Isolated, ElementsHeaderAndPicturesAsInProcess) {
  host::PanelHost local, remote;
  host::Isolate(remote, Options());
  for (const auto& name : kSix) {
    host::Gauge& a = local.Load(Good(name));
    host::Gauge& b = remote.Load(Good(name));
    EXPECT_NE(dynamic_cast<host::RemoteGauge*>(&b), nullptr);
    for (host::PanelHost* p : {&local, &remote}) p->SetVar(57, 3000);
    a.Start();
    b.Start();
    a.Cycle();
    b.Cycle();
    EXPECT_STREQ(a.header().gauge_name, b.header().gauge_name);
    EXPECT_EQ(a.header().size_mm, b.header().size_mm);
    EXPECT_EQ(a.width(), b.width());
    EXPECT_EQ(a.height(), b.height());
    ASSERT_EQ(a.Elements().size(), b.Elements().size());
    for (size_t i = 0; i < a.Elements().size(); ++i) {
      const host::ElementState* x = a.Elements()[i];
      const host::ElementState* y = b.Elements()[i];
      EXPECT_EQ(x->path, y->path);
      EXPECT_EQ(x->element->element_type, y->element->element_type);
      EXPECT_EQ(x->element->resource_id, y->element->resource_id);
      EXPECT_EQ(x->children.size(), y->children.size());
      EXPECT_EQ(x->text, y->text);
      EXPECT_EQ(host::FailureEntries(*x->element), host::FailureEntries(*y->element)) << x->path;
    }
    const host::Frame& fa = a.frame();
    const host::Frame& fb = b.frame();
    ASSERT_EQ(fa.items.size(), fb.items.size()) << name;
    for (size_t i = 0; i < fa.items.size(); ++i) {
      const host::DrawItem& x = fa.items[i];
      const host::DrawItem& y = fb.items[i];
      EXPECT_EQ(x.element, y.element);
      EXPECT_EQ(x.angle, y.angle);
      EXPECT_EQ(x.text, y.text);
      EXPECT_EQ(x.bitmap == nullptr, y.bitmap == nullptr);
      if (x.bitmap && y.bitmap) {
        EXPECT_EQ(x.bitmap->resource_id, y.bitmap->resource_id);
        EXPECT_EQ(x.bitmap->pixels, y.bitmap->pixels);
      }
      EXPECT_EQ(x.window == nullptr, y.window == nullptr);
      if (x.window && y.window) {
        EXPECT_EQ(x.window->pixels, y.window->pixels);
      }
    }
    auto ma = a.MouseAreas(), mb = b.MouseAreas();
    ASSERT_EQ(ma.size(), mb.size());
    for (size_t i = 0; i < ma.size(); ++i) EXPECT_EQ(ma[i].cursor, mb[i].cursor);
    EXPECT_EQ(a.Hover(10, 10).help_text, b.Hover(10, 10).help_text);
  }
  // The failures the panel offers are those the modules list, wherever
  // they run.
  EXPECT_EQ(remote.FailureKeys(), (std::vector<int>{1, 2, 9, 10}));
  EXPECT_EQ(local.FailureKeys(), remote.FailureKeys());
}

TEST(Isolated, RefusesAMalformedModuleAsInProcess) {
  host::PanelHost panel;
  host::Isolate(panel, Options());
  try {
    panel.Load(std::string(FAULTY_MODULE_DIR) + "/header_version_wrong.so");
    FAIL() << "loaded";
  } catch (const host::LoadError& e) {
    EXPECT_NE(std::string(e.what()).find("GaugeHeader.header_version is 600, expected 610"), std::string::npos)
        << e.what();
  }
  EXPECT_THROW(panel.Load("/nonexistent/module.so"), host::LoadError);
  panel.Load(Good("ZT.KV-001"));
  EXPECT_THROW(panel.Load(Good("ZT.KV-001")), host::LoadError);  // the same name twice
  EXPECT_EQ(panel.gauges().size(), 1u);
}

// Two modules in two processes registering one name: refused for the
// second, as in one process.
TEST(Isolated, ANamedVariableOfAnotherModuleIsRefused) {
  fs::path copy = fs::path(testing::TempDir()) / "rmi_copy.so";
  fs::copy_file(Good("pyr.bkv-3"), copy, fs::copy_options::overwrite_existing);
  for (bool isolated : {false, true}) {
    host::PanelHost panel;
    if (isolated) host::Isolate(panel, Options());
    panel.Load(Good("pyr.bkv-3")).Start();
    panel.Load(copy.string()).Start();
    size_t refused = 0;
    for (const auto& f : panel.faults())
      if (f.gauge == "rmi_copy" && f.message.find("is already registered by pyr.bkv-3") != std::string::npos) ++refused;
    EXPECT_EQ(refused, 4u) << (isolated ? "isolated" : "in-process");
    for (const auto& nv : panel.NamedVars()) EXPECT_EQ(nv.gauge, "pyr.bkv-3") << nv.name;
    EXPECT_TRUE(panel.WriteNamedVar("VOR1_FREQ", 112.5));
    EXPECT_EQ(panel.ReadNamedVar("VOR1_FREQ"), 112.5);
  }
  fs::remove(copy);
}

std::string Hostile(const std::string& name) { return std::string(FAULTY_MODULE_DIR) + "/" + name + ".so"; }

// A module process that dies holding a named variable: nobody reaches the
// variable afterwards, while its gauge is still on the panel.
TEST(Isolated, ACrashedModulesNamedVariablesAreWithdrawn) {
  host::PanelHost panel;
  host::Isolate(panel, Options());
  host::Gauge& g = panel.Load(Hostile("crashes_with_named_var"));
  g.Start();
  ASSERT_TRUE(panel.ReadNamedVar("HOSTILE_FREQ").has_value());
  EXPECT_TRUE(panel.WriteNamedVar("HOSTILE_FREQ", 1.5));
  g.Cycle();  // its callback dereferences null
  ASSERT_FALSE(static_cast<host::RemoteGauge&>(g).running());
  EXPECT_FALSE(panel.ReadNamedVar("HOSTILE_FREQ").has_value());
  EXPECT_FALSE(panel.WriteNamedVar("HOSTILE_FREQ", 2.5));
  EXPECT_TRUE(panel.NamedVars().empty());
}

// Processes whose name (/proc/PID/comm) is `name`.
std::vector<pid_t> Named(const std::string& name) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string id = e.path().filename();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(e.path() / "comm");
    std::string text;
    if (std::getline(comm, text) && text == name) out.push_back(std::stoi(id));
  }
  return out;
}

template <class Condition>
bool WaitFor(Condition done) {
  // Only a hang misses this.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// What a module starts ends with its process, which is the first of a PID
// namespace of its own: shown without the system-call filter, which would
// refuse the start.
TEST(Isolated, WhatAModuleStartsEndsWithItsProcess) {
  const std::string tag = "hostile" + std::to_string(getpid() % 1000000);
  setenv("GAUGE_HOSTILE_TAG", tag.c_str(), 1);
  host::PanelHost panel;
  host::IsolationOptions o = Options();
  o.limits.filter = false;
  host::Isolate(panel, o);
  host::Gauge& g = panel.Load(Hostile("starts_processes"));
  if (!static_cast<host::RemoteGauge&>(g).namespaced()) GTEST_SKIP() << "the kernel gives no PID namespace here";
  g.Start();
  g.Cycle();  // it starts a process in a session of its own, which waits for ever
  ASSERT_TRUE(WaitFor([&] { return !Named(tag).empty(); })) << "the module did not start its process";
  panel.Unload(g);
  const bool gone = WaitFor([&] { return Named(tag).empty(); });
  for (pid_t left : Named(tag)) kill(left, SIGKILL);
  EXPECT_TRUE(gone) << "a process the module started outlived its module process";
}

struct Faulty {
  const char* module;
  const char* how;          // part of the fault: what ended the process ('|' between alternatives)
  const char* where;        // part of the fault: the routine and callback ('|' between alternatives)
  uint64_t memory_mib = 0;  // the module process's memory limit (0: the default)
  // A memory fault, which AddressSanitizer reports and ends the process on
  // in its own way.
  bool sanitizer_reports = false;
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;  // the sanitizer's handlers end the process with status 1
#else
constexpr bool kSanitized = false;
#endif

class FaultyBesideSix : public testing::TestWithParam<Faulty> {};

// The run the six good modules get in both panels: values, cycles (all
// modules at once, as the tools cycle them), a write of a named variable by
// the panel.
void Drive(host::PanelHost& panel, const std::vector<host::Gauge*>& gauges, int cycles) {
  for (int i = 0; i < cycles; ++i) {
    EXPECT_TRUE(panel.WriteNamedVar("VOR1_FREQ", 110.0 + i));
    panel.SetVar(57, 1000.0 * i);
    panel.SetVar(60, 150.0 + i);
    host::CycleAll(gauges);
  }
}

std::vector<std::string> LinesOf(const host::Trace& trace, const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& l : trace.lines())
    for (const auto& n : names)
      if (l.rfind(n + ":", 0) == 0) out.push_back(l);
  return out;
}

// Readable once the process has ended (a process id could be reused).
int ProcessHandle(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
bool Ended(int handle) {
  pollfd p{handle, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

TEST_P(FaultyBesideSix, IsReportedAndTheOthersGoOn) {
  const Faulty& f = GetParam();
  host::PanelHost reference;
  std::vector<host::Gauge*> ref_gauges;
  for (const auto& n : kSix) ref_gauges.push_back(&reference.Load(Good(n)));

  // A home of its own, for the module that writes there.
  const fs::path home = fs::path(testing::TempDir()) / ("home-" + std::to_string(getpid()) + "-" + f.module);
  fs::create_directories(home);
  const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", home.c_str(), 1);

  host::PanelHost panel;
  host::IsolationOptions options = Options();
  if (f.memory_mib) options.limits.memory_mib = f.memory_mib;
  host::Isolate(panel, options);
  std::vector<host::Gauge*> gauges;
  for (const auto& n : kSix) gauges.push_back(&panel.Load(Good(n)));
  host::Gauge& bad = panel.Load(std::string(FAULTY_MODULE_DIR) + "/" + f.module + ".so");
  setenv("HOME", saved_home.c_str(), 1);
  // Only the endless loop meets a short deadline: any other keeps the
  // default, which only a hang can miss.
  if (std::string(f.module) == "endless_loop") static_cast<host::RemoteGauge&>(bad).set_answer_seconds(0.5);
  const int handle = ProcessHandle(static_cast<host::RemoteGauge&>(bad).pid());
  ASSERT_GE(handle, 0);

  for (host::Gauge* g : ref_gauges) g->Start();
  for (host::Gauge* g : gauges) g->Start();
  bad.Start();
  Drive(reference, ref_gauges, 3);
  gauges.push_back(&bad);
  Drive(panel, gauges, 3);
  gauges.pop_back();
  panel.Unload(bad);
  Drive(reference, ref_gauges, 2);
  Drive(panel, gauges, 2);

  std::vector<host::Fault> faults;
  for (const auto& x : panel.faults())
    if (x.gauge == f.module) faults.push_back(x);
  ASSERT_FALSE(faults.empty()) << f.module << " was not reported";
  // The fault that names it (after those its flood made).
  std::string message;
  for (const auto& x : faults) message += x.message + "\n";
  const bool loose = kSanitized && f.sanitizer_reports;
  auto names = [&](const char* alternatives) {
    if (!*alternatives) return true;
    std::stringstream all(alternatives);
    for (std::string one; std::getline(all, one, '|');)
      if (message.find(one) != std::string::npos) return true;
    return false;
  };
  if (loose) {
    EXPECT_TRUE(message.find("module process") != std::string::npos || names(f.where)) << message;
  } else {
    EXPECT_TRUE(names(f.how)) << message;
    EXPECT_TRUE(names(f.where)) << message;
  }
  for (const auto& x : panel.faults()) EXPECT_EQ(x.gauge, f.module) << x.message;
  EXPECT_EQ(LinesOf(reference.trace(), kSix), LinesOf(panel.trace(), kSix));
  for (size_t i = 0; i < gauges.size(); ++i)
    EXPECT_EQ(ref_gauges[i]->frame().items.size(), gauges[i]->frame().items.size());
  // Nothing left behind: its process, what it wrote.
  EXPECT_TRUE(Ended(handle)) << "the module's process still runs";
  close(handle);
  EXPECT_TRUE(fs::is_empty(home)) << fs::directory_iterator(home)->path();
  fs::remove_all(home);
}

// What a frame shows, item by item, with the bitmaps by their numbers.
std::string FrameText(const host::Frame& f) {
  std::ostringstream out;
  out.precision(17);
  out << f.width << "x" << f.height << "\n";
  for (const host::DrawItem& d : f.items)
    out << static_cast<int>(d.kind) << " " << d.element << " " << d.image_flags << " "
        << (d.bitmap ? d.bitmap->resource_id : -1) << " " << d.x << "," << d.y << " " << d.offset_x << "," << d.offset_y
        << " " << d.angle << " " << (d.window ? d.window->pixels.size() : 0) << " " << d.centre_x << "," << d.centre_y
        << " " << d.sprite_angle << " " << d.scale_x << "," << d.scale_y << " '" << d.text << "' " << d.text_color
        << "\n";
  return out.str();
}

// The six cycled together give what one after another gives, over a flight
// with the receivers tuned through the RMI's named variables (key events
// sent in its update), failures, night and a click between cycles.
TEST(Isolated, CyclesTogetherTraceAsOneAfterAnother) {
  host::PanelHost serial, together;
  std::vector<host::Gauge*> gs, gt;
  for (host::PanelHost* p : {&serial, &together}) {
    host::Isolate(*p, Options());
    auto& into = p == &serial ? gs : gt;
    for (const auto& n : kSix) into.push_back(&p->Load(Good(n)));
    for (host::Gauge* g : into) g->Start();
  }
  for (int i = 0; i < 60; ++i) {
    for (host::PanelHost* p : {&serial, &together}) {
      p->AdvanceTime(0.5);  // past the RMI's ADF switching interval now and then
      p->SetVar(57, 40.0 * i * i);
      p->SetVar(60, 120.0 + 3 * i);
      p->SetVar(74, 500.0 + 25 * i);
      if (i % 7 == 0) {
        EXPECT_TRUE(p->WriteNamedVar(i % 14 ? "VOR1_FREQ" : "ADF1_FREQ", i % 14 ? 108.5 + i / 10.0 : 350.0 + i));
      }
      if (i == 20) p->SetNight(true);
      if (i == 30) p->SetFailure(9, true);
      if (i == 40) (p == &serial ? gs : gt)[2]->Click(30, 60);
    }
    for (host::Gauge* g : gs) g->Cycle();
    host::CycleAll(gt);
  }
  EXPECT_FALSE(serial.key_events().empty()) << "the flight tuned no receiver: it shows nothing of key events";
  std::string a = serial.trace().Text(), b = together.trace().Text();
  for (const auto& k : serial.key_events()) a += "EVENT " + k.gauge + " " + k.meaning + "\n";
  for (const auto& k : together.key_events()) b += "EVENT " + k.gauge + " " + k.meaning + "\n";
  EXPECT_EQ(a, b);
  EXPECT_TRUE(serial.faults().empty());
  EXPECT_TRUE(together.faults().empty());
  for (size_t i = 0; i < gs.size(); ++i) EXPECT_EQ(FrameText(gs[i]->frame()), FrameText(gt[i]->frame())) << kSix[i];
}

// A module that hangs holds up the cycle only until its deadline; the
// others, whose answers waited meanwhile, are not counted late for it, even
// one whose answer (10000 trace lines) is more than its channel holds.
TEST(Isolated, AHungModuleInACycleMakesNoOtherLate) {
  host::PanelHost panel;
  host::IsolationOptions options = Options();
  options.limits.cpu_seconds = 60;  // the loop is ended by its deadline, not by the CPU watchdog
  host::Isolate(panel, options);
  std::vector<host::Gauge*> gauges;
  for (const std::string& path :
       {std::string(FAULTY_MODULE_DIR) + "/endless_loop.so", std::string(FAULTY_MODULE_DIR) + "/floods_trace.so"})
    gauges.push_back(&panel.Load(path));
  for (const auto& n : kSix) gauges.push_back(&panel.Load(Good(n)));
  // The flood's deadline passes while the panel waits for the loop; one
  // that counted from the cycle's start would end it.
  static_cast<host::RemoteGauge*>(gauges[0])->set_answer_seconds(10);
  static_cast<host::RemoteGauge*>(gauges[1])->set_answer_seconds(8);
  for (host::Gauge* g : gauges) g->Start();
  host::CycleAll(gauges);
  host::CycleAll(gauges);
  std::string loop, flood;
  for (const auto& f : panel.faults()) {
    ASSERT_TRUE(f.gauge == "endless_loop" || f.gauge == "floods_trace") << f.gauge << ": " << f.message;
    (f.gauge == "endless_loop" ? loop : flood) += f.message + "\n";
  }
  EXPECT_NE(loop.find("did not answer within 10 s"), std::string::npos) << loop;
  EXPECT_EQ(flood.find("did not answer"), std::string::npos) << flood;
  EXPECT_NE(flood.find("more than 10000 trace lines"), std::string::npos) << flood;
  for (size_t i = 1; i < gauges.size(); ++i) {
    EXPECT_TRUE(static_cast<host::RemoteGauge*>(gauges[i])->running()) << gauges[i]->name();
    if (i > 1) {
      EXPECT_FALSE(gauges[i]->frame().items.empty()) << gauges[i]->name();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modules, FaultyBesideSix,
    testing::Values(
        Faulty{"null_dereference", "killed by signal 11 (SIGSEGV)", "in update_routine, root/0 update_callback", 0,
               true},
        Faulty{"endless_loop", "did not answer within 0.5 s", "in update_routine, root/0 update_callback"},
        Faulty{"exit_called", "exited with status 3", "in update_routine, root/0 update_callback", 0, true},
        Faulty{"exception_thrown", "an exception (thrown by the module) was thrown",
               "in update_routine, root/0 update_callback", 0, true},
        // Caught by the guard bytes after its text, as in-process.
        Faulty{"text_past_field", "string root/0 wrote past its text (char_count 2): \"TOO LONG", "root/0", 0, true},
        // Caught by the guard bytes after its text, unless the write itself
        // ran off the heap first.
        Faulty{"text_overrun_10k", "string root/0 wrote past its text|killed by signal 11 (SIGSEGV)", "root/0", 0,
               true},
        // Caught by the guard bytes before its text, as in-process.
        Faulty{"heap_underrun", "string root/0 wrote before its text (char_count 2)", "root/0", 0, true},
        // Hostile to the panel: each is stopped by a limit of its process.
        Faulty{"alive_after_quit", "did not end within 2 s and was killed", "in unload"},
        Faulty{"starts_processes", "refuses: clone (starting a process)", "in update_routine, root/0 update_callback"},
        // Its own allocation fails at the limit in the callback, or, on a
        // loaded machine, the panel's watch of its resident memory finds it
        // over the limit first, as its cycle begins.
        Faulty{"allocates_without_end", "exceeded its memory limit of 32 MiB",
               "in update_routine, root/0 update_callback|in cycle", 32},
        Faulty{"floods_trace", "more than 10000 trace lines in one answer of its process", ""},
        Faulty{"floods_faults", "more than 100 faults in one answer of its process", ""},
        Faulty{"floods_output", "printed more than 1024 KiB in one call",
               "in update_routine, root/0 update_callback; its last output: \"flood line "},
        Faulty{"stops_parent", "refuses: kill (signalling another process)",
               "in update_routine, root/0 update_callback"},
        Faulty{"signals_parent", "refuses: kill (signalling another process)",
               "in update_routine, root/0 update_callback"},
        Faulty{"writes_home", "refuses: openat (opening a file for writing)",
               "in update_routine, root/0 update_callback"},
        Faulty{"crashes_at_unload", "killed by signal 11 (SIGSEGV)", "in unload", 0, true}),
    [](const testing::TestParamInfo<Faulty>& info) { return std::string(info.param.module); });

}  // namespace
