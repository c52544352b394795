// The contact sheet: a labelled cell for every value, the night and every
// failure each instrument responds to, each with its instrument drawn.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "contact_sheet.h"

namespace host::render {
namespace {

// Skips unless the radio altimeter module is built, then renders one sheet from the whole module
// folder and groups its cells by instrument, keeping the sheet's order within each group.
TEST(ContactSheet, EveryInstrumentHasItsCells) {
  if (!std::filesystem::exists(std::string(GAUGE_MODULE_DIR) + "/Qx.Morvane.Radalt.so")) GTEST_SKIP() << "not built";
  const ContactSheet sheet = RenderContactSheet(GAUGE_MODULE_DIR);
  std::map<std::string, std::vector<const SheetCell*>> by_gauge;
  for (const SheetCell& c : sheet.cells) by_gauge[c.gauge].push_back(&c);
  // The failure keys each instrument's failure lists name.
  const std::map<std::string, std::vector<int>> failures = {
      {"ZT.KV-001", {}}, {"VAZO_DUAL_DME", {1, 9, 10}}, {"VAZO_HOEHE_FEIN", {1}},
      {"pyr.bkv-3", {}}, {"Qx.Morvane.Rpm", {2}},       {"Qx.Morvane.Radalt", {1}},
  };
  for (const auto& [gauge, keys] : failures) {
    SCOPED_TRACE(gauge);
    const auto& cells = by_gauge[gauge];
    // Each instrument should have six value cells, one night cell, then one cell per failure key;
    // for VAZO_DUAL_DME, with keys 1, 9 and 10, that is 6 + 1 + 3 = 10.
    ASSERT_EQ(cells.size(), 6 + 1 + keys.size());
    EXPECT_EQ(cells[5]->label, "not a number");
    // The night and failure cells reuse the second value cell's label, so they show that same
    // value.
    EXPECT_EQ(cells[6]->label, "night, " + cells[1]->label);
    for (size_t i = 0; i < keys.size(); ++i)
      EXPECT_EQ(cells[7 + i]->label, "failure " + std::to_string(keys[i]) + ", " + cells[1]->label);
    for (const SheetCell* c : cells) {
      // The bounds are asserted before the loop below reads the pixel buffer directly by index.
      ASSERT_GE(c->x, 0);
      ASSERT_GE(c->y, 0);
      ASSERT_LE(c->x + c->width, sheet.image.width);
      ASSERT_LE(c->y + c->height, sheet.image.height);
      std::set<uint32_t> colours;
      for (int y = c->y; y < c->y + c->height; ++y)
        for (int x = c->x; x < c->x + c->width; ++x)
          colours.insert(sheet.image.pixels[static_cast<size_t>(y) * sheet.image.width + x]);
      // Fewer than 21 distinct colours counts as nothing drawn; only the DME readout under failure
      // 10 should be one flat colour.
      if (gauge == "VAZO_DUAL_DME" && c->label.starts_with("failure 10"))
        EXPECT_EQ(colours.size(), 1u) << "failure 10 hides every element of the readout";
      else
        EXPECT_GT(colours.size(), 20u) << c->label << ": nothing drawn";
    }
  }
}

// A folder that exists but holds no modules and a folder that does not exist both throw
// std::runtime_error.
TEST(ContactSheet, AFolderWithoutModulesIsAnError) {
  const auto empty = std::filesystem::temp_directory_path() / "contact_sheet_test_empty";
  std::filesystem::create_directories(empty);
  EXPECT_THROW(RenderContactSheet(empty.string()), std::runtime_error);
  EXPECT_THROW(RenderContactSheet("/no/such/folder"), std::runtime_error);
}

}  // namespace
}  // namespace host::render
