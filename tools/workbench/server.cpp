#include "server.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <regex>
#include <stdexcept>

#include <httplib.h>

using nlohmann::json;

namespace workbench {

bool IsLoopback(const std::string& address) {
  if (address == "localhost" || address == "::1") return true;
  in_addr a{};
  if (inet_pton(AF_INET, address.c_str(), &a) == 1) return (ntohl(a.s_addr) >> 24) == 127;
  return false;
}

namespace {

void SendJson(httplib::Response& res, const json& j, int status = 200) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(j.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void SendError(httplib::Response& res, int status, const std::string& message) {
  SendJson(res, {{"error", message}}, status);
}

json Body(const httplib::Request& req) {
  json j = json::parse(req.body, nullptr, false);
  if (j.is_discarded()) throw RequestError(400, "the body is not valid JSON");
  if (!j.is_object()) throw RequestError(400, "the body must be a JSON object");
  return j;
}

double NumberField(const json& j, const char* field) {
  auto it = j.find(field);
  if (it == j.end() || !it->is_number()) throw RequestError(400, std::string("'") + field + "' must be a number");
  return it->get<double>();
}

int IntField(const json& j, const char* field) {
  double v = NumberField(j, field);
  if (v != std::floor(v) || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
    throw RequestError(400, std::string("'") + field + "' must be a whole number");
  return static_cast<int>(v);
}

bool BoolField(const json& j, const char* field) {
  auto it = j.find(field);
  if (it == j.end() || !it->is_boolean()) throw RequestError(400, std::string("'") + field + "' must be true or false");
  return it->get<bool>();
}

std::string StringField(const json& j, const char* field) {
  auto it = j.find(field);
  if (it == j.end() || !it->is_string()) throw RequestError(400, std::string("'") + field + "' must be a string");
  return it->get<std::string>();
}

double NumberParam(const httplib::Request& req, const char* name, std::optional<double> fallback = std::nullopt) {
  if (!req.has_param(name)) {
    if (fallback) return *fallback;
    throw RequestError(400, std::string("the query needs '") + name + "'");
  }
  auto v = host::ParseNumber(req.get_param_value(name));
  if (!v || !std::isfinite(*v)) throw RequestError(400, std::string("'") + name + "' must be a number");
  return *v;
}

int IntParam(const httplib::Request& req, const char* name) {
  double v = NumberParam(req, name);
  if (v != std::floor(v) || std::fabs(v) > 1e9)
    throw RequestError(400, std::string("'") + name + "' must be a whole number");
  return static_cast<int>(v);
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string HostPort(const std::string& host, int port) {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return Lower(h) + ":" + std::to_string(port);
}

// A connection's socket, with the server's deadlines: each read waits at
// most until the deadline it is given, each write at most the write
// timeout. Waits wake every 100 ms to notice the server stopping.
class SocketTransport : public http::Transport {
 public:
  using clock = std::chrono::steady_clock;
  SocketTransport(socket_t sock, const std::atomic<socket_t>& listening, const ServerLimits& limits)
      : sock_(sock), listening_(listening), limits_(limits) {
    // An answer goes out as its head, then its body: neither waits for
    // the other's acknowledgement.
    int yes = 1;
    setsockopt(sock_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  }

  // Waits for `events` until `deadline`; false on timeout, error or stop.
  bool Wait(short events, clock::time_point deadline) const {
    for (;;) {
      if (listening_ == INVALID_SOCKET) return false;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
      if (left <= 0) return false;
      pollfd p{sock_, events, 0};
      int r = poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
      if (r > 0) return true;
      if (r < 0 && errno != EINTR) return false;
    }
  }
  long Read(char* data, size_t size, clock::time_point deadline) override {
    if (!Wait(POLLIN, deadline)) return -1;
    ssize_t n;
    do n = recv(sock_, data, size, 0);
    while (n < 0 && errno == EINTR);
    return n;
  }
  bool Write(const char* data, size_t size) override {
    while (size > 0) {
      if (!Wait(POLLOUT, clock::now() + limits_.write_timeout)) return false;
      ssize_t n;
      do n = send(sock_, data, size, MSG_NOSIGNAL);
      while (n < 0 && errno == EINTR);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  // Half a close: the answer goes out, then what the peer still sends is
  // read and dropped for up to a second or 1 MB. A close with unread bytes
  // would reset the connection, and the peer might lose the answer.
  void Linger() override {
    shutdown(sock_, SHUT_WR);
    const auto until = clock::now() + std::chrono::seconds(1);
    char sink[16 << 10];
    for (size_t dropped = 0; dropped < (1u << 20);) {
      long n = Read(sink, sizeof sink, until);
      if (n <= 0) break;
      dropped += static_cast<size_t>(n);
    }
  }
  void PeerAddress(std::string& ip, int& port) const override { Address(true, ip, port); }
  void LocalAddress(std::string& ip, int& port) const override { Address(false, ip, port); }
  int Socket() const override { return sock_; }

 private:
  void Address(bool remote, std::string& ip, int& port) const {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    int r = remote ? getpeername(sock_, reinterpret_cast<sockaddr*>(&a), &len)
                   : getsockname(sock_, reinterpret_cast<sockaddr*>(&a), &len);
    ip.clear();
    port = 0;
    if (r != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (a.ss_family == AF_INET) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
      inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
      port = ntohs(v4->sin_port);
    } else if (a.ss_family == AF_INET6) {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
      inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
      port = ntohs(v6->sin6_port);
    }
    ip = text;
  }

  socket_t sock_;
  const std::atomic<socket_t>& listening_;
  const ServerLimits& limits_;
};

// What httplib reads and writes for one request: it reads the request as
// the connection loop wrote it out again, from memory, and writes its
// answer to the connection. The answer's status is kept for the loop.
class DispatchStream : public httplib::Stream {
 public:
  DispatchStream(const std::string& request, http::Transport& transport) : in_(request), out_(transport) {}
  bool is_readable() const override { return at_ < in_.size(); }
  bool is_writable() const override { return !failed_; }
  ssize_t read(char* ptr, size_t size) override {
    const size_t n = std::min(size, in_.size() - at_);
    std::memcpy(ptr, in_.data() + at_, n);
    at_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    // "HTTP/1.1 NNN": the first 12 bytes written.
    for (size_t i = 0; i < size && status_line_.size() < 12; ++i) status_line_ += ptr[i];
    if (failed_ || !out_.Write(ptr, size)) {
      failed_ = true;
      return -1;
    }
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { out_.PeerAddress(ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { out_.LocalAddress(ip, port); }
  socket_t socket() const override { return out_.Socket(); }

  // The answer's status; 0 when none went out whole.
  int status() const {
    if (failed_ || status_line_.size() < 12 || status_line_.compare(0, 9, "HTTP/1.1 ") != 0) return 0;
    return std::atoi(status_line_.c_str() + 9);
  }

 private:
  const std::string& in_;
  size_t at_ = 0;
  http::Transport& out_;
  std::string status_line_;
  bool failed_ = false;
};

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
  int Dispatch(const std::string& request, http::Transport& transport, bool close) {
    DispatchStream stream(request, transport);
    bool closed = false;
    process_request(stream, close, closed, nullptr);
    return stream.status();
  }

 private:
  bool process_and_close_socket(socket_t sock) override {
    {
      SocketTransport transport(sock, svr_sock_, limits_);
      loop_(transport);
    }
    shutdown(sock, SHUT_RDWR);
    close(sock);
    return true;
  }

  ServerLimits limits_;
  Loop loop_;
};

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
const httplib::Headers kSecurityHeaders = {
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; worker-src 'self'; connect-src 'self'; img-src 'self' blob: data:; "
     "style-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Cross-Origin-Resource-Policy", "same-origin"},
    {"Cross-Origin-Opener-Policy", "same-origin"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
};

// The page's files: served to anyone the checks let through, without the
// secret (the page is where the secret comes from).
struct PageFile {
  const char* path;
  const char* file;
  const char* type;
};
constexpr PageFile kPageFiles[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/index.html", "index.html", "text/html; charset=utf-8"},
    {"/app.js", "app.js", "text/javascript; charset=utf-8"},
    {"/worker.js", "worker.js", "text/javascript; charset=utf-8"},
    {"/panel.js", "panel.js", "text/javascript; charset=utf-8"},
    {"/expect.js", "expect.js", "text/javascript; charset=utf-8"},
    {"/keys.js", "keys.js", "text/javascript; charset=utf-8"},
    {"/trace.js", "trace.js", "text/javascript; charset=utf-8"},
    {"/plots.js", "plots.js", "text/javascript; charset=utf-8"},
    {"/record.js", "record.js", "text/javascript; charset=utf-8"},
    {"/style.css", "style.css", "text/css; charset=utf-8"},
    {"/favicon.svg", "favicon.svg", "image/svg+xml"},
    {"/favicon.ico", "favicon.svg", "image/svg+xml"},
};
// Where the page's copy of the secret goes.
constexpr std::string_view kSecretSlot = R"(<meta name="workbench-secret" content="">)";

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

// Equal, in a time that does not tell how much of it matched.
bool SameSecret(std::string_view given, const std::string& secret) {
  if (given.size() != secret.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < given.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ secret[i]);
  return diff == 0;
}

const char* Reason(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 431: return "Request Header Fields Too Large";
    default: return "Error";
  }
}

}  // namespace

Server::Server(Workbench& workbench, ServerLimits limits, std::string secret)
    : wb_(workbench),
      limits_(limits),
      http_(std::make_unique<BoundedHttpServer>(limits_)),
      secret_(secret.empty() ? DrawSecret() : std::move(secret)) {
  static_cast<BoundedHttpServer&>(*http_).SetLoop([this](http::Transport& t) { Serve(t); });
  http_->set_payload_max_length(limits_.max_body);
  http_->set_tcp_nodelay(true);
  // Address reuse for a quick restart, but no port sharing: a second
  // workbench on a port in use must fail, not split the requests.
  http_->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Each connection holds a worker while it lives (at most the request
  // deadline plus the idle time between requests): enough workers that a
  // few dozen slow or idle clients leave room for the page.
  const int workers = std::max(1, limits_.workers);
  http_->new_task_queue = [workers] { return new httplib::ThreadPool(static_cast<size_t>(workers)); };
  http_->set_default_headers(kSecurityHeaders);
  page_ = std::string(EmbeddedFile("index.html"));
  const size_t slot = page_.find(kSecretSlot);
  if (slot == std::string::npos) throw std::logic_error("the page has no place for its secret");
  page_.replace(slot, kSecretSlot.size(), std::string(kSecretSlot.substr(0, kSecretSlot.size() - 2)) + secret_ + "\">");
  pool_ = std::make_unique<Pool>(std::clamp(std::thread::hardware_concurrency(), 1u, 6u));
  // Until Bind: the loopback names with port 0 (what Serve answers when
  // fed from memory).
  host_ = kDefaultListenAddress;
  AllowHosts();
  Routes();
}

Server::~Server() { Stop(); }

int Server::Bind(const std::string& host, int port) {
  host_ = host;
  if (port == 0) {
    port_ = http_->bind_to_any_port(host);
    if (port_ < 0) throw std::runtime_error("cannot listen on " + host);
  } else {
    if (!http_->bind_to_port(host, port))
      throw std::runtime_error("cannot listen on " + host + " port " + std::to_string(port));
    port_ = port;
  }
  static_cast<BoundedHttpServer&>(*http_).RaiseBacklog();
  AllowHosts();
  // Cookies go to every port of a host: each workbench names its own.
  cookie_ = "workbench-" + std::to_string(port_);
  return port_;
}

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

// The answer to a refused request, written by the connection loop itself.
// The connection closes after it: whatever it still carries (a body, more
// requests) is never read as a request.
void Server::Refuse(http::Transport& transport, const http::Refusal& why) const {
  const std::string body = json{{"error", why.message}}.dump(-1, ' ', false, json::error_handler_t::replace);
  std::string answer = "HTTP/1.1 " + std::to_string(why.status) + " " + Reason(why.status) + "\r\n";
  for (const auto& [name, value] : kSecurityHeaders) answer += name + ": " + value + "\r\n";
  answer +=
      "Cache-Control: no-store\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nConnection: close\r\n\r\n" + body;
  if (transport.Write(answer.data(), answer.size())) transport.Linger();
}

// The connection loop: each request read whole and checked before anything
// of it is served (http_request.h), then handed to httplib as one plain
// message. A refusal or an error answer ends the connection.
void Server::Serve(http::Transport& transport) {
  using clock = std::chrono::steady_clock;
  http::Limits limits;
  limits.max_body = limits_.max_body;
  http::RequestReader reader(transport, limits);
  using Result = http::RequestReader::Result;
  for (int left = limits_.requests_per_connection; left > 0; --left) {
    // Idle until the next request's first byte (or the peer's close).
    if (!reader.WaitForRequest(clock::now() + limits_.idle_timeout)) return;
    const auto deadline = clock::now() + limits_.request_deadline;
    http::Request req;
    http::Refusal why;
    Result r = reader.ReadHead(req, deadline, why);
    if (r == Result::Ok) {
      why.message = Refusal(req, &why.status);
      if (!why.message.empty()) r = Result::Refused;
    }
    if (r == Result::Ok && req.expect_continue) {
      static constexpr std::string_view go = "HTTP/1.1 100 Continue\r\n\r\n";
      if (!transport.Write(go.data(), go.size())) return;
    }
    if (r == Result::Ok) r = reader.ReadBody(req, deadline, why);
    if (r == Result::Closed) return;
    if (r == Result::Refused) {
      Refuse(transport, why);
      if (answered_) answered_(req, why.status, false);
      return;
    }
    // Written out again: the request line, the headers but those of the
    // connection and its framing, and the body with its length.
    const bool close = !req.keep_alive || left == 1;
    std::string message = req.method + " " + req.target + " HTTP/1.1\r\n";
    for (const auto& [name, value] : req.headers)
      if (name != "content-length" && name != "transfer-encoding" && name != "expect" && name != "connection" &&
          name != "keep-alive" && name != "te" && name != "trailer" && name != "upgrade")
        message += name + ": " + value + "\r\n";
    if (req.method == "POST") message += "Content-Length: " + std::to_string(req.body.size()) + "\r\n";
    if (close) message += "Connection: close\r\n";
    message += "\r\n";
    message += req.body;
    const int status = static_cast<BoundedHttpServer&>(*http_).Dispatch(message, transport, close);
    if (answered_) answered_(req, status, true);
    if (status == 0 || close) return;
    if (status >= 400) {
      transport.Linger();
      return;
    }
  }
}

void Server::Listen() { http_->listen_after_bind(); }

void Server::Start() {
  thread_ = std::thread([this] { Listen(); });
  // Serving starts once the listening loop runs.
  while (!http_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Server::Stop() {
  http_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string Server::Url() const {
  std::string h = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
  return "http://" + h + ":" + std::to_string(port_) + "/";
}

void Server::StreamLists(httplib::Response& res) {
  if (streams_.fetch_add(1) >= limits_.streams) {
    --streams_;
    SendError(res, 503,
              "the workbench already streams to " + std::to_string(limits_.streams) +
                  " pages: close one, or this page draws from pictures");
    return;
  }
  using clock = std::chrono::steady_clock;
  struct Stream {
    uint64_t cycle = 0;
    std::map<std::string, std::pair<std::string, std::string>> sent;
    clock::time_point written = clock::now();
    bool started = false;
  };
  auto stream = std::make_shared<Stream>();
  res.set_header("Cache-Control", "no-store");
  res.set_chunked_content_provider(
      "text/event-stream",
      [this, stream](size_t, httplib::DataSink& sink) {
        std::string out;
        if (!stream->started) {
          stream->started = true;
          out = "retry: 1000\n\n";  // how soon a page tries again after a break
        }
        try {
          // Wakes at least ten times a second: the server's stop is noticed
          // by httplib between two calls.
          const uint64_t cycle = wb_.WaitForCycle(stream->cycle, std::chrono::milliseconds(100));
          if (cycle > stream->cycle) {
            stream->cycle = cycle;
            const std::string message = StreamMessage(wb_.DisplayList(), stream->sent);
            if (!message.empty()) out += "data: " + message + "\n\n";
          }
        } catch (const std::exception& e) {
          out += "event: fault\ndata: " +
                 json(std::string(e.what())).dump(-1, ' ', false, json::error_handler_t::replace) + "\n\n";
          sink.write(out.data(), out.size());
          return false;
        }
        // Nothing new to draw for a while: the cycle alone, so that the page
        // knows its picture is current and a page gone away is noticed.
        if (out.empty() && clock::now() - stream->written >= limits_.heartbeat)
          out = "data: {\"cycle\":" + std::to_string(stream->cycle) + "}\n\n";
        if (out.empty()) return true;
        stream->written = clock::now();
        return sink.write(out.data(), out.size());  // false: the page went away
      },
      [this](bool) { --streams_; });
}

void Server::Routes() {
  httplib::Server& s = *http_;

  for (const PageFile& f : kPageFiles) {
    if (std::string_view(f.file) == "index.html") {
      s.Get(f.path, [this](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        // The secret again for what the page loads without a script; for
        // this port only, never sent by another site's page.
        res.set_header("Set-Cookie", cookie_ + "=" + secret_ + "; Path=/api/; SameSite=Strict; HttpOnly");
        res.set_content(page_, "text/html; charset=utf-8");
      });
      continue;
    }
    s.Get(f.path, [f](const httplib::Request&, httplib::Response& res) {
      res.set_header("Cache-Control", "no-store");
      res.set_content(std::string(EmbeddedFile(f.file)), f.type);
    });
  }

  s.Get("/api/info", Guard([this](const httplib::Request&, httplib::Response& res) { SendJson(res, wb_.Info()); }));
  s.Get("/api/state", Guard([this](const httplib::Request&, httplib::Response& res) { SendJson(res, wb_.State()); }));
  s.Get("/api/trace", Guard([this](const httplib::Request& req, httplib::Response& res) {
          double since = NumberParam(req, "since", 0.0);
          double max = NumberParam(req, "max", 500.0);
          if (since < 0 || max < 1 || max > kTraceKeep)
            throw RequestError(400, "'since' must be >= 0 and 'max' 1 to " + std::to_string(kTraceKeep));
          SendJson(res, wb_.TraceSince(static_cast<uint64_t>(since), static_cast<size_t>(max)));
        }));
  s.Get("/api/scenario/builtin", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(EmbeddedFile("flight.scn")), "text/plain; charset=utf-8");
  });

  s.Get(R"(/api/gauges/([^/]+)/frame\.(png|bmp))", Guard([this](const httplib::Request& req, httplib::Response& res) {
          double scale = NumberParam(req, "scale", 1.0);
          bool overlay = req.has_param("overlay") && req.get_param_value("overlay") == "1";
          bool png = req.matches[2] == "png";
          double have = NumberParam(req, "have", 0.0);
          if (have < 0) throw RequestError(400, "'have' must be a picture version");
          uint64_t version = 0;
          const uint64_t cycle = wb_.cycles();  // the picture shows this cycle or a later one
          std::string picture =
              wb_.FramePicture(req.matches[1], scale, overlay, png ? Workbench::Format::Png : Workbench::Format::Bmp,
                               static_cast<uint64_t>(have), &version);
          res.set_header("Cache-Control", "no-store");
          res.set_header("X-Picture-Version", std::to_string(version));
          res.set_header("X-Cycle", std::to_string(cycle));
          if (picture.empty()) {
            res.status = 204;  // the caller has this picture already
            return;
          }
          res.set_content(picture, png ? "image/png" : "image/bmp");
        }));
  // The whole panel in one answer, so that a page needs one request per
  // frame: a 4-byte little-endian length, that many bytes of JSON (each
  // picture's gauge, version, type, offset and length in the data that
  // follows; with state=1 also the state), then the pictures. A picture
  // whose version the caller names in `have` (name:version,...) is left out.
  s.Get("/api/panel", Guard([this](const httplib::Request& req, httplib::Response& res) {
          double scale = NumberParam(req, "scale", 1.0);
          bool overlay = req.has_param("overlay") && req.get_param_value("overlay") == "1";
          const std::string fmt = req.has_param("format") ? req.get_param_value("format") : "png";
          if (fmt != "png" && fmt != "bmp" && fmt != "rgba") throw RequestError(400, "'format' is png, bmp or rgba");
          const Workbench::Format format = fmt == "png"   ? Workbench::Format::Png
                                           : fmt == "bmp" ? Workbench::Format::Bmp
                                                          : Workbench::Format::Rgba;
          std::map<std::string, uint64_t> have;
          if (req.has_param("have")) {
            std::string list = req.get_param_value("have");
            size_t at = 0;
            while (at < list.size()) {
              size_t end = list.find(',', at);
              if (end == std::string::npos) end = list.size();
              std::string item = list.substr(at, end - at);
              size_t colon = item.rfind(':');
              auto v = colon == std::string::npos ? std::nullopt : host::ParseNumber(item.substr(colon + 1));
              if (!v || *v < 0) throw RequestError(400, "'have' must list name:version pairs");
              have[item.substr(0, colon)] = static_cast<uint64_t>(*v);
              at = end + 1;
            }
          }
          // pictures=0: the state and trace alone (a page that draws the
          // panel from the display lists).
          const bool no_pictures = req.has_param("pictures") && req.get_param_value("pictures") == "0";
          std::vector<std::string> names = no_pictures ? std::vector<std::string>{} : wb_.GaugeNames();
          const uint64_t cycle = wb_.cycles();
          struct Picture {
            std::string bytes;
            uint64_t version = 0;
            std::pair<int, int> size;
          };
          // Drawn and encoded side by side on the server's workers.
          std::vector<Picture> pictures(names.size());
          std::vector<char> gone(names.size(), 0);
          pool_->Run(names.size(), [&](size_t i) {
            const auto it = have.find(names[i]);
            Picture& p = pictures[i];
            try {
              p.bytes = wb_.FramePicture(names[i], scale, overlay, format, it == have.end() ? 0 : it->second,
                                         &p.version, &p.size);
            } catch (const RequestError&) {
              gone[i] = 1;  // unloaded meanwhile
            }
          });
          json index = json::array();
          std::string data;
          for (size_t i = 0; i < names.size(); ++i) {
            if (gone[i]) continue;
            Picture& picture = pictures[i];
            json entry = {{"gauge", names[i]}, {"version", picture.version}};
            if (!picture.bytes.empty()) {
              entry["type"] = fmt == "png" ? "image/png" : fmt == "bmp" ? "image/bmp" : "rgba";
              entry["width"] = picture.size.first;
              entry["height"] = picture.size.second;
              entry["offset"] = data.size();
              entry["length"] = picture.bytes.size();
              data += picture.bytes;
            }
            index.push_back(entry);
          }
          json head = {{"pictures", index}, {"cycle", cycle}};
          if (req.has_param("state") && req.get_param_value("state") == "1") head["state"] = wb_.State();
          if (req.has_param("trace")) {
            double since = NumberParam(req, "trace");
            if (since < 0) throw RequestError(400, "'trace' must be a line number");
            head["trace"] = wb_.TraceSince(static_cast<uint64_t>(since), kTracePanelLines);
          }
          std::string text = head.dump(-1, ' ', false, json::error_handler_t::replace);
          std::string body(4, '\0');
          for (int i = 0; i < 4; ++i) body[i] = static_cast<char>((text.size() >> (8 * i)) & 0xFF);
          body += text;
          body += data;
          res.set_header("Cache-Control", "no-store");
          res.set_content(body, "application/octet-stream");
        }));
  s.Get(R"(/api/gauges/([^/]+)/pick)", Guard([this](const httplib::Request& req, httplib::Response& res) {
          SendJson(res, wb_.Pick(req.matches[1], IntParam(req, "x"), IntParam(req, "y")));
        }));
  // The page draws the panel itself from these: the display lists, pushed
  // as the simulation runs, and the images they name, each sent once (a
  // name is a hash of the pixels: the answer never changes).
  s.Get("/api/stream", [this](const httplib::Request&, httplib::Response& res) { StreamLists(res); });
  s.Get(R"(/api/images/([0-9a-f]{16})\.png)", [this](const httplib::Request& req, httplib::Response& res) {
    const auto png = wb_.ListedImage(req.matches[1]);
    if (!png) {
      SendError(res, 404, "no image named " + std::string(req.matches[1]) + " (the page asks again for the panel)");
      return;
    }
    res.set_header("Cache-Control", "public, max-age=31536000, immutable");
    res.set_content(*png, "image/png");
  });
  s.Get(R"(/api/gauges/([^/]+)/hover)", Guard([this](const httplib::Request& req, httplib::Response& res) {
          SendJson(res, wb_.Hover(req.matches[1], IntParam(req, "x"), IntParam(req, "y")));
        }));
  s.Post(R"(/api/gauges/([^/]+)/click)", Guard([this](const httplib::Request& req, httplib::Response& res) {
           json b = Body(req);
           SendJson(res, wb_.Click(req.matches[1], IntField(b, "x"), IntField(b, "y")));
         }));

  s.Post("/api/var", Guard([this](const httplib::Request& req, httplib::Response& res) {
           json b = Body(req);
           int token;
           if (b.contains("name")) {
             auto t = host::ParseVariable(StringField(b, "name"));
             if (!t || !host::FindVariable(*t))
               throw RequestError(400, "no simulation value named '" + b["name"].get<std::string>() + "'");
             token = *t;
           } else {
             token = IntField(b, "token");
           }
           wb_.SetVariable(token, NumberField(b, "value"), b.contains("unit") ? StringField(b, "unit") : "");
           SendJson(res, {{"ok", true}});
         }));
  s.Post("/api/named", Guard([this](const httplib::Request& req, httplib::Response& res) {
           json b = Body(req);
           wb_.WriteNamed(StringField(b, "name"), NumberField(b, "value"));
           SendJson(res, {{"ok", true}});
         }));
  s.Post("/api/failure", Guard([this](const httplib::Request& req, httplib::Response& res) {
           json b = Body(req);
           wb_.SetFailure(IntField(b, "key"), BoolField(b, "active"));
           SendJson(res, {{"ok", true}});
         }));
  s.Post("/api/night", Guard([this](const httplib::Request& req, httplib::Response& res) {
           wb_.SetNight(BoolField(Body(req), "on"));
           SendJson(res, {{"ok", true}});
         }));
  s.Post("/api/trace", Guard([this](const httplib::Request& req, httplib::Response& res) {
           wb_.SetTraceEnabled(BoolField(Body(req), "enabled"));
           SendJson(res, {{"ok", true}});
         }));
  s.Post("/api/record", Guard([this](const httplib::Request& req, httplib::Response& res) {
           wb_.SetRecording(BoolField(Body(req), "on"));
           SendJson(res, {{"ok", true}});
         }));
  s.Get("/api/recording", Guard([this](const httplib::Request&, httplib::Response& res) {
          res.set_header("Cache-Control", "no-store");
          res.set_content(wb_.RecordingText(), "text/plain; charset=utf-8");
        }));
  s.Get("/api/expectations",
        Guard([this](const httplib::Request&, httplib::Response& res) { SendJson(res, wb_.Expectations()); }));
  s.Post("/api/play", Guard([this](const httplib::Request& req, httplib::Response& res) {
           wb_.SetPlaying(BoolField(Body(req), "playing"));
           SendJson(res, {{"ok", true}});
         }));
  s.Post("/api/speed", Guard([this](const httplib::Request& req, httplib::Response& res) {
           wb_.SetSpeed(NumberField(Body(req), "speed"));
           SendJson(res, {{"ok", true}});
         }));
  // A seek runs in the background (the state shows its progress): 202.
  s.Post("/api/seek", Guard([this](const httplib::Request& req, httplib::Response& res) {
           double time = NumberField(Body(req), "time");
           wb_.Seek(time);
           SendJson(res, {{"seeking", time}}, 202);
         }));
  s.Post("/api/scenario", Guard([this](const httplib::Request& req, httplib::Response& res) {
           json b = Body(req);
           if (b.contains("builtin")) {
             if (!BoolField(b, "builtin")) throw RequestError(400, "'builtin' may only be true");
             wb_.LoadBuiltinScenario();
           } else {
             std::string name = b.contains("name") ? StringField(b, "name") : "uploaded.scn";
             wb_.LoadScenario(name, StringField(b, "text"));
           }
           SendJson(res, {{"ok", true}});
         }));
  s.Post(R"(/api/gauges/([^/]+)/restart)", Guard([this](const httplib::Request& req, httplib::Response& res) {
           wb_.Restart(req.matches[1]);
           SendJson(res, {{"ok", true}});
         }));
  s.Post("/api/reload", Guard([this](const httplib::Request&, httplib::Response& res) {
           SendJson(res, {{"reloaded", wb_.CheckReloads()}});
         }));

  // The views beside the live panel (views.cpp): the layout and each
  // instrument's calibration. They read; nothing here changes the panel.
  s.Get("/api/layout", Guard([this](const httplib::Request&, httplib::Response& res) {
          try {
            SendJson(res, wb_.LayoutInfo());
          } catch (const host::LayoutError& e) {
            throw RequestError(500, e.what());
          }
        }));
  s.Get("/api/layout/background.png", Guard([this](const httplib::Request&, httplib::Response& res) {
          std::string png = wb_.LayoutBackgroundPng();
          if (png.empty()) throw RequestError(404, "the layout has no background");
          res.set_header("Cache-Control", "no-store");
          res.set_content(std::move(png), "image/png");
        }));
  s.Get(R"(/api/gauges/([^/]+)/calibration)", Guard([this](const httplib::Request& req, httplib::Response& res) {
          SendJson(res, wb_.Calibration(req.matches[1])->table);
        }));
  s.Get(R"(/api/gauges/([^/]+)/calibration\.png)", Guard([this](const httplib::Request& req, httplib::Response& res) {
          const auto view = wb_.Calibration(req.matches[1]);
          res.set_header("Cache-Control", "no-store");
          res.set_content(view->png, "image/png");
        }));

  // Everything else (unknown paths, wrong methods) gets a JSON error, and
  // nothing a handler throws reaches the server loop. Every error answer
  // closes its connection.
  s.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Connection", "close");  // and the loop closes it
    if (!res.body.empty()) return;
    std::string message = res.status == 404 ? "no such path: " + req.method + " " + req.path
                                            : "request refused (" + std::to_string(res.status) + ")";
    res.set_content(json{{"error", message}}.dump(), "application/json");
  });
  s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
    std::string message = "internal error";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
    }
    SendError(res, 500, message);
  });
}

}  // namespace workbench
