// The host's checks, one broken module each: the host refuses a malformed
// module at load with a message naming the record and the field, and
// reports misuse at run time as a fault without crashing.
#include <gtest/gtest.h>

#include <string>

#include "panel_host.h"

namespace {

// Each case names a shared object under BROKEN_MODULE_DIR, a directory the build must define; the
// same name also names the test instance.
std::string Module(const std::string& name) { return std::string(BROKEN_MODULE_DIR) + "/" + name + ".so"; }

// One refusal case: the module to load and a substring that the LoadError's text must contain, so
// the full message may carry more around it.
struct Refusal {
  const char* module;
  const char* message;  // part of the LoadError's text
};

class Refused : public testing::TestWithParam<Refusal> {};

// Load must throw; if it returns, FAIL() records that and leaves the test at once. Only
// host::LoadError is caught, so any other exception escapes to gtest and fails the test.
TEST_P(Refused, AtLoadNamingRecordAndField) {
  host::PanelHost panel;
  try {
    panel.Load(Module(GetParam().module));
    FAIL() << GetParam().module << " was loaded";
  } catch (const host::LoadError& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
  }
  // A refused module must leave no gauge behind in the panel.
  EXPECT_TRUE(panel.gauges().empty());
}

// The lambda names each instance after its module, so a failure reads as, for example,
// Malformed/Refused.AtLoadNamingRecordAndField/tree_cycle.
INSTANTIATE_TEST_SUITE_P(
    Malformed, Refused,
    testing::Values(Refusal{"module_id_wrong", "Linkage.module_id is 0x14, expected 0x13"},
                    Refusal{"import_id_wrong", "ImportTable.entries[0].import_id is 0x10, expected 0x0F"},
                    Refusal{"header_version_wrong", "GaugeHeader.header_version is 600, expected 610"},
                    Refusal{"tree_cycle", "element root/0/0: the tree has a cycle back to root"},
                    Refusal{"element_in_two_lists", "is also listed as root/0"},
                    Refusal{"back_pointer_wrong",
                            "element root/0: ElementHeader.gauge_header does not point to the module's GaugeHeader"},
                    Refusal{"kind_unknown", "element root/1: ElementHeader.element_type 3 is not a known kind"},
                    Refusal{"child_list_unterminated", "element root: ElementHeader.child_list is not terminated"},
                    Refusal{"failure_list_unterminated",
                            "element root/1: ElementHeader.failure_list is not terminated"}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.module); });

// Unlike a Refusal, the module loads; the text is looked for in the panel's fault list, not in an
// exception.
struct Misuse {
  const char* module;
  const char* fault;  // part of the first fault's message
};

class Reported : public testing::TestWithParam<Misuse> {};

// The module loads, and the host keeps running through its whole life
// cycle; the misuse shows as a fault.
TEST_P(Reported, AsFaultWithoutCrashing) {
  host::PanelHost panel;
  host::Gauge& g = panel.Load(Module(GetParam().module));
  // Start, Cycle and Kill all run before any check, so a fault raised at any stage counts; only
  // the first fault, faults[0], is compared.
  g.Start();
  g.Cycle();
  g.Kill();
  ASSERT_FALSE(panel.faults().empty());
  EXPECT_NE(panel.faults()[0].message.find(GetParam().fault), std::string::npos) << panel.faults()[0].message;
  // The fault records its gauge by the bare module name, the same string that was passed to
  // Module.
  EXPECT_EQ(panel.faults()[0].gauge, GetParam().module);
}

INSTANTIATE_TEST_SUITE_P(
    Misbehaving, Reported,
    testing::Values(Misuse{"mouse_group_open", "MouseRect[1] ends the list with 1 group(s) still open"},
                    Misuse{"mouse_close_unopened", "MouseRect[2].rect_type closes a group that is not open"},
                    Misuse{"text_past_field", "string root/0 wrote past its text (char_count 2): \"TOO LONG\""},
                    Misuse{"text_far_past_field", "string root/0 wrote past its text (char_count 2)"},
                    Misuse{"text_before_field", "string root/0 wrote before its text (char_count 2)"},
                    Misuse{"read_before_init", "ReadVar on a variable not bound with InitVar (token 74)"},
                    Misuse{"unused_slot", "called service slot 30, which no module may call"},
                    Misuse{"kill_order_wrong", "KillElementList while the mouse list is still in use"}),
    [](const testing::TestParamInfo<Misuse>& info) { return std::string(info.param.module); });

// The control case: a well-formed module loaded the same way raises no fault, so each fault in the
// other cases follows from that module's defect.
TEST(Malformed, SoundModuleRunsWithoutFaults) {
  host::PanelHost panel;
  host::Gauge& g = panel.Load(Module("sound"));
  g.Start();
  g.Cycle();
  EXPECT_EQ(g.Element("root/0")->text, "OK");
  g.Kill();
  EXPECT_TRUE(panel.faults().empty()) << panel.faults()[0].message;
}

// The message above shows this module writing "TOO LONG" into a field of char_count 2; the element
// keeps only the first two characters, "TO".
TEST(Malformed, TextPastFieldIsCutToTheFieldForDrawing) {
  host::PanelHost panel;
  host::Gauge& g = panel.Load(Module("text_past_field"));
  g.Start();
  g.Cycle();
  EXPECT_EQ(g.Element("root/0")->text, "TO");
}

// After Kill, each further routine call is reported as its own fault, in call order, so two calls
// give exactly two faults, with update first.
TEST(Malformed, RoutinesAfterKillAreFaults) {
  host::PanelHost panel;
  host::Gauge& g = panel.Load(Module("sound"));
  g.Start();
  g.Kill();
  g.Update();
  g.Draw();
  ASSERT_EQ(panel.faults().size(), 2u);
  EXPECT_EQ(panel.faults()[0].message, "update_routine after kill_routine");
  EXPECT_EQ(panel.faults()[1].message, "draw_routine after kill_routine");
}

// A path to no file is refused the same way as a malformed module, by throwing LoadError.
TEST(Malformed, MissingFileIsALoadError) {
  host::PanelHost panel;
  EXPECT_THROW(panel.Load(Module("no_such_module")), host::LoadError);
}

}  // namespace
