// The workbench's web server: one page and a small JSON interface over a
// Workbench, on a loopback address unless told otherwise.
//
// It answers as a local development server must, since any page the user
// opens can send requests to it: only for its own address in the Host
// header (no DNS rebinding), only same-origin requests as browsers mark
// them (Sec-Fetch-Site), and changes only from its own origin with a JSON
// body (a foreign page cannot send one without a preflight, which is never
// granted). Beside those checks, every request but those of the page's own
// files carries a secret drawn at start (256 random bits) that only the
// page holds: in a header, or, for the stream and pictures the page loads
// without a script, in a SameSite=Strict cookie set with the page. Each
// request is read whole and its framing checked before anything of it is
// served (http_request.h); a refusal or an error answer closes the
// connection. Every answer carries a content security policy and headers
// that keep it out of other pages' frames, scripts and images. Connections
// are bounded in time and number, so that slow or idle clients cannot hold
// every worker.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "command_line.h"
#include "http_request.h"
#include "pool.h"
#include "workbench.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace workbench {

// The header that carries the page's secret (names in lower case).
inline constexpr const char* kSecretHeader = "x-workbench-secret";

// True for 127.0.0.0/8, ::1 and "localhost".
bool IsLoopback(const std::string& address);

// How much a client may take of the server.
struct ServerLimits {
  int workers = 64;  // connections served at once; more wait for a worker
  // From the first byte of a request to the last of its body.
  std::chrono::milliseconds request_deadline{10000};
  std::chrono::milliseconds idle_timeout{5000};    // a kept-alive connection with no request
  std::chrono::milliseconds write_timeout{10000};  // a client that does not read its answer
  int requests_per_connection = 200;
  size_t max_body = 1 << 20;  // a scenario's text, in JSON
  // Streams to pages open at once (each holds a worker while it lasts),
  // and the longest silence on one: the cycle goes out at least this often,
  // so that a page that went away is noticed.
  int streams = 4;
  std::chrono::milliseconds heartbeat{1000};
  // A stream sends the state and the new trace lines at most this often
  // (each only when it changed), and at most this many trace lines at a
  // time: a page that falls behind is told how many it missed.
  std::chrono::milliseconds state_every{100};
  size_t trace_lines = 500;
  // And at most this many samples of each plot, the newest (plots.h): a
  // page told of missed ones fetches them.
  size_t plot_samples = 5000;
};

class Server {
 public:
  // `secret` empty: one is drawn (what the program does); the tests and
  // the fuzz target may name one.
  explicit Server(Workbench& workbench, ServerLimits limits = {}, std::string secret = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the address; port 0 takes any free port. Returns the port, or
  // throws std::runtime_error.
  int Bind(const std::string& host = kDefaultListenAddress, int port = kDefaultPort);
  void Listen();  // serves until Stop()
  void Start();   // Listen() on a thread of its own
  void Stop();

  const std::string& host() const { return host_; }
  int port() const { return port_; }
  std::string Url() const;

  // One connection, served until it closes: what each accepted socket gets,
  // and what the fuzz target feeds from memory.
  void Serve(http::Transport& transport);
  // The secret the page carries (for tests; never printed or logged).
  const std::string& secret() const { return secret_; }
  const std::string& cookie_name() const { return cookie_; }
  // Called after each answer, with its status (0: none went out whole)
  // and whether the request was handed to httplib (or refused by the
  // connection loop); for tests and the fuzz target.
  void OnAnswer(std::function<void(const http::Request&, int, bool)> f) { answered_ = std::move(f); }

 private:
  void Routes();
  // The limits and formats the page reads from /api/info.
  nlohmann::json Facts() const;
  void AllowHosts();
  std::string Refusal(const http::Request& req, int* status) const;
  bool CookieServes(const http::Request& req) const;
  bool CookieCarriesSecret(const http::Request& req) const;
  void Refuse(http::Transport& transport, const http::Refusal& why) const;
  // Everything that changes, pushed to the page as server-sent events
  // (stream.cpp): display lists, state, key events, trace lines.
  void Stream(httplib::Response& res);

  Workbench& wb_;
  ServerLimits limits_;
  std::unique_ptr<httplib::Server> http_;
  std::string secret_;
  std::string cookie_ = "workbench-0";
  std::string page_;  // index.html with the secret
  std::function<void(const http::Request&, int, bool)> answered_;
  std::set<std::string> hosts_;  // Host header values answered: "127.0.0.1:8080", ...
  std::string host_;
  int port_ = 0;
  std::thread thread_;
  std::unique_ptr<Pool> pool_;   // draws a request's pictures side by side
  std::atomic<int> streams_{0};  // open streams
  // Changes the page asked for, counted once each is made: the stream's
  // state names the count it includes, and each change's answer its own.
  std::atomic<uint64_t> changes_{0};
};

}  // namespace workbench
