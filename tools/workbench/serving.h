// What the server's files share (server.h is the server's face): the
// answers' helpers, the headers every answer carries, the page's files, and
// httplib's server with the workbench's own connection loop.
//
// The server by concern: transport.cpp reads connections (sockets, the
// connection loop, refusals), request_policy.cpp decides what is answered
// (Host, Origin, Sec-Fetch-Site, the secret), routes.cpp answers
// (the JSON interface and the page's files), stream.cpp pushes the panel
// to the page.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "http_request.h"
#include "json_view.h"
#include "server.h"
#include "workbench.h"

namespace workbench::serving {

using nlohmann::json;

void SendJson(httplib::Response& res, const json& j, int status = 200);
void SendError(httplib::Response& res, int status, const std::string& message);

// Runs a handler and turns what it throws into a JSON error.
template <typename F>
httplib::Server::Handler Guard(F f) {
  return [f](const httplib::Request& req, httplib::Response& res) {
    try {
      f(req, res);
    } catch (const ScenarioRejected& e) {
      json problems = json::array();
      for (const auto& p : e.problems) problems.push_back({{"line", p.line}, {"message", p.message}});
      SendJson(res, {{"error", e.what()}, {"problems", problems}}, e.status);
    } catch (const RequestError& e) {
      SendError(res, e.status, e.what());
    } catch (const json::exception& e) {
      SendError(res, 400, e.what());
    }
  };
}

// The headers of every answer: no frames, no sniffing, no use by other
// sites' pages, and no script but the page's own.
extern const httplib::Headers kSecurityHeaders;

// The page's files: served to anyone the checks let through, without the
// secret (the page is where the secret comes from).
struct PageFile {
  const char* path;
  const char* file;
  const char* type;
};
inline constexpr PageFile kPageFiles[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/index.html", "index.html", "text/html; charset=utf-8"},
    {"/app.js", "app.js", "text/javascript; charset=utf-8"},
    {"/worker.js", "worker.js", "text/javascript; charset=utf-8"},
    {"/panel.js", "panel.js", "text/javascript; charset=utf-8"},
    {"/items.js", "items.js", "text/javascript; charset=utf-8"},
    {"/store.js", "store.js", "text/javascript; charset=utf-8"},
    {"/util.js", "util.js", "text/javascript; charset=utf-8"},
    {"/expect.js", "expect.js", "text/javascript; charset=utf-8"},
    {"/keys.js", "keys.js", "text/javascript; charset=utf-8"},
    {"/trace.js", "trace.js", "text/javascript; charset=utf-8"},
    {"/plots.js", "plots.js", "text/javascript; charset=utf-8"},
    {"/record.js", "record.js", "text/javascript; charset=utf-8"},
    {"/layout.js", "layout.js", "text/javascript; charset=utf-8"},
    {"/style.css", "style.css", "text/css; charset=utf-8"},
    {"/favicon.svg", "favicon.svg", "image/svg+xml"},
    {"/favicon.ico", "favicon.svg", "image/svg+xml"},
};
// Where the page's copy of the secret goes.
inline constexpr std::string_view kSecretSlot = R"(<meta name="workbench-secret" content="">)";

std::string Lower(std::string s);
// "host:port" as a Host header names it ("[::1]:8080" for IPv6), lower case.
std::string HostPort(const std::string& host, int port);
// 256 random bits, in hex.
std::string DrawSecret();
// Equal, in a time that does not tell how much of it matched.
bool SameSecret(std::string_view given, const std::string& secret);
// The reason phrase of a refusal's status.
const char* Reason(int status);

// The plots' routes (plot_routes.cpp).
void AddPlotRoutes(httplib::Server& s, Plots& plots);

// httplib's server with the connection loop replaced by the workbench's
// own (Server::Serve): httplib accepts connections and routes requests;
// reading them off the connection is ours.
class BoundedHttpServer : public httplib::Server {
 public:
  using Loop = std::function<void(http::Transport&)>;
  explicit BoundedHttpServer(const ServerLimits& limits) : limits_(limits) {}

  // httplib listens with a backlog of 5: a burst of connections (a page
  // opening its few, beside clients that misbehave) would wait for SYN
  // retransmissions. Listening again on Linux only raises the backlog.
  void RaiseBacklog() {
    socket_t sock = svr_sock_;
    if (sock != INVALID_SOCKET) ::listen(sock, 128);
  }
  void SetLoop(Loop loop) { loop_ = std::move(loop); }
  // One request as the loop wrote it out; returns the answer's status (0:
  // no answer went out whole).
  int Dispatch(const std::string& request, http::Transport& transport, bool close);

 private:
  bool process_and_close_socket(socket_t sock) override;

  ServerLimits limits_;
  Loop loop_;
};

}  // namespace workbench::serving
