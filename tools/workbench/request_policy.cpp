// The server's request policy: which requests are answered at all, decided
// from a request's head before its body is read. Only the server's own
// names in Host (no DNS rebinding), only same-origin requests as browsers
// mark them, changes only from its own origin as JSON, and everything but
// the page's own files with the secret drawn at start.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/random.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <regex>
#include <stdexcept>

#include "serving.h"

namespace workbench {
namespace serving {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string HostPort(const std::string& host, int port) {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return Lower(h) + ":" + std::to_string(port);
}

std::string DrawSecret() {
  unsigned char bytes[32];
  for (size_t got = 0; got < sizeof bytes;) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error(std::string("cannot draw the page's secret: ") + std::strerror(errno));
    got += static_cast<size_t>(n);
  }
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : bytes) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

bool SameSecret(std::string_view given, const std::string& secret) {
  if (given.size() != secret.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < given.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ secret[i]);
  return diff == 0;
}

}  // namespace serving

using namespace serving;

// The names a browser may use for this server: the loopback names, the
// address it listens on, and, when that is every address, each of the
// machine's own.
void Server::AllowHosts() {
  hosts_.clear();
  for (const char* name : {"127.0.0.1", "localhost", "::1"}) hosts_.insert(HostPort(name, port_));
  hosts_.insert(HostPort(host_, port_));
  if (host_ == "0.0.0.0" || host_ == "::" || host_.empty()) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
      for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr) continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (i->ifa_addr->sa_family == AF_INET)
          inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
        else if (i->ifa_addr->sa_family == AF_INET6)
          inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr, text, sizeof text);
        if (text[0]) hosts_.insert(HostPort(text, port_));
      }
      freeifaddrs(list);
    }
  }
}

// Why a request is refused ("" when it is not), and with which status;
// decided from its head alone, before its body is read.
std::string Server::Refusal(const http::Request& req, int* status) const {
  const std::string host = Lower(std::string(req.Header("host")));
  if (!hosts_.count(host)) {
    *status = 421;
    return "this server answers only requests addressed to " + HostPort(host_, port_) + " (or localhost), not to '" +
           host.substr(0, 100) + "'";
  }
  // Browsers say where a request comes from; only the page itself (or the
  // user, typing the address) may use the workbench. A link from another
  // page may still open it.
  const std::string_view path = req.Path();
  const bool page =
      std::any_of(std::begin(kPageFiles), std::end(kPageFiles), [&](const PageFile& f) { return path == f.path; }) &&
      (req.method == "GET" || req.method == "HEAD");
  const std::string site(req.Header("sec-fetch-site"));
  const bool navigation =
      req.method == "GET" && req.Header("sec-fetch-mode") == "navigate" && (path == "/" || path == "/index.html");
  if (!site.empty() && site != "same-origin" && site != "none" && !navigation) {
    *status = 403;
    return "requests from other sites are refused (Sec-Fetch-Site: " + site.substr(0, 40) + ")";
  }
  // Everything but the page's files needs the secret the page holds: in a
  // header, which only the page's own scripts can send, or (for what the
  // page loads without a script: the stream and its pictures) in the
  // page's cookie, which browsers send only with the page's own requests.
  if (!page && !SameSecret(req.Header(kSecretHeader), secret_) && !(CookieServes(req) && CookieCarriesSecret(req))) {
    *status = 403;
    return "this request lacks the workbench page's secret: open the workbench's page again (" + Url() + ")";
  }
  if (req.method != "GET" && req.method != "HEAD" && req.method != "POST") {
    *status = 405;
    return "the workbench answers GET, HEAD and POST only";
  }
  if (req.method == "POST") {
    if (req.Has("origin")) {
      const std::string origin = Lower(std::string(req.Header("origin")));
      if (origin.rfind("http://", 0) != 0 || !hosts_.count(origin.substr(7))) {
        *status = 403;
        return "changes are accepted only from the workbench's own page, not from origin '" + origin.substr(0, 100) +
               "'";
      }
    }
    std::string type = Lower(std::string(req.Header("content-type")));
    type = type.substr(0, type.find(';'));
    while (!type.empty() && type.back() == ' ') type.pop_back();
    if (type != "application/json") {
      *status = 415;
      return "changes must be sent as application/json";
    }
  }
  return "";
}

// What the page loads without a script of its own (an EventSource, an
// <img>): these GETs may carry the secret in the cookie instead. Paths are
// taken as written: a path with an escape needs the header.
bool Server::CookieServes(const http::Request& req) const {
  static const std::regex pictures(
      R"(/api/(images/[0-9a-f]{16}|gauges/[A-Za-z0-9._-]+/calibration|layout/background)\.png)");
  if (req.method != "GET" && req.method != "HEAD") return false;
  const std::string path(req.Path());
  return path == "/api/stream" || std::regex_match(path, pictures);
}

bool Server::CookieCarriesSecret(const http::Request& req) const {
  std::string_view cookies = req.Header("cookie");
  while (!cookies.empty()) {
    size_t end = cookies.find(';');
    std::string_view pair = cookies.substr(0, end);
    cookies = end == std::string_view::npos ? std::string_view() : cookies.substr(end + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    const size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == cookie_) return SameSecret(pair.substr(eq + 1), secret_);
  }
  return false;
}

}  // namespace workbench
