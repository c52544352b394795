// Requests read off a connection, strictly, before the HTTP library sees
// them.
//
// A connection carries requests back to back, and where one ends is decided
// by its headers alone. If two readers could disagree about that (a
// Content-Length beside a Transfer-Encoding, two Content-Lengths, a folded
// header line, a line without a colon, a bad chunk size), a body could be
// read as a request of its own: a page of another site hides a complete
// request in the body of one the server refuses. So the workbench reads
// every request itself, refuses each such framing with 400, and hands its
// HTTP library (cpp-httplib, for routing and answers) only a request it has
// written out again in one plain form, from memory: the library never reads
// the connection. What the server does not need is refused too: header
// lines ending in a bare LF, control characters, trailers, chunk
// extensions, a body on a GET.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace workbench::http {

using Clock = std::chrono::steady_clock;

// Where a connection's bytes come from and go to: a socket with the
// server's deadlines, or memory (the fuzz target).
class Transport {
 public:
  virtual ~Transport() = default;
  // Up to `size` bytes, waiting until `deadline`: how many, 0 when the peer
  // has closed, -1 on an error, at the deadline or when the server stops.
  virtual long Read(char* data, size_t size, Clock::time_point deadline) = 0;
  // All `size` bytes, or false.
  virtual bool Write(const char* data, size_t size) = 0;
  // After the answer that refuses a request: writes nothing more and
  // throws away (never reads as requests) what the peer still sends, for
  // a moment, so that it gets the answer rather than a reset.
  virtual void Linger() {}
  virtual void PeerAddress(std::string& ip, int& port) const {
    ip.clear();
    port = 0;
  }
  virtual void LocalAddress(std::string& ip, int& port) const {
    ip.clear();
    port = 0;
  }
  virtual int Socket() const { return -1; }
};

struct Limits {
  size_t max_head = 16 << 10;  // the request line and headers, bytes
  size_t max_target = 8 << 10;
  size_t max_headers = 100;
  size_t max_body = 1 << 20;
};

struct Request {
  std::string method;  // GET, HEAD or POST
  std::string target;  // origin form: /path?query, printable ASCII
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, values trimmed
  std::string body;                                          // chunks joined
  enum class Framing { None, Length, Chunked } framing = Framing::None;
  size_t content_length = 0;
  bool keep_alive = true;  // HTTP/1.1 without "Connection: close"
  bool expect_continue = false;

  // The first value of a header (name in lower case), "" when absent.
  std::string_view Header(std::string_view name) const;
  bool Has(std::string_view name) const;
  std::string_view Path() const;  // the target up to '?'
};

// A request that is not served: the status and a message for people.
struct Refusal {
  int status = 0;
  std::string message;
};

class RequestReader {
 public:
  RequestReader(Transport& transport, const Limits& limits) : transport_(transport), limits_(limits) {}

  // Bytes of a next request already read.
  bool Buffered() const { return pos_ < buffer_.size(); }
  // Waits for the first byte of the next request: false when the peer
  // closed, an error came or nothing came by `deadline`.
  bool WaitForRequest(Clock::time_point deadline);

  enum class Result { Ok, Closed, Refused };
  // The request line and headers, framing checked. Closed: the connection
  // ended before the head did (no one is left to answer).
  Result ReadHead(Request& request, Clock::time_point deadline, Refusal& why);
  // The body the head announced, chunks joined, into request.body.
  Result ReadBody(Request& request, Clock::time_point deadline, Refusal& why);

 private:
  enum class Fill { More, Closed, Late };
  Fill ReadMore(Clock::time_point deadline);
  // One line ending in CRLF (without it) of at most `max` bytes.
  Result ReadLine(std::string& line, size_t max, Clock::time_point deadline, Refusal& why);
  Result ReadExactly(size_t n, std::string& out, Clock::time_point deadline, Refusal& why);
  Result Parse(Request& request, std::string_view head, Refusal& why) const;

  Transport& transport_;
  const Limits& limits_;
  std::string buffer_;
  size_t pos_ = 0;
};

}  // namespace workbench::http
