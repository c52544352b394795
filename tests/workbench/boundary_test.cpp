// The workbench's boundary as an attacker meets it: raw bytes on a socket
// (a refused request's body or the bytes after it must never be read as a
// request; framing that two readers could take two ways is refused), the
// page's secret, the module folder against symbolic links, and the caps on
// what a page sends that the workbench keeps.
//
// Every case hides a complete request that would switch night lighting on,
// carrying the right Host and the secret, where a reader that lost the
// framing would find it. That request alone is served (the first test
// shows it); in every case here it must not be.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <httplib.h>

#include "server.h"
#include "workbench.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const std::string kModules = GAUGE_MODULE_DIR;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr auto kHang = std::chrono::seconds(600);
#else
constexpr auto kHang = std::chrono::seconds(180);
#endif

struct Answer {
  int status = 0;
  httplib::Headers headers;
  std::string body;
};

// The answers in `bytes`, back to back (every answer here has a length);
// stops at anything it cannot read.
std::vector<Answer> Answers(const std::string& bytes) {
  std::vector<Answer> out;
  size_t at = 0;
  while (at < bytes.size()) {
    const size_t end = bytes.find("\r\n\r\n", at);
    if (end == std::string::npos || bytes.compare(at, 9, "HTTP/1.1 ") != 0) break;
    Answer a;
    a.status = std::atoi(bytes.c_str() + at + 9);
    size_t line = bytes.find("\r\n", at) + 2;
    while (line < end + 2) {
      const size_t eol = bytes.find("\r\n", line);
      const std::string h = bytes.substr(line, eol - line);
      const size_t colon = h.find(':');
      if (colon != std::string::npos)
        a.headers.emplace(h.substr(0, colon), h.substr(h.find_first_not_of(' ', colon + 1)));
      line = eol + 2;
    }
    const size_t length =
        std::stoul(a.headers.count("Content-Length") ? a.headers.find("Content-Length")->second : "0");
    a.body = bytes.substr(end + 4, length);
    at = end + 4 + length;
    out.push_back(a);
  }
  return out;
}

std::string Chunked(const std::string& body) {
  char size[16];
  std::snprintf(size, sizeof size, "%zx", body.size());
  return std::string(size) + "\r\n" + body + "\r\n0\r\n\r\n";
}

class Boundary : public ::testing::Test {
 protected:
  void SetUp() override { Open(kModules, {"Qx.Morvane.Radalt"}); }
  void TearDown() override { Close(); }

  void Open(const std::string& dir, const std::vector<std::string>& modules) {
    workbench::Options o;
    o.module_dir = dir;
    o.modules = modules;
    o.playing = false;
    o.watch_modules = false;
    wb = std::make_unique<workbench::Workbench>(o);
    workbench::ServerLimits limits;
    limits.max_body = 4096;
    server = std::make_unique<workbench::Server>(*wb, limits);
    // The changes handed on (the test's own reads of the state are not).
    server->OnAnswer([this](const workbench::http::Request& r, int status, bool handed_on) {
      if (r.method == "GET" || !handed_on) return;
      std::lock_guard lock(mutex);
      dispatched.push_back(r.method + " " + r.target + " " + std::to_string(status));
    });
    port = server->Bind(workbench::kDefaultListenAddress, 0);
    server->Start();
    client = std::make_unique<httplib::Client>("127.0.0.1", port);
    client->set_default_headers({{"X-Workbench-Secret", server->secret()}});
    client->set_read_timeout(std::chrono::duration_cast<std::chrono::seconds>(kHang).count());
    host = "127.0.0.1:" + std::to_string(port);
  }
  void Close() {
    if (server) server->Stop();
    server.reset();
    wb.reset();
  }

  // The request hidden in every case.
  std::string Hidden() const {
    return "POST /api/night HTTP/1.1\r\nHost: " + host + "\r\nX-Workbench-Secret: " + server->secret() +
           "\r\nContent-Type: application/json\r\nContent-Length: 12\r\n\r\n{\"on\": true}";
  }
  // What the page's own change carries, but its framing.
  std::string Good(const std::string& target = "/api/night") const {
    return "POST " + target + " HTTP/1.1\r\nHost: " + host + "\r\nX-Workbench-Secret: " + server->secret() +
           "\r\nContent-Type: application/json\r\n";
  }

  // Sends `bytes` on a fresh connection, then its end, and reads all the
  // server writes until it closes.
  std::string Exchange(const std::string& bytes) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    timeval tv{static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(kHang).count()), 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    for (size_t at = 0; at < bytes.size();) {
      ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) break;  // closed early: what came back tells
      at += static_cast<size_t>(n);
    }
    shutdown(fd, SHUT_WR);
    std::string got;
    char buffer[65536];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) got.append(buffer, static_cast<size_t>(n));
    close(fd);
    return got;
  }

  json State() {
    auto r = client->Get("/api/state");
    EXPECT_TRUE(r && r->status == 200);
    return r ? json::parse(r->body, nullptr, false) : json();
  }
  // What any of the hidden requests would change.
  json Fingerprint() {
    json s = State();
    return {s["night"],         s["playing"],          s["speed"],    s["trace_enabled"], s["run"],
            s["panel_version"], s["scenario"]["name"], s["failures"], s["vars"],          s["recording"]};
  }
  std::vector<std::string> TakeDispatched() {
    std::lock_guard lock(mutex);
    return std::exchange(dispatched, {});
  }

  // One refused exchange: one answer, with `status`, closing; nothing of
  // it handed on but what `served` names; the panel unchanged.
  void ExpectRefused(const std::string& what, const std::string& bytes, int status,
                     const std::vector<std::string>& served = {}) {
    const json before = Fingerprint();
    TakeDispatched();
    const std::string got = Exchange(bytes);
    const auto answers = Answers(got);
    ASSERT_EQ(answers.size(), 1u) << what << ":\n" << got.substr(0, 2000);
    EXPECT_EQ(answers[0].status, status) << what << ": " << answers[0].body;
    EXPECT_EQ(httplib::detail::get_header_value(answers[0].headers, "Connection", 0, ""), std::string("close")) << what;
    EXPECT_NE(json::parse(answers[0].body, nullptr, false).value("error", ""), "") << what << ": " << answers[0].body;
    EXPECT_EQ(TakeDispatched(), served) << what;
    EXPECT_EQ(Fingerprint(), before) << what;
  }

  std::unique_ptr<workbench::Workbench> wb;
  std::unique_ptr<workbench::Server> server;
  std::unique_ptr<httplib::Client> client;
  int port = 0;
  std::string host;
  std::mutex mutex;
  std::vector<std::string> dispatched;
};

// The hidden request is a real one: alone, or after a served request on
// the same connection, it switches night lighting on.
TEST_F(Boundary, TheHiddenRequestAloneIsServed) {
  const auto alone = Answers(Exchange(Hidden()));
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(alone[0].status, 200) << alone[0].body;
  EXPECT_EQ(State()["night"], true);
  client->Post("/api/night", R"({"on": false})", "application/json");

  const std::string state =
      "GET /api/state HTTP/1.1\r\nHost: " + host + "\r\nX-Workbench-Secret: " + server->secret() + "\r\n\r\n";
  const auto both = Answers(Exchange(state + Hidden()));
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1].status, 200);
  EXPECT_EQ(State()["night"], true);
}

// Each refusal, with a body of either framing that holds the hidden
// request, and the hidden request again after it on the connection.
TEST_F(Boundary, NothingAfterARefusalIsRead) {
  const std::string json_type = "Content-Type: application/json\r\n";
  const std::string secret = "X-Workbench-Secret: " + server->secret() + "\r\n";
  const std::string own_host = "Host: " + host + "\r\n";
  struct Case {
    std::string what;
    std::string head;  // request line and headers, without framing
    int status;
    bool handed_on;  // answered by httplib (the body was read whole first)
    std::string body;
  };
  const std::string padded = Hidden() + std::string(5000, ' ');
  const Case cases[] = {
      {"another site's name (DNS rebinding)",
       "POST /api/night HTTP/1.1\r\nHost: attacker.example:" + std::to_string(port) + "\r\n" + secret + json_type, 421,
       false, Hidden()},
      {"a cross-site request", Good() + "Sec-Fetch-Site: cross-site\r\n", 403, false, Hidden()},
      {"no secret", "POST /api/night HTTP/1.1\r\n" + own_host + json_type, 403, false, Hidden()},
      {"a wrong secret",
       "POST /api/night HTTP/1.1\r\n" + own_host + "X-Workbench-Secret: " + std::string(64, '0') + "\r\n" + json_type,
       403, false, Hidden()},
      {"another origin", Good() + "Origin: http://127.0.0.2:" + std::to_string(port) + "\r\n", 403, false, Hidden()},
      {"a text/plain body", "POST /api/night HTTP/1.1\r\n" + own_host + secret + "Content-Type: text/plain\r\n", 415,
       false, Hidden()},
      {"a method not taken", "PUT /api/night HTTP/1.1\r\n" + own_host + secret + json_type, 405, false, Hidden()},
      {"a body over the limit", Good(), 413, false, padded},
      {"a body that is not JSON", Good(), 400, true, Hidden()},
      {"a path that is not there", Good("/api/nothing"), 404, true, Hidden()},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> served =
        c.handed_on ? std::vector<std::string>{c.head.substr(0, c.head.find(" HTTP/")) + " " + std::to_string(c.status)}
                    : std::vector<std::string>{};
    ExpectRefused(c.what + ", Content-Length",
                  c.head + "Content-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body + Hidden(),
                  c.status, served);
    ExpectRefused(c.what + ", chunked", c.head + "Transfer-Encoding: chunked\r\n\r\n" + Chunked(c.body) + Hidden(),
                  c.status, served);
  }
}

// Framing that two readers could take two ways is refused with 400, the
// same for every case where a lenient reader would find the hidden request.
TEST_F(Boundary, AmbiguousFramingIsRefused) {
  const std::string h = Hidden();
  const std::string n = std::to_string(h.size());
  const std::string chunked_hidden = Chunked(h);
  struct Case {
    std::string what;
    std::string bytes;
    int status = 400;
  };
  const Case cases[] = {
      {"Content-Length and Transfer-Encoding",
       Good() + "Content-Length: " + n + "\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked_hidden + h},
      {"Transfer-Encoding and Content-Length",
       Good() + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n" + chunked_hidden + h},
      {"two Content-Lengths", Good() + "Content-Length: 0\r\nContent-Length: " + n + "\r\n\r\n" + h + h},
      {"two equal Content-Lengths", Good() + "Content-Length: " + n + "\r\nContent-Length: " + n + "\r\n\r\n" + h + h},
      {"a Content-Length list", Good() + "Content-Length: " + n + ", " + n + "\r\n\r\n" + h + h},
      {"a signed Content-Length", Good() + "Content-Length: +" + n + "\r\n\r\n" + h + h},
      {"a chunk size that is not hexadecimal", Good() + "Transfer-Encoding: chunked\r\n\r\nzz\r\n" + h},
      {"a negative chunk size", Good() + "Transfer-Encoding: chunked\r\n\r\n-1\r\n" + h},
      {"a chunk size with 0x", Good() + "Transfer-Encoding: chunked\r\n\r\n0x10\r\n" + h},
      {"a chunk size with an extension", Good() + "Transfer-Encoding: chunked\r\n\r\n1;x=" + h + "\r\n{}\r\n0\r\n\r\n"},
      {"a chunk size with a blank", Good() + "Transfer-Encoding: chunked\r\n\r\n c\r\n" + h},
      {"a chunk size that overflows", Good() + "Transfer-Encoding: chunked\r\n\r\n1000000000c\r\n" + h},
      {"a chunk longer than its size", Good() + "Transfer-Encoding: chunked\r\n\r\n1\r\n" + h + "\r\n0\r\n\r\n"},
      {"trailers", Good() + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\nX-After: 1\r\n\r\n" + h},
      {"a transfer coding list", Good() + "Transfer-Encoding: gzip, chunked\r\n\r\n" + chunked_hidden + h},
      {"chunked twice", Good() + "Transfer-Encoding: chunked, chunked\r\n\r\n" + chunked_hidden + h},
      {"chunked in HTTP/1.0",
       "POST /api/night HTTP/1.0\r\nHost: " + host + "\r\nX-Workbench-Secret: " + server->secret() +
           "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked_hidden + h},
      {"a folded header line", Good() + "X-Note: a\r\n folded\r\nContent-Length: " + n + "\r\n\r\n" + h + h},
      {"a folded Content-Length", Good() + "Content-Length: 1\r\n " + n + "\r\n\r\n" + h + h},
      {"a header line without a colon", Good() + "Content-Length " + n + "\r\n\r\n" + h + h},
      {"a blank before the colon", Good() + "Content-Length : " + n + "\r\n\r\n" + h + h},
      {"a bare LF", "POST /api/night HTTP/1.1\nHost: " + host + "\nContent-Length: " + n + "\n\n" + h},
      {"a CR in a header value", Good() + "X-Note: a\rContent-Length: " + n + "\r\n\r\n" + h + h},
      {"a NUL in a header value",
       Good() + "X-Note: a" + std::string(1, '\0') + "b\r\nContent-Length: " + n + "\r\n\r\n" + h},
      {"two Host headers", Good() + "Host: attacker.example\r\nContent-Length: " + n + "\r\n\r\n" + h + h},
      {"a GET with a body", "GET /api/state HTTP/1.1\r\nHost: " + host + "\r\nX-Workbench-Secret: " + server->secret() +
                                "\r\nContent-Length: " + n + "\r\n\r\n" + h + h},
      {"an empty line before the request", "\r\n" + h + h},
      {"a target that is not a path", "POST http://" + host + "/api/night HTTP/1.1\r\nHost: " + host + "\r\n\r\n" + h},
      {"a version other than 1.x", "POST /api/night HTTP/2.0\r\nHost: " + host + "\r\n\r\n" + h},
      {"headers beyond their limit", Good() + "X-Big: " + std::string(17000, 'a') + "\r\n\r\n" + h, 431},
      {"an expectation not taken", Good() + "Expect: 200-ok\r\nContent-Length: " + n + "\r\n\r\n" + h + h, 417},
  };
  for (const Case& c : cases) ExpectRefused(c.what, c.bytes, c.status);
}

// ------------------------------------------------------------ the secret

// The page carries the secret and sets the cookie; no other answer
// carries it; each start draws another.
TEST_F(Boundary, OnlyThePageCarriesTheSecret) {
  const std::string secret = server->secret();
  EXPECT_EQ(secret.size(), 64u);  // 256 bits in hexadecimal
  EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);

  httplib::Client bare("127.0.0.1", port);
  auto page = bare.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<meta name=\"workbench-secret\" content=\"" + secret + "\">"), std::string::npos);
  const std::string cookie = page->get_header_value("Set-Cookie");
  EXPECT_EQ(cookie, server->cookie_name() + "=" + secret + "; Path=/api/; SameSite=Strict; HttpOnly");
  EXPECT_EQ(server->cookie_name(), "workbench-" + std::to_string(port));

  auto all = [](const httplib::Result& r) {
    std::string text = r ? r->body : "";
    if (r)
      for (const auto& [name, value] : r->headers) text += name + ": " + value + "\n";
    return text;
  };
  for (const char* path : {"/app.js", "/worker.js", "/api/info", "/api/state", "/api/trace", "/api/expectations",
                           "/api/recording", "/api/nothing", "/api/gauges/nothing/frame.png"})
    EXPECT_EQ(all(client->Get(path)).find(secret), std::string::npos) << path;
  EXPECT_EQ(all(bare.Get("/api/state")).find(secret), std::string::npos);
  EXPECT_EQ(all(client->Post("/api/scenario", json{{"text", "print " + secret + "\n"}}.dump(), "application/json"))
                .find(secret),
            std::string::npos);

  workbench::Server another(*wb);
  EXPECT_NE(another.secret(), secret);
}

// Which requests need the secret, and where it may come from.
TEST_F(Boundary, TheSecretComesInTheHeaderOrForThePicturesInTheCookie) {
  const std::string secret = server->secret();
  const std::string cookie = server->cookie_name() + "=" + secret;
  struct Case {
    const char* what;
    std::string path;
    httplib::Headers headers;
    int status;
  };
  const Case cases[] = {
      {"the page", "/", {}, 200},
      {"a script of the page", "/app.js", {}, 200},
      {"the state, no secret", "/api/state", {}, 403},
      {"the state, header", "/api/state", {{"X-Workbench-Secret", secret}}, 200},
      {"the state, header in capitals", "/api/state", {{"X-WORKBENCH-SECRET", secret}}, 200},
      {"the state, header one short", "/api/state", {{"X-Workbench-Secret", secret.substr(1)}}, 403},
      {"the state, cookie only", "/api/state", {{"Cookie", cookie}}, 403},
      {"the built-in flight, no secret", "/api/scenario/builtin", {}, 403},
      {"a frame, no secret", "/api/gauges/Qx.Morvane.Radalt/frame.png", {}, 403},
      {"an image, no secret", "/api/images/0123456789abcdef.png", {}, 403},
      {"an image, cookie", "/api/images/0123456789abcdef.png", {{"Cookie", "a=b; " + cookie}}, 404},
      {"an image, another port's cookie",
       "/api/images/0123456789abcdef.png",
       {{"Cookie", "workbench-1=" + secret}},
       403},
      {"an image, a wrong cookie",
       "/api/images/0123456789abcdef.png",
       {{"Cookie", server->cookie_name() + "=" + std::string(64, 'f')}},
       403},
      {"an image by an escaped path, cookie", "/api/images/0123456789abcde%66.png", {{"Cookie", cookie}}, 403},
      {"the calibration picture, cookie", "/api/gauges/Qx.Morvane.Radalt/calibration.png", {{"Cookie", cookie}}, 200},
      {"the calibration table, cookie", "/api/gauges/Qx.Morvane.Radalt/calibration", {{"Cookie", cookie}}, 403},
      {"the layout's background, cookie", "/api/layout/background.png", {{"Cookie", cookie}}, 404},
  };
  httplib::Client bare("127.0.0.1", port);
  for (const Case& c : cases) {
    auto r = bare.Get(c.path, c.headers);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
    if (r->status == 403) {
      EXPECT_EQ(r->get_header_value("Connection"), "close") << c.what;
    }
  }
  // A change with the cookie alone is refused.
  auto r = bare.Post("/api/night", {{"Cookie", cookie}}, R"({"on": true})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(State()["night"], false);

  // The stream with the cookie, as the page's EventSource sends it.
  std::string first;
  auto s = bare.Get("/api/stream", {{"Cookie", cookie}}, [&](const char* data, size_t n) {
    first.append(data, n);
    return first.find("\n\n") == std::string::npos;
  });
  EXPECT_NE(first.find("retry:"), std::string::npos) << first;
}

// ------------------------------------------------- paths and symbolic links

// A module folder with one instrument, beside an attacker's folder holding
// another, and links that lead from one to the other.
class Links : public Boundary {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("workbench-links-" + std::to_string(::getpid()));
    fs::remove_all(root);
    folder = root / "m";
    evil = root / "evil";
    fs::create_directories(folder);
    fs::create_directories(evil / "m");
    fs::create_directories(evil / "x" / "y");
    fs::create_directories(root / "links");
    fs::copy_file(kModules + "/Qx.Morvane.Radalt.so", folder / "Qx.Morvane.Radalt.so");
    fs::copy_file(kModules + "/Qx.Morvane.Rpm.so", evil / "m" / "Qx.Morvane.Rpm.so");
    // root/links/L/../../m reads as root/m; the kernel goes to root/evil/m.
    fs::create_directory_symlink(evil / "x" / "y", root / "links" / "L");
    Open(folder.string(), {"Qx.Morvane.Radalt"});
  }
  void TearDown() override {
    Close();
    fs::remove_all(root);
  }
  std::pair<int, json> Load(const std::string& word) {
    auto r = client->Post("/api/scenario", json{{"text", "load " + word + "\nstart\n"}}.dump(), "application/json");
    if (!r) return {0, json()};
    return {r->status, json::parse(r->body, nullptr, false)};
  }
  bool Loaded(const std::string& name) {
    const json state = State();
    for (const auto& g : state["gauges"])
      if (g["name"] == name && g["status"] != "not loaded") return true;
    return false;
  }
  fs::path root, folder, evil;
};

TEST_F(Links, NoPathOrLinkLeadsAScenarioOutOfTheModuleFolder) {
  fs::create_symlink(evil / "m" / "Qx.Morvane.Rpm.so", folder / "Qx.Morvane.Rpm.so");
  fs::create_directory_symlink(evil / "m", folder / "sub");
  const std::string outside_rule = "only from its module folder";
  const std::string cases[] = {
      (root / "links" / "L").string() + "/../../m/Qx.Morvane.Rpm.so",  // a link outside, '..' after it
      "Qx.Morvane.Rpm",                                                // a link inside, pointing out
      (folder / "Qx.Morvane.Rpm.so").string(),                         // the same by its path
      (folder / "sub" / "Qx.Morvane.Rpm.so").string(),                 // a link to a folder
  };
  for (const std::string& word : cases) {
    auto [status, j] = Load(word);
    EXPECT_EQ(status, 400) << word << ": " << j.dump();
    EXPECT_NE(j.value("error", "").find(outside_rule), std::string::npos) << word << ": " << j.dump();
  }
  EXPECT_FALSE(Loaded("Qx.Morvane.Rpm"));
  EXPECT_EQ(State()["scenario"]["name"], "flight.scn");

  // A link that stays inside, by a relative path, is the folder's own.
  fs::create_symlink("Qx.Morvane.Radalt.so", folder / "Alias.so");
  auto [status, j] = Load("Alias");
  EXPECT_EQ(status, 200) << j.dump();
  EXPECT_TRUE(Loaded("Alias"));
}

// The panel's own modules too: one that is a link leading out is not
// loaded, and says why.
TEST_F(Links, APanelModuleThatLeadsOutIsNotLoaded) {
  Close();
  fs::create_symlink(evil / "m" / "Qx.Morvane.Rpm.so", folder / "Qx.Morvane.Rpm.so");
  Open(folder.string(), {"Qx.Morvane.Radalt", "Qx.Morvane.Rpm"});
  EXPECT_TRUE(Loaded("Qx.Morvane.Radalt"));
  EXPECT_FALSE(Loaded("Qx.Morvane.Rpm"));
  auto info = client->Get("/api/info");
  ASSERT_TRUE(info);
  std::string error;
  const json gauges = json::parse(info->body)["gauges"];
  for (const auto& g : gauges)
    if (g["name"] == "Qx.Morvane.Rpm") error = g["error"];
  EXPECT_NE(error.find("leads out of the module folder"), std::string::npos) << error;
}

// ------------------------------------------------------------------- caps

TEST_F(Boundary, WhatAPageSendsThatIsKeptIsCapped) {
  const size_t name_cap = workbench::Workbench::kMaxScenarioName;
  auto post = [&](const std::string& name, const std::string& text) {
    auto r = client->Post("/api/scenario", json{{"name", name}, {"text", text}}.dump(), "application/json");
    return r ? r->status : 0;
  };
  EXPECT_EQ(post(std::string(name_cap + 1, 'n'), "print hi\n"), 400);
  EXPECT_EQ(State()["scenario"]["name"], "flight.scn");
  EXPECT_EQ(post(std::string(name_cap, 'n'), "print " + std::string(3000, 'p') + "\n"), 200);
  EXPECT_EQ(State()["scenario"]["name"], std::string(name_cap, 'n'));

  // The long print line is kept cut to the cap.
  auto trace = client->Get("/api/trace?since=0&max=5000");
  ASSERT_TRUE(trace);
  bool found = false;
  const json lines = json::parse(trace->body)["lines"];
  for (const auto& line : lines) {
    const std::string text = line.get<std::string>();
    EXPECT_LE(text.size(), workbench::Workbench::kMaxLogText + 40) << text.substr(0, 80);
    if (text.find("ppppp") != std::string::npos) found = true;
  }
  EXPECT_TRUE(found) << trace->body.substr(0, 500);
}

}  // namespace
