// The protocol between a panel and a module process: what one side writes
// the other reads back whole, and a malformed or truncated message is an
// error naming what is wrong, on either side, never a crash.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "channel.h"
#include "panel_host.h"
#include "protocol.h"
#include "remote_gauge.h"

namespace {

using namespace host::remote;

std::span<const uint8_t> Payload(const std::vector<uint8_t>& m) { return std::span(m).subspan(kHeaderSize); }

Effects SomeEffects() {
  Effects e;
  e.trace = {"A: update_routine", "A:   UpdateElementList(root)"};
  e.faults = {"string root/0 wrote past its text"};
  e.key_events = {{0x100AC, 0x1345}};
  e.named_vars = {{"VOR1_FREQ", 0x21, 113.45}};
  e.installed = true;
  e.mouse_registered = true;
  e.elements = {{true, -0.5, "12.3", true, 0x40000005u}};
  host::MouseArea a;
  a.index = 2;
  a.cursor = 5;
  a.clickable = true;
  e.mouse_areas = {a};
  BitmapInfo b;
  b.ref = 1;
  b.bitmap.resource_id = 255;
  b.bitmap.width = 2;
  b.bitmap.height = 1;
  b.bitmap.palette_size = 2;
  b.bitmap.palette[1] = {1, 2, 3};
  b.bitmap.pixels = {0, 1};
  e.bitmaps = {b};
  e.frame_width = 2;
  e.frame_height = 1;
  WireItem w;
  w.item.kind = host::DrawKind::Needle;
  w.item.element = "root/1";
  w.item.angle = 123.25;
  w.bitmap_ref = 1;
  e.frame = {w};
  e.click = {true, 3, -7};
  return e;
}

Loaded SomeLoaded(std::vector<std::pair<int32_t, int32_t>> failures) {
  Loaded l;
  l.name = "A";
  l.gauge_name = "A";
  l.size_mm = 57;
  ElementInfo root;
  root.path = "root";
  root.failures = std::move(failures);
  l.elements = {root};
  l.effects = SomeEffects();
  return l;
}

TEST(Protocol, MessagesReadBackWhole) {
  Call c;
  c.op = Op::Click;
  c.arg = 7;
  c.x = -3;
  c.y = 40;
  c.state.vars = {{57, 1234.5}, {75, 1013.25}};
  c.state.failures = {5};
  c.state.adf_pending = true;
  c.state.adf_digits = 0x345;
  c.state.named_writes = {{"ADF1_FREQ", 345.5}};
  auto m = EncodeCall(c);
  EXPECT_EQ(DecodeMessage(m), MessageType::Call);
  Call d = DecodeCall(Payload(m));
  EXPECT_EQ(d.op, Op::Click);
  EXPECT_EQ(d.x, -3);
  EXPECT_EQ(d.state.vars, c.state.vars);
  EXPECT_EQ(d.state.failures, c.state.failures);
  EXPECT_EQ(d.state.adf_digits, 0x345u);
  EXPECT_EQ(d.state.named_writes, c.state.named_writes);

  auto r = EncodeResult(SomeEffects());
  Effects e = DecodeResult(Payload(r));
  EXPECT_EQ(e.trace, SomeEffects().trace);
  EXPECT_EQ(e.key_events, SomeEffects().key_events);
  EXPECT_EQ(e.named_vars.at(0).value, 113.45);
  EXPECT_EQ(e.elements.at(0).text, "12.3");
  EXPECT_EQ(e.elements.at(0).image_flags, 0x40000005u);
  EXPECT_EQ(e.bitmaps.at(0).bitmap.palette[1], (host::Rgb{1, 2, 3}));
  EXPECT_EQ(e.frame.at(0).item.angle, 123.25);
  EXPECT_EQ(e.click.result, -7);

  // An element's failure list comes along, so that the panel knows which
  // failures act on which element of a module in a process of its own.
  auto l = EncodeLoaded(SomeLoaded({{9, 0}, {1, 2}, {10, 1}}));
  EXPECT_EQ(DecodeMessage(l), MessageType::Loaded);
  const Loaded back = DecodeLoaded(Payload(l));
  ASSERT_EQ(back.elements.size(), 1u);
  EXPECT_EQ(back.elements[0].failures, (std::vector<std::pair<int32_t, int32_t>>{{9, 0}, {1, 2}, {10, 1}}));
}

// What one answer can make the panel keep is capped: texts cut with a mark
// of their length, entries beyond a list's cap dropped and counted,
// whatever sent them (a module can write on its process's channel).
TEST(Protocol, AnAnswerKeepsNoMoreThanTheCaps) {
  const std::string huge(1 << 20, 'x');
  Effects e = SomeEffects();
  e.trace = {huge};
  e.trace.resize(kMaxTraceLinesPerAnswer + 7, "A: ReadVar(var(token 74)) = 0");
  e.faults = {huge};
  e.faults.resize(kMaxFaultsPerAnswer + 3, "ReadVar on a variable not bound with InitVar (token 74)");
  e.key_events.resize(kMaxKeyEventsPerAnswer + 5, {65883, 0});
  e.named_vars.clear();
  for (size_t i = 0; i < kMaxNamedVarsPerAnswer + 2; ++i) e.named_vars.push_back({"V" + std::to_string(i), 0x21, 1.0});
  Effects d = DecodeResult(Payload(EncodeResult(e)));
  const std::string mark = " ... [cut: 1048576 bytes]";
  for (const std::string* text : {&d.trace.front(), &d.faults.front()}) {
    EXPECT_EQ(text->size(), kMaxLine);
    EXPECT_EQ(text->substr(text->size() - mark.size()), mark);
    EXPECT_EQ(text->substr(0, 10), "xxxxxxxxxx");
  }
  EXPECT_EQ(d.trace.size(), kMaxTraceLinesPerAnswer);
  EXPECT_EQ(d.dropped.trace, 7u);
  EXPECT_EQ(d.faults.size(), kMaxFaultsPerAnswer);
  EXPECT_EQ(d.dropped.faults, 3u);
  EXPECT_EQ(d.key_events.size(), kMaxKeyEventsPerAnswer);
  EXPECT_EQ(d.dropped.key_events, 5u);
  EXPECT_EQ(d.named_vars.size(), kMaxNamedVarsPerAnswer);
  EXPECT_EQ(d.dropped.named_vars, 2u);
  // What the panel shows of an ending process's message is cut too.
  std::string error = DecodeError(Payload(EncodeError(huge)));
  EXPECT_EQ(error.size(), kMaxLine);
  EXPECT_EQ(error.substr(error.size() - mark.size()), mark);
  // Within the caps nothing is cut or counted.
  Effects whole = DecodeResult(Payload(EncodeResult(SomeEffects())));
  EXPECT_FALSE(whole.dropped.any());
  EXPECT_EQ(whole.trace, SomeEffects().trace);
}

// Every shorter message is refused with the field that ran out named.
TEST(Protocol, EveryTruncationIsAnErrorNamingTheField) {
  for (const auto& whole : {EncodeResult(SomeEffects()), EncodeLoad("/m/ZT.KV-001.so")}) {
    for (size_t n = 0; n < whole.size(); ++n) {
      std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
      try {
        DecodeMessage(cut);
        FAIL() << "a message cut to " << n << " bytes was read";
      } catch (const ProtocolError& e) {
        std::string what = e.what();
        EXPECT_FALSE(what.empty());
      }
      // With the header's length fixed to what is there, a field runs past.
      if (n > kHeaderSize) {
        uint32_t len = static_cast<uint32_t>(n - kHeaderSize);
        for (int i = 0; i < 4; ++i) cut[8 + i] = static_cast<uint8_t>(len >> (8 * i));
        try {
          DecodeMessage(cut);
          FAIL() << "a payload cut to " << len << " bytes was read";
        } catch (const ProtocolError& e) {
          std::string what = e.what();
          EXPECT_TRUE(what.find("runs past the end") != std::string::npos ||
                      what.find("cannot fit") != std::string::npos)
              << what;
        }
      }
    }
  }
}

struct Broken {
  const char* what;
  std::vector<uint8_t> (*make)();
  const char* error;
};

std::vector<uint8_t> Patched(std::vector<uint8_t> m, size_t at, std::vector<uint8_t> bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) m[at + i] = bytes[i];
  return m;
}

TEST(Protocol, MalformedMessagesAreNamed) {
  const Broken cases[] = {
      {"magic", [] { return Patched(EncodeQuit(), 0, {'X'}); }, "wrong magic"},
      {"version",
       [] {
         return Patched(EncodeQuit(), 4, {3, 0});
       },
       "protocol version 3, expected 2"},
      {"type",
       [] {
         return Patched(EncodeQuit(), 6, {9, 0});
       },
       "unknown message type 9"},
      {"huge",
       [] {
         return Patched(EncodeQuit(), 8, {0, 0, 0, 0x7F});
       },
       "over the limit"},
      {"left over",
       [] {
         auto m = EncodeQuit();
         m.push_back(0);
         m[8] = 1;
         return m;
       },
       "1 bytes left over"},
      {"bool", [] { return Patched(EncodeCall({}), kHeaderSize + 13, {7}); }, "tracing is 7, not 0 or 1"},
      {"op", [] { return Patched(EncodeCall({}), kHeaderSize, {200}); }, "op 200 unknown"},
      // a list count larger than the bytes that follow
      {"count",
       [] {
         return Patched(EncodeCall({}), kHeaderSize + 14, {0xFF, 0xFF, 0, 0});
       },
       "cannot fit"},
      {"pixel",
       [] {
         Effects e = SomeEffects();
         e.bitmaps[0].bitmap.pixels = {0, 9};
         return EncodeResult(e);
       },
       "colour outside the palette"},
      {"empty path", [] { return EncodeLoad(""); }, "path is empty"},
      {"failure key 0",
       [] {
         return EncodeLoaded(SomeLoaded({{1, 2}, {0, 1}}));
       },
       "failure key 0 ends a list"},
      {"long failure list",
       [] {
         return EncodeLoaded(SomeLoaded(std::vector<std::pair<int32_t, int32_t>>(64, {1, 2})));
       },
       "element failures: 64, more than a failure list holds"},
      // no more than the host's records hold
      {"long text",
       [] {
         Effects e = SomeEffects();
         e.frame[0].item.text = std::string(257, 'X');
         return EncodeResult(e);
       },
       "draw item text of 257 bytes is over the limit"},
  };
  for (const auto& c : cases) {
    try {
      DecodeMessage(c.make());
      ADD_FAILURE() << c.what << ": read";
    } catch (const ProtocolError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.what << ": " << e.what();
    }
  }
}

// The module process answers a malformed request with an Error naming it
// and ends; it does not crash.
TEST(Protocol, ModuleProcessRefusesAMalformedRequest) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(sv[1], 0);
    dup2(sv[1], 1);
    execl(GAUGE_MODULE_HOST, GAUGE_MODULE_HOST, nullptr);
    _exit(127);
  }
  close(sv[1]);
  auto request = Patched(EncodeLoad("/x.so"), kHeaderSize, {0xFF, 0xFF, 0xFF, 0x00});
  ASSERT_TRUE(WriteMessage(sv[0], request));
  Message m;
  ASSERT_EQ(ReadMessage(sv[0], -1, m), ReadStatus::Ok);
  ASSERT_EQ(m.type, MessageType::Error);
  EXPECT_NE(DecodeError(m.payload).find("malformed request: Load: path"), std::string::npos) << DecodeError(m.payload);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  close(sv[0]);
}

// A "module host" that is not one: the panel refuses the load, naming why.
TEST(Protocol, PanelRefusesAModuleHostThatIsNotOne) {
  // A program that sends back what it is sent.
  std::string echo = testing::TempDir() + "/echo-module-host";
  {
    std::ofstream script(echo);
    script << "#!/bin/sh\nexec cat\n";
  }
  chmod(echo.c_str(), 0755);
  struct Case {
    const char* program;
    const char* error;
  } cases[] = {{"/bin/true", "the module process exited with status 0"},
               {echo.c_str(), "answered wrongly: Load instead of Loaded"},
               {"/nonexistent/gauge-module-host", "cannot start the module host"}};
  for (const auto& c : cases) {
    host::PanelHost panel;
    host::IsolationOptions o;
    o.module_host = c.program;
    host::Isolate(panel, o);
    try {
      panel.Load(std::string(GAUGE_MODULE_DIR) + "/ZT.KV-001.so");
      ADD_FAILURE() << c.program << ": loaded";
    } catch (const host::LoadError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.program << ": " << e.what();
    }
    EXPECT_TRUE(panel.gauges().empty());
  }
}

}  // namespace
