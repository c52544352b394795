// The display-list stream and its images: what a page that draws the panel
// itself gets, and the stream's bounds (how many at once, a page that goes
// away). Waits are for messages, with a deadline only a hang can miss.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <httplib.h>

#include "server.h"
#include "workbench.h"

using nlohmann::json;

namespace {

constexpr auto kHang = std::chrono::seconds(180);

class StreamTest : public ::testing::Test {
 protected:
  void Open(workbench::ServerLimits limits = {}) {
    workbench::Options o;
    o.module_dir = GAUGE_MODULE_DIR;
    o.playing = false;
    o.watch_modules = false;
    wb = std::make_unique<workbench::Workbench>(o);
    server = std::make_unique<workbench::Server>(*wb, limits);
    port = server->Bind(workbench::kDefaultListenAddress, 0);
    server->Start();
    // The simulation loop of a held flight: cycles, nothing moves.
    ticker = std::thread([this] {
      while (!stop) {
        wb->Tick(0.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  void TearDown() override {
    stop = true;
    if (ticker.joinable()) ticker.join();
    if (server) server->Stop();
  }
  std::unique_ptr<httplib::Client> Client() {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", port);
    c->set_default_headers({{"X-Workbench-Secret", server->secret()}});
    c->set_read_timeout(std::chrono::duration_cast<std::chrono::seconds>(kHang).count());
    return c;
  }
  // The stream's messages until `enough` says stop; the status of the answer.
  int Read(const std::function<bool(const json&)>& enough) {
    auto c = Client();
    std::string buffer;
    auto r = c->Get("/api/stream", [&](const char* data, size_t n) {
      buffer.append(data, n);
      for (size_t end; (end = buffer.find("\n\n")) != std::string::npos;) {
        const std::string event = buffer.substr(0, end);
        buffer.erase(0, end + 2);
        if (event.rfind("data: ", 0) == 0 && enough(json::parse(event.substr(6)))) return false;
      }
      return true;
    });
    return r ? r->status : (r.error() == httplib::Error::Canceled ? 200 : 0);
  }

  std::unique_ptr<workbench::Workbench> wb;
  std::unique_ptr<workbench::Server> server;
  int port = 0;
  std::thread ticker;
  std::atomic<bool> stop{false};
};

TEST_F(StreamTest, ListsNameImagesThatComeOnceAndTheNightHasItsOwn) {
  Open();
  json first;
  ASSERT_EQ(Read([&](const json& m) { return m.contains("gauges") && (first = m, true); }), 200);
  ASSERT_EQ(first["gauges"].size(), 6u);
  json altimeter;
  for (const json& g : first["gauges"])
    if (g["name"] == "ZT.KV-001") altimeter = g;
  // The dial, then the two hands turning about the centre.
  ASSERT_EQ(altimeter["back"].size(), 1u);
  EXPECT_EQ(altimeter["back"][0][0], "i");
  ASSERT_EQ(altimeter["items"].size(), 2u);
  for (const json& hand : altimeter["items"]) EXPECT_EQ(hand[0], "n");
  const std::string dial = altimeter["back"][0][1];

  auto c = Client();
  auto png = c->Get(("/api/images/" + dial + ".png").c_str());
  ASSERT_TRUE(png);
  ASSERT_EQ(png->status, 200);
  EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");
  EXPECT_NE(png->get_header_value("Cache-Control").find("immutable"), std::string::npos);
  const std::string& b = png->body;
  ASSERT_GT(b.size(), 24u);
  const uint32_t w = (uint8_t(b[16]) << 24) | (uint8_t(b[17]) << 16) | (uint8_t(b[18]) << 8) | uint8_t(b[19]);
  // The dial at its own pixels, cut to what shows (its corners are black,
  // transparent), placed where the cut starts.
  EXPECT_GT(w, 250u);
  EXPECT_LE(altimeter["back"][0][2].get<unsigned>() + w, 308u);
  EXPECT_EQ(c->Get("/api/images/0123456789abcdef.png")->status, 404);
  EXPECT_EQ(c->Get("/api/images/..%2Fserver.png")->status, 404);

  // By night the dial is lit otherwise: another image, and the page is
  // told (only what changed comes: here everything).
  ASSERT_EQ(c->Post("/api/night", R"({"on": true})", "application/json")->status, 200);
  std::string night_dial;
  ASSERT_EQ(Read([&](const json& m) {
              if (!m.value("night", false)) return false;
              for (const json& g : m["gauges"])
                if (g["name"] == "ZT.KV-001" && g.contains("back")) night_dial = g["back"][0][1];
              return true;
            }),
            200);
  EXPECT_FALSE(night_dial.empty());
  EXPECT_NE(night_dial, dial);
  EXPECT_EQ(c->Get(("/api/images/" + night_dial + ".png").c_str())->status, 200);
}

TEST_F(StreamTest, AHeldPanelSendsOnlyItsCycleAndStreamsAreCapped) {
  workbench::ServerLimits limits;
  limits.streams = 2;
  Open(limits);
  // Two pages hold their streams; nothing changes, so after the first
  // message only the cycle comes, at least every heartbeat.
  std::atomic<int> holding{0};
  std::atomic<bool> release{false};
  std::atomic<int> only_cycles{0};
  std::vector<std::thread> pages;
  for (int i = 0; i < 2; ++i)
    pages.emplace_back([&] {
      bool counted = false;
      Read([&](const json& m) {
        if (!m.contains("gauges") && !counted) {
          counted = true;
          ++only_cycles;
          ++holding;
        }
        return release.load();
      });
    });
  const auto until = std::chrono::steady_clock::now() + kHang;
  while (holding < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(holding, 2);
  EXPECT_EQ(only_cycles, 2);
  // A third is refused while they last.
  auto c = Client();
  auto refused = c->Get("/api/stream");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_NE(refused->body.find("streams to 2 pages"), std::string::npos) << refused->body;
  // The pages go away; their streams end and a new page is served.
  release = true;
  for (auto& p : pages) p.join();
  int status = 0;
  while (status != 200 && std::chrono::steady_clock::now() < until) {
    status = Read([](const json&) { return true; });
    if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(status, 200);
}

}  // namespace
