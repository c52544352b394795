// The server's transport: sockets with deadlines, the connection loop that
// reads each request whole before it is served, and the answer to a
// refusal (which closes the connection).
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "serving.h"

namespace workbench {
namespace serving {
namespace {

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

}  // namespace

int BoundedHttpServer::Dispatch(const std::string& request, http::Transport& transport, bool close) {
  DispatchStream stream(request, transport);
  bool closed = false;
  process_request(stream, close, closed, nullptr);
  return stream.status();
}

bool BoundedHttpServer::process_and_close_socket(socket_t sock) {
  {
    SocketTransport transport(sock, svr_sock_, limits_);
    loop_(transport);
  }
  shutdown(sock, SHUT_RDWR);
  close(sock);
  return true;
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

}  // namespace serving

using namespace serving;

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

}  // namespace workbench
