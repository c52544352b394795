// The workbench with its modules in processes of their own: a module that
// dereferences null, loops for ever, exits or throws, loaded at start or by
// a live reload, stops only its instrument, whose fault the page shows; the
// flight goes on, and the instrument comes back when restarted on request or
// rebuilt.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <httplib.h>

#include "server.h"
#include "workbench.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const std::string kModules = GAUGE_MODULE_DIR;
const std::string kFaulty = FAULTY_MODULE_DIR;
const char* const kVictim = "Qx.Morvane.Rpm";

struct Faulty {
  const char* module;
  const char* fault;  // part of what the page shows
};

class IsolatedWorkbench : public testing::TestWithParam<Faulty> {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("workbench-isolation-" + std::to_string(::getpid()) + "-" + GetParam().module);
    fs::create_directories(dir);
    for (const auto& name : workbench::DefaultModules()) Put(kModules + "/" + name + ".so", name, 60);
  }
  void TearDown() override {
    if (server) server->Stop();
    server.reset();
    wb.reset();
    fs::remove_all(dir);
  }

  // Puts `source` in the module folder as NAME.so, written `age` seconds ago.
  void Put(const std::string& source, const std::string& name, int age) {
    fs::path file = dir / (name + ".so");
    fs::copy_file(source, file, fs::copy_options::overwrite_existing);
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(age));
  }
  void Open() {
    workbench::Options o;
    o.module_dir = dir.string();
    o.playing = true;
    o.watch_modules = false;  // the test reloads itself
    o.module_host = GAUGE_MODULE_HOST;
    // Only the endless loop can miss this; the good modules answer in
    // milliseconds.
    o.answer_seconds = 10;
    wb = std::make_unique<workbench::Workbench>(o);
    server = std::make_unique<workbench::Server>(*wb);
    int port = server->Bind(workbench::kDefaultListenAddress, 0);
    server->Start();
    client = std::make_unique<httplib::Client>("127.0.0.1", port);
    client->set_default_headers({{"X-Workbench-Secret", server->secret()}});
  }
  void Cycles(int n) {
    for (int i = 0; i < n; ++i) wb->Tick(1.0 / 30);
  }
  json Gauge(const std::string& name) {
    json state = wb->State();
    for (const auto& g : state["gauges"])
      if (g["name"] == name) return g;
    ADD_FAILURE() << "no gauge " << name;
    return json();
  }
  // The victim shows the fault; the other five run on and their time moves.
  void ExpectFaultShownAndOthersRunning() {
    double t0 = wb->State()["time"];
    Cycles(3);
    json v = Gauge(kVictim);
    EXPECT_EQ(v["status"], "stopped") << v.dump();
    std::string fault = v.value("fault", "");
    EXPECT_NE(fault.find(GetParam().fault), std::string::npos) << fault;
    EXPECT_NE(fault.find("update_routine, root/0 update_callback"), std::string::npos) << fault;
    for (const auto& name : workbench::DefaultModules())
      if (name != kVictim) {
        EXPECT_EQ(Gauge(name)["status"], "running") << name;
      }
    EXPECT_GT(wb->State()["time"].get<double>(), t0);
    bool listed = false;
    json state = wb->State();
    for (const auto& f : state["faults"]) listed = listed || f["gauge"] == kVictim;
    EXPECT_TRUE(listed);
  }

  fs::path dir;
  std::unique_ptr<workbench::Workbench> wb;
  std::unique_ptr<workbench::Server> server;
  std::unique_ptr<httplib::Client> client;
};

TEST_P(IsolatedWorkbench, SurvivesTheModuleAtStartAndRestartsIt) {
  Put(kFaulty + "/" + GetParam().module + ".so", kVictim, 30);
  Open();
  ExpectFaultShownAndOthersRunning();
  // Restarted on request: the same module fails the same way.
  auto r = client->Post((std::string("/api/gauges/") + kVictim + "/restart").c_str(), "{}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  ExpectFaultShownAndOthersRunning();
  // Rebuilt as a good module: it runs again.
  Put(kModules + "/" + kVictim + ".so", kVictim, 5);
  EXPECT_EQ(wb->CheckReloads(), 1);
  Cycles(2);
  EXPECT_EQ(Gauge(kVictim)["status"], "running");
  EXPECT_FALSE(Gauge(kVictim).contains("fault"));
}

TEST_P(IsolatedWorkbench, SurvivesTheModuleByLiveReload) {
  Open();
  Cycles(2);
  EXPECT_EQ(Gauge(kVictim)["status"], "running");
  Put(kFaulty + "/" + GetParam().module + ".so", kVictim, 5);
  EXPECT_EQ(wb->CheckReloads(), 1);
  ExpectFaultShownAndOthersRunning();
}

INSTANTIATE_TEST_SUITE_P(Faulty, IsolatedWorkbench,
                         testing::Values(Faulty{"null_dereference", "module process"},
                                         Faulty{"endless_loop", "did not answer within 10 s"},
                                         Faulty{"exit_called", "module process"},
                                         Faulty{"exception_thrown", "thrown by the module"}),
                         [](const testing::TestParamInfo<Faulty>& info) { return std::string(info.param.module); });

// Memory scribbles: a 10 KB write past a text (caught by the guard bytes or
// ending the process, whichever comes first) and a write just before the
// text (caught by the guard bytes before it).
class ScribblingWorkbench : public IsolatedWorkbench {};

TEST_P(ScribblingWorkbench, SurvivesTheModuleAndNamesIt) {
  Put(kFaulty + "/" + GetParam().module + ".so", kVictim, 30);
  Open();
  Cycles(3);
  auto r = client->Post((std::string("/api/gauges/") + kVictim + "/restart").c_str(), "{}", "application/json");
  ASSERT_TRUE(r);
  Cycles(3);
  json state = wb->State();
  std::string faults;
  for (const auto& f : state["faults"])
    if (f["gauge"] == kVictim) faults += f["text"].get<std::string>() + "\n";
  EXPECT_NE(faults.find(GetParam().fault), std::string::npos) << faults;
  for (const auto& name : workbench::DefaultModules())
    if (name != kVictim) {
      EXPECT_EQ(Gauge(name)["status"], "running") << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Scribbling, ScribblingWorkbench,
                         testing::Values(Faulty{"text_overrun_10k", "root/0"},
                                         Faulty{"heap_underrun", "wrote before its text"}),
                         [](const testing::TestParamInfo<Faulty>& info) { return std::string(info.param.module); });

TEST(WorkbenchCommandLine, IsolatesUnlessToldOtherwise) {
  EXPECT_TRUE(workbench::ParseCommandLine({}).isolate);
  EXPECT_FALSE(workbench::ParseCommandLine({"--in-process"}).isolate);
  EXPECT_EQ(workbench::ParseCommandLine({"--answer-seconds", "2.5"}).answer_seconds, 2.5);
  EXPECT_THROW(workbench::ParseCommandLine({"--answer-seconds", "0"}), std::invalid_argument);
}

}  // namespace
