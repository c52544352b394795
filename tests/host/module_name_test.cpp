// A module's name from its file name: one rule for the host, the scenarios,
// the workbench and the views.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "gauge.h"
#include "panel_host.h"
#include "scenario.h"

namespace host {
namespace {

TEST(ModuleName, OneRuleForEveryFileName) {
  struct Case {
    const char* path;
    const char* name;
  };
  const Case cases[] = {
      {"ZT.KV-001.so", "ZT.KV-001"},
      {"ZT.KV-001.gau", "ZT.KV-001"},
      {"ZT.KV-001", "ZT.KV-001"},
      {"Qx.Morvane.Rpm", "Qx.Morvane.Rpm"},  // dots of the name stay
      {"Qx.Morvane.Rpm.so", "Qx.Morvane.Rpm"},
      {"Qx.Morvane.Rpm.GAU", "Qx.Morvane.Rpm"},  // Windows names in any case
      {"build/native/modules/pyr.bkv-3.so", "pyr.bkv-3"},
      {"/tmp/with.dots/Qx.Morvane.Radalt", "Qx.Morvane.Radalt"},
      {"C:\\FS98\\Gauges\\VAZO_DUAL_DME.gau", "VAZO_DUAL_DME"},
      {"Z:\\work\\mixed/VAZO_HOEHE_FEIN.Gau", "VAZO_HOEHE_FEIN"},
      {"\\\\server\\share\\Qx.Morvane.Rpm", "Qx.Morvane.Rpm"},
      {"lamp.so.bak", "lamp.so.bak"},  // not a module's extension
      {".so", ".so"},                  // nothing would be left
  };
  for (const Case& c : cases) EXPECT_EQ(ModuleName(c.path), c.name) << c.path;
}

// A module loaded from a file without an extension is known by its whole
// name, and a scenario that loads it that way may name it.
TEST(ModuleName, AModuleFileWithoutExtensionKeepsItsDots) {
  namespace fs = std::filesystem;
  const fs::path built = fs::path(GAUGE_MODULE_DIR) / "Qx.Morvane.Rpm.so";
  if (!fs::exists(built)) GTEST_SKIP() << "not built";
  const fs::path dir = fs::temp_directory_path() / ("module_name_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path bare = dir / "Qx.Morvane.Rpm";
  fs::copy_file(built, bare, fs::copy_options::overwrite_existing);
  {
    PanelHost panel;
    panel.trace().enabled = false;
    EXPECT_EQ(panel.Load(bare.string()).name(), "Qx.Morvane.Rpm");
    const Scenario s = Scenario::Parse("load \"" + bare.string() + "\"\nstart Qx.Morvane.Rpm\n", "bare.scn");
    EXPECT_TRUE(CheckScenarioNames(s, panel).empty());
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace host
