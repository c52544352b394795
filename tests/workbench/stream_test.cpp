// The display-list stream and its images: what a page that draws the panel
// itself gets, and the stream's bounds (how many at once, a page that goes
// away). Waits are for messages, with a deadline only a hang can miss.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include <httplib.h>

#include "event_stream.h"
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

  // The stream's typed messages ("message" for display lists) until
  // `enough` says stop.
  int ReadTyped(const std::function<bool(const std::string&, const json&)>& enough) {
    auto c = Client();
    std::string buffer;
    auto r = c->Get("/api/stream", [&](const char* data, size_t n) {
      buffer.append(data, n);
      return workbench_test::TakeEvents(buffer, enough);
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

// A change the page asks for reaches it on the stream as a state that says
// it includes that change (the page's switches wait for it); the trace and
// the key events come as messages of their own.
TEST_F(StreamTest, AChangeReachesThePageAsAStateThatIncludesIt) {
  Open();
  auto c = Client();
  std::set<std::string> types;
  uint64_t asked = 0;
  bool night = false;
  ASSERT_EQ(ReadTyped([&](const std::string& type, const json& m) {
              types.insert(type);
              if (type == "state" && !asked) {
                EXPECT_FALSE(m["night"].get<bool>());
                auto r = c->Post("/api/night", R"({"on": true})", "application/json");
                EXPECT_TRUE(r && r->status == 200);
                if (r && r->has_header("X-Change")) asked = std::stoull(r->get_header_value("X-Change"));
                EXPECT_GT(asked, 0u);
                return false;
              }
              if (type == "state" && m["change"].get<uint64_t>() >= asked) {
                night = m["night"];
                return true;
              }
              return false;
            }),
            200);
  EXPECT_TRUE(night) << "the first state that includes the change shows it";
  for (const char* type : {"message", "state", "keys", "trace"}) EXPECT_TRUE(types.count(type)) << type;
}

// A page that stops reading cannot make the server hold what it has not
// read: its stream ends at the write timeout, and its place is free again.
TEST_F(StreamTest, AStalledPageIsDroppedAndItsPlaceFreed) {
  workbench::ServerLimits limits;
  limits.streams = 1;
  limits.write_timeout = std::chrono::milliseconds(300);
  Open(limits);
  ASSERT_EQ(Client()->Post("/api/trace", R"({"enabled": true})", "application/json")->status, 200);
  // A reader with a small window that asks for the stream, then reads no more.
  const int sock = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  int small = 2048;
  setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(sock, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string request = "GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nX-Workbench-Secret: " + server->secret() + "\r\n\r\n";
  ASSERT_EQ(send(sock, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  // While it holds the only place, another page is refused...
  auto c = Client();
  const auto until = std::chrono::steady_clock::now() + kHang;
  int status = 0;
  while (status != 503 && std::chrono::steady_clock::now() < until) {
    c->Get(
        "/api/stream",
        [&](const httplib::Response& r) {
          status = r.status;
          return false;  // the status is all this page wants
        },
        [](const char*, size_t) { return false; });
    if (status != 503) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(status, 503) << "the stalled page never held its place";
  // ...until the server gives up on it, with its socket still open.
  while (status != 200 && std::chrono::steady_clock::now() < until) {
    status = ReadTyped([](const std::string&, const json&) { return true; });
    if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(status, 200);
  close(sock);
}

}  // namespace
