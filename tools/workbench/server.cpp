#include "server.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <stdexcept>

#include <httplib.h>

using nlohmann::json;

namespace workbench {

const char* const kUsage = R"(Usage: gauge-workbench [options]

Runs the six instruments in the emulated panel host and serves a page that
shows them live: fly the built-in flight or a scenario of your own, set the
simulation values by hand, click the instruments, tune the radios through
the named variables, switch failures and night lighting, and watch the key
events, the faults and the host's trace. A module whose file is rebuilt is
reloaded while the simulation goes on.

It answers only requests addressed to it (Host) from its own page (Origin,
Sec-Fetch-Site; changes as JSON only), lets the page's scenarios load
modules only from the module folder, and refuses scenarios beyond its limits: at most 1000 cycles in one
'cycle' command and 10000 in all, whole rates of 1 to 100 cycles a second,
36000 seconds of simulated time, 50000 commands, 1 MB of text.

Options:
  --port N          port to listen on (default 8080; 0 takes a free one)
  --host ADDR       address to listen on (default 127.0.0.1). Anything but
                    a loopback address lets other machines drive the panel.
  --modules DIR     folder of the module files NAME.so (default: the
                    build's modules folder); the only folder scenarios may
                    load modules from
  --scenario FILE   fly this scenario instead of the built-in flight (its
                    'load' lines may name any file)
  --layout FILE     show the panel as this layout file lays it out (see
                    host/layout.h): the instruments it names, from the
                    module folder, each at its place and width over its
                    background
  --rate HZ         simulation rate: panel cycles per second (default 60,
                    from 1 to 240)
  --isolate         run each module in a process of its own (the default):
                    a module that crashes, exits, throws or hangs stops
                    only its instrument, which shows the fault and can be
                    restarted (or is, when its file is rebuilt)
  --in-process      load the modules into the workbench's own process
  --gau             fly the shipped NAME.gau files (module folder: the
                    Windows build's), each in the Windows module host under
                    Wine (starting takes seconds per module)
  --answer-seconds S  a module process that has not answered a call after
                    S seconds hangs (default 20)
  -h, --help        this text
)";

bool IsLoopback(const std::string& address) {
  if (address == "localhost" || address == "::1") return true;
  in_addr a{};
  if (inet_pton(AF_INET, address.c_str(), &a) == 1) return (ntohl(a.s_addr) >> 24) == 127;
  return false;
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine c;
  auto value = [&](size_t& i) -> const std::string& {
    if (i + 1 >= args.size()) throw std::invalid_argument(args[i] + " needs a value");
    return args[++i];
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      c.help = true;
    } else if (a == "--port") {
      const std::string& v = value(i);
      size_t used = 0;
      int port = -1;
      try {
        port = std::stoi(v, &used);
      } catch (const std::exception&) {
      }
      if (used != v.size() || port < 0 || port > 65535)
        throw std::invalid_argument("--port expects a number from 0 to 65535, not '" + v + "'");
      c.port = port;
    } else if (a == "--host") {
      c.host = value(i);
      if (c.host.empty()) throw std::invalid_argument("--host needs an address");
    } else if (a == "--modules") {
      c.module_dir = value(i);
    } else if (a == "--scenario") {
      c.scenario_file = value(i);
    } else if (a == "--layout") {
      c.layout_file = value(i);
    } else if (a == "--rate") {
      const std::string& v = value(i);
      const auto rate = host::ParseNumber(v);
      if (!rate || !(*rate >= kMinTickRate && *rate <= kMaxTickRate))
        throw std::invalid_argument("--rate expects a number of cycles per second from 1 to 240, not '" + v + "'");
      c.rate = *rate;
    } else if (a == "--isolate") {
      c.isolate = true;
    } else if (a == "--in-process") {
      c.isolate = false;
    } else if (a == "--gau") {
      c.gau = true;
    } else if (a == "--answer-seconds") {
      const std::string& v = value(i);
      size_t used = 0;
      double s = 0;
      try {
        s = std::stod(v, &used);
      } catch (const std::exception&) {
      }
      if (used != v.size() || !(s > 0 && s <= 86400))
        throw std::invalid_argument("--answer-seconds expects a number of seconds above 0, not '" + v + "'");
      c.answer_seconds = s;
    } else {
      throw std::invalid_argument("unknown argument '" + a + "'");
    }
  }
  if (c.gau && !c.isolate) throw std::invalid_argument("--gau runs the modules under Wine: not with --in-process");
  return c;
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

// A connection's socket, with the server's deadlines: reading a request
// (headers and body) must end by its deadline, and each write by the write
// timeout. Waits wake every 100 ms to notice the server stopping. Reads go
// through a buffer (httplib reads headers a byte at a time), which also
// keeps the bytes of a request sent before the previous one was answered.
class BoundedStream : public httplib::Stream {
 public:
  using clock = std::chrono::steady_clock;
  BoundedStream(socket_t sock, const std::atomic<socket_t>& listening, const ServerLimits& limits)
      : sock_(sock), listening_(listening), limits_(limits) {}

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
  void StartRequest(clock::time_point first_byte) { read_deadline_ = first_byte + limits_.request_deadline; }

  bool Buffered() const { return begin_ < end_; }
  bool is_readable() const override { return Buffered() || Wait(POLLIN, read_deadline_); }
  bool is_writable() const override { return Wait(POLLOUT, clock::now() + limits_.write_timeout); }
  ssize_t read(char* ptr, size_t size) override {
    if (!Buffered()) {
      if (!is_readable()) return -1;
      ssize_t n;
      do n = recv(sock_, buffer_, sizeof buffer_, 0);
      while (n < 0 && errno == EINTR);
      if (n <= 0) return n;
      begin_ = 0;
      end_ = static_cast<size_t>(n);
    }
    const size_t taken = std::min(size, end_ - begin_);
    std::memcpy(ptr, buffer_ + begin_, taken);
    begin_ += taken;
    return static_cast<ssize_t>(taken);
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do n = send(sock_, ptr, size, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n;
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { Address(true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { Address(false, ip, port); }
  socket_t socket() const override { return sock_; }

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
  clock::time_point read_deadline_ = clock::now();
  char buffer_[4096];
  size_t begin_ = 0, end_ = 0;
};

// httplib's server with the connection loop replaced by one that bounds
// the time of every request and of the idle time between them.
class BoundedHttpServer : public httplib::Server {
 public:
  explicit BoundedHttpServer(const ServerLimits& limits) : limits_(limits) {}

  // httplib listens with a backlog of 5: a burst of connections (a page
  // opening its few, beside clients that misbehave) would wait for SYN
  // retransmissions. Listening again on Linux only raises the backlog.
  void RaiseBacklog() {
    socket_t sock = svr_sock_;
    if (sock != INVALID_SOCKET) ::listen(sock, 128);
  }

 private:
  bool process_and_close_socket(socket_t sock) override {
    BoundedStream stream(sock, svr_sock_, limits_);
    bool ok = true;
    for (int left = limits_.requests_per_connection; left > 0; --left) {
      // Idle until the next request's first byte (or the peer's close).
      if (!stream.Buffered() && !stream.Wait(POLLIN, BoundedStream::clock::now() + limits_.idle_timeout)) break;
      stream.StartRequest(BoundedStream::clock::now());
      bool closed = false;
      ok = process_request(stream, left == 1, closed, nullptr);
      if (!ok || closed) break;
    }
    shutdown(sock, SHUT_RDWR);
    close(sock);
    return ok;
  }

  ServerLimits limits_;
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

}  // namespace

Server::Server(Workbench& workbench, ServerLimits limits)
    : wb_(workbench), limits_(limits), http_(std::make_unique<BoundedHttpServer>(limits_)) {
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
  http_->set_default_headers({
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'self'; worker-src 'self'; connect-src 'self'; img-src 'self' blob: data:; "
       "style-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'"},
      {"X-Content-Type-Options", "nosniff"},
      {"Cross-Origin-Resource-Policy", "same-origin"},
      {"Cross-Origin-Opener-Policy", "same-origin"},
      {"X-Frame-Options", "DENY"},
      {"Referrer-Policy", "no-referrer"},
  });
  pool_ = std::make_unique<Pool>(std::clamp(std::thread::hardware_concurrency(), 1u, 6u));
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

// Why a request is refused ("" when it is not), and with which status.
std::string Server::Refusal(const httplib::Request& req, int* status) const {
  const std::string host = Lower(req.get_header_value("Host"));
  if (!hosts_.count(host)) {
    *status = 421;
    return "this server answers only requests addressed to " + HostPort(host_, port_) + " (or localhost), not to '" +
           host.substr(0, 100) + "'";
  }
  // Browsers say where a request comes from; only the page itself (or the
  // user, typing the address) may use the workbench. A link from another
  // page may still open it.
  const std::string site = req.get_header_value("Sec-Fetch-Site");
  const bool navigation = req.method == "GET" && req.get_header_value("Sec-Fetch-Mode") == "navigate" &&
                          (req.path == "/" || req.path == "/index.html");
  if (!site.empty() && site != "same-origin" && site != "none" && !navigation) {
    *status = 403;
    return "requests from other sites are refused (Sec-Fetch-Site: " + site.substr(0, 40) + ")";
  }
  if (req.method != "GET" && req.method != "HEAD") {
    if (req.has_header("Origin")) {
      const std::string origin = Lower(req.get_header_value("Origin"));
      if (origin.rfind("http://", 0) != 0 || !hosts_.count(origin.substr(7))) {
        *status = 403;
        return "changes are accepted only from the workbench's own page, not from origin '" + origin.substr(0, 100) +
               "'";
      }
    }
    std::string type = Lower(req.get_header_value("Content-Type"));
    type = type.substr(0, type.find(';'));
    while (!type.empty() && type.back() == ' ') type.pop_back();
    if (type != "application/json") {
      *status = 415;
      return "changes must be sent as application/json";
    }
  }
  return "";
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

  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    int status = 0;
    std::string why = Refusal(req, &status);
    if (why.empty()) return httplib::Server::HandlerResponse::Unhandled;
    SendError(res, status, why);
    return httplib::Server::HandlerResponse::Handled;
  });

  auto file = [](const char* name, const char* type) {
    return [name, type](const httplib::Request&, httplib::Response& res) {
      res.set_header("Cache-Control", "no-store");
      res.set_content(std::string(EmbeddedFile(name)), type);
    };
  };
  s.Get("/", file("index.html", "text/html; charset=utf-8"));
  s.Get("/index.html", file("index.html", "text/html; charset=utf-8"));
  s.Get("/app.js", file("app.js", "text/javascript; charset=utf-8"));
  s.Get("/worker.js", file("worker.js", "text/javascript; charset=utf-8"));
  s.Get("/panel.js", file("panel.js", "text/javascript; charset=utf-8"));
  s.Get("/style.css", file("style.css", "text/css; charset=utf-8"));
  for (const char* script : {"/expect.js", "/keys.js", "/trace.js", "/plots.js", "/record.js"})
    s.Get(script, file(script + 1, "text/javascript; charset=utf-8"));
  s.Get("/favicon.svg", file("favicon.svg", "image/svg+xml"));
  s.Get("/favicon.ico", file("favicon.svg", "image/svg+xml"));

  s.Get("/api/info", Guard([this](const httplib::Request&, httplib::Response& res) { SendJson(res, wb_.Info()); }));
  s.Get("/api/state", Guard([this](const httplib::Request&, httplib::Response& res) { SendJson(res, wb_.State()); }));
  s.Get("/api/trace", Guard([this](const httplib::Request& req, httplib::Response& res) {
          double since = NumberParam(req, "since", 0.0);
          double max = NumberParam(req, "max", 500.0);
          if (since < 0 || max < 1 || max > 5000) throw RequestError(400, "'since' must be >= 0 and 'max' 1 to 5000");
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
            head["trace"] = wb_.TraceSince(static_cast<uint64_t>(since), 400);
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

  // Everything else (unknown paths, wrong methods, bodies too large) gets
  // a JSON error, and nothing a handler throws reaches the server loop.
  s.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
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
