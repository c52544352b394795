/*
 * Reads HTTP/1.0 and 1.1 requests from a transport into one buffer and parses them strictly,
 * turning anything malformed or ambiguous into a Refusal with a status and a message.
 * RequestReader keeps the buffer and a read position pos_ across the requests of a connection:
 * ReadHead finds the end of the head and has Parse check the request line, headers and framing,
 * then ReadBody consumes the body by Content-Length or chunks. ReadBody has to run before the next
 * ReadHead, which otherwise starts on the body's bytes. Each step ends at a deadline (408), when
 * the connection closes (Closed), or at a size limit (413, 414, 431).
 */
#include "http_request.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace workbench::http {

namespace {

// Header names must be made only of these characters; a blank or a control byte anywhere in a name
// fails.
bool IsTokenChar(unsigned char c) { return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr; }

// A header value may hold visible characters, blanks and bytes above 127,
// never a control character.
bool IsValueChar(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7F); }

// Casting to unsigned char keeps tolower defined for bytes above 127.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Strips only spaces and tabs, the blanks HTTP allows around a header value.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Fills the refusal and returns Refused, so a caller refuses in a single return statement.
RequestReader::Result Refuse(Refusal& why, int status, std::string message) {
  why.status = status;
  why.message = std::move(message);
  return RequestReader::Result::Refused;
}

// Headers the server reads its decisions from: a second one is refused, so
// that no two readers can take different ones.
constexpr std::string_view kSingle[] = {"host",           "content-length",    "transfer-encoding", "origin",
                                        "sec-fetch-site", "sec-fetch-mode",    "content-type",      "cookie",
                                        "expect",         "x-workbench-secret"};

}  // namespace

// Names are stored lowercased, so callers pass lowercase names; a missing header and an empty one
// both give an empty view, and Has tells them apart.
std::string_view Request::Header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (n == name) return v;
  return {};
}

bool Request::Has(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return h.first == name; });
}

// "/api/x?y=1" gives "/api/x"; a target without '?' comes back whole.
std::string_view Request::Path() const {
  std::string_view t = target;
  return t.substr(0, t.find('?'));
}

// Returns at once when Buffered reports bytes left, such as a second request sent on the same
// connection; otherwise waits for one read that brings bytes.
bool RequestReader::WaitForRequest(Clock::time_point deadline) {
  return Buffered() || ReadMore(deadline) == Fill::More;
}

RequestReader::Fill RequestReader::ReadMore(Clock::time_point deadline) {
  // Once half or more of the buffer is consumed, the consumed part is dropped, so a kept-alive
  // connection's buffer does not keep growing and each erase moves at most as many bytes as it
  // frees.
  if (pos_ > 0 && pos_ * 2 >= buffer_.size()) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  char chunk[16 << 10];
  const long n = transport_.Read(chunk, sizeof chunk, deadline);
  if (n == 0) return Fill::Closed;
  // A failed read counts as late only when the deadline has passed; any other failure is treated
  // as a closed connection.
  if (n < 0) return Clock::now() >= deadline ? Fill::Late : Fill::Closed;
  buffer_.append(chunk, static_cast<size_t>(n));
  return Fill::More;
}

RequestReader::Result RequestReader::ReadLine(std::string& line, size_t max, Clock::time_point deadline, Refusal& why) {
  size_t scanned = pos_;
  for (;;) {
    const size_t lf = buffer_.find('\n', scanned);
    if (lf != std::string::npos) {
      // Every line must end in CRLF; a line that starts with a bare LF fails the first test.
      if (lf == pos_ || buffer_[lf - 1] != '\r') return Refuse(why, 400, "a line ends in a bare LF, not CRLF");
      // max counts the line's text without its CRLF.
      if (lf - 1 - pos_ > max) return Refuse(why, 400, "a line of the request is too long");
      line.assign(buffer_, pos_, lf - 1 - pos_);
      pos_ = lf + 1;
      return Result::Ok;
    }
    // With no LF yet, more than max + 1 bytes means even a CR right after them leaves the line too
    // long: with max 16, 18 bytes refuse while 17 may still be 16 characters and a CR.
    if (buffer_.size() - pos_ > max + 1) return Refuse(why, 400, "a line of the request is too long");
    scanned = buffer_.size();
    const Fill f = ReadMore(deadline);
    if (f == Fill::Late) return Refuse(why, 408, "the request did not come in time");
    if (f == Fill::Closed) return Result::Closed;
  }
}

RequestReader::Result RequestReader::ReadExactly(size_t n, std::string& out, Clock::time_point deadline, Refusal& why) {
  while (buffer_.size() - pos_ < n) {
    const Fill f = ReadMore(deadline);
    if (f == Fill::Late) return Refuse(why, 408, "the request's body did not come in time");
    if (f == Fill::Closed) return Result::Closed;
  }
  // Appends rather than replaces, which lets ReadBody gather chunk after chunk into one body.
  out.append(buffer_, pos_, n);
  pos_ += n;
  return Result::Ok;
}

RequestReader::Result RequestReader::ReadHead(Request& request, Clock::time_point deadline, Refusal& why) {
  // Starts from an empty request, so nothing from the connection's previous request carries over.
  request = Request{};
  // The whole head first: its end is the first empty line.
  const size_t start = pos_;
  size_t scanned = pos_;
  size_t end = std::string::npos;
  for (;;) {
    const size_t lf = buffer_.find('\n', scanned);
    if (lf != std::string::npos) {
      if (lf == pos_ || buffer_[lf - 1] != '\r') return Refuse(why, 400, "a line ends in a bare LF, not CRLF");
      // The four bytes ending at this LF are CRLF CRLF: the empty line that ends the head.
      if (lf >= pos_ + 3 && buffer_.compare(lf - 3, 4, "\r\n\r\n") == 0) {
        end = lf + 1;
        break;
      }
      // Only the first line can end at pos_ + 1, so a request that opens with an empty line is
      // refused.
      if (lf == pos_ + 1) return Refuse(why, 400, "the request begins with an empty line");
      scanned = lf + 1;
      continue;
    }
    // Stops waiting once the unfinished head already exceeds the limit.
    if (buffer_.size() - start > limits_.max_head)
      return Refuse(why, 431, "the request's headers are longer than " + std::to_string(limits_.max_head) + " bytes");
    scanned = buffer_.size();
    const Fill f = ReadMore(deadline);
    if (f == Fill::Late) return Refuse(why, 408, "the request did not come in time");
    if (f == Fill::Closed) return Result::Closed;
  }
  // A head that arrived whole in one read has not met the test inside the loop yet, so it is
  // checked here.
  if (end - start > limits_.max_head)
    return Refuse(why, 431, "the request's headers are longer than " + std::to_string(limits_.max_head) + " bytes");
  // Leaves off the final CRLF so every line, the last header's included, ends in CRLF; "GET /
  // HTTP/1.1\r\n\r\n" gives "GET / HTTP/1.1\r\n".
  const std::string_view head(buffer_.data() + start, end - start - 2);  // up to the last header's CRLF
  const Result r = Parse(request, head, why);
  // pos_ moves past the head even when Parse refused it.
  pos_ = end;
  return r;
}

RequestReader::Result RequestReader::Parse(Request& request, std::string_view head, Refusal& why) const {
  // The request line: METHOD SP TARGET SP VERSION.
  size_t eol = head.find("\r\n");
  const std::string_view line = head.substr(0, eol);
  head.remove_prefix(eol + 2);
  const size_t sp1 = line.find(' ');
  const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  // Exactly two spaces: "GET  / HTTP/1.1" yields an empty target, refused below, and a fourth word
  // fails the search after the second space.
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
    return Refuse(why, 400, "the request line is not METHOD TARGET VERSION");
  request.method = line.substr(0, sp1);
  request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  request.version = line.substr(sp2 + 1);
  // One to sixteen capital letters; "get" and "M-SEARCH" are both refused.
  if (request.method.empty() || request.method.size() > 16 ||
      !std::all_of(request.method.begin(), request.method.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
    return Refuse(why, 400, "the request's method is not a word in capitals");
  if (request.version != "HTTP/1.1" && request.version != "HTTP/1.0")
    return Refuse(why, 400, "the workbench speaks HTTP/1.1 (and 1.0) only");
  if (request.target.empty() || request.target[0] != '/')
    return Refuse(why, 400, "the request's target must be a path beginning with '/'");
  if (request.target.size() > limits_.max_target)
    return Refuse(why, 414, "the request's target is longer than " + std::to_string(limits_.max_target) + " bytes");
  // Bytes above 127 fail this test whether char is signed (they are negative) or unsigned (above
  // 0x7E).
  if (!std::all_of(request.target.begin(), request.target.end(), [](char c) { return c > 0x20 && c < 0x7F; }))
    return Refuse(why, 400, "the request's target holds a character that must be encoded");

  // The headers: NAME ":" OWS VALUE OWS, one a line.
  while (!head.empty()) {
    eol = head.find("\r\n");
    const std::string_view h = head.substr(0, eol);
    head.remove_prefix(eol + 2);
    // h is never empty here, since the first empty line has already ended the head.
    if (h.front() == ' ' || h.front() == '\t')
      return Refuse(why, 400, "a header line is folded onto the next (obsolete, and read two ways)");
    const size_t colon = h.find(':');
    if (colon == std::string_view::npos) return Refuse(why, 400, "a header line has no colon");
    const std::string_view name = h.substr(0, colon);
    // "Host :" is refused, because the space before the colon is not a token character.
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return IsTokenChar(c); }))
      return Refuse(why, 400, "a header's name is not a token (a blank before the colon?)");
    const std::string_view value = Trim(h.substr(colon + 1));
    // The char reaches IsValueChar converted to unsigned char, so bytes above 127 pass as the
    // comment above the function allows.
    if (!std::all_of(value.begin(), value.end(), [](char c) { return IsValueChar(c); }))
      return Refuse(why, 400, "a header's value holds a control character");
    if (request.headers.size() >= limits_.max_headers)
      return Refuse(why, 431, "the request has more than " + std::to_string(limits_.max_headers) + " headers");
    // Stored lowercased and trimmed, as Header and Has expect.
    request.headers.emplace_back(Lower(name), std::string(value));
  }
  // A second copy of any of these, such as two Content-Length headers, is refused whatever their
  // values.
  for (std::string_view single : kSingle) {
    const auto n =
        std::count_if(request.headers.begin(), request.headers.end(), [&](const auto& h) { return h.first == single; });
    if (n > 1) return Refuse(why, 400, "the request has " + std::to_string(n) + " " + std::string(single) + " headers");
  }
  if (!request.Has("host")) return Refuse(why, 400, "the request has no Host header");

  // Framing: a length, chunks, or nothing; never both, never a guess.
  const bool length = request.Has("content-length");
  const bool chunked = request.Has("transfer-encoding");
  if (length && chunked) return Refuse(why, 400, "the request has both Content-Length and Transfer-Encoding");
  if (chunked) {
    // Compared case-insensitively and alone: "Chunked" passes, "gzip, chunked" is refused.
    if (Lower(request.Header("transfer-encoding")) != "chunked")
      return Refuse(why, 400, "the only transfer coding taken is 'chunked', alone");
    if (request.version != "HTTP/1.1") return Refuse(why, 400, "chunked bodies need HTTP/1.1");
    request.framing = Request::Framing::Chunked;
  } else if (length) {
    const std::string_view v = request.Header("content-length");
    // Eighteen digits at most keep stoull below 10^18, well inside its range.
    if (v.empty() || v.size() > 18 || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return Refuse(why, 400, "the request's Content-Length is not a number");
    request.content_length = std::stoull(std::string(v));
    if (request.content_length > limits_.max_body)
      return Refuse(why, 413, "the request's body is larger than " + std::to_string(limits_.max_body) + " bytes");
    // "Content-Length: 0" counts as no body, so a GET carrying it is still accepted below and
    // ReadBody reads nothing.
    request.framing = request.content_length ? Request::Framing::Length : Request::Framing::None;
  }
  if ((request.method == "GET" || request.method == "HEAD") && request.framing != Request::Framing::None)
    return Refuse(why, 400, "a " + request.method + " request carries no body");

  if (request.Has("expect")) {
    if (Lower(request.Header("expect")) != "100-continue")
      return Refuse(why, 417, "the only expectation taken is '100-continue'");
    // Taken on HTTP/1.0 too, but only a 1.1 client is marked as waiting for a 100 Continue.
    request.expect_continue = request.version == "HTTP/1.1";
  }
  // Kept alive by default only on 1.1; any "close" token in Connection turns it off: "Keep-Alive,
  // Close" is lowered and split into "keep-alive" and "close", giving false.
  request.keep_alive = request.version == "HTTP/1.1";
  std::string connection = Lower(request.Header("connection"));
  // Runs while at <= size, so an empty or missing header is read once as an empty token.
  for (size_t at = 0; at <= connection.size();) {
    size_t comma = connection.find(',', at);
    if (comma == std::string::npos) comma = connection.size();
    if (Trim(std::string_view(connection).substr(at, comma - at)) == "close") request.keep_alive = false;
    at = comma + 1;
  }
  return Result::Ok;
}

RequestReader::Result RequestReader::ReadBody(Request& request, Clock::time_point deadline, Refusal& why) {
  // Cleared first because ReadExactly appends.
  request.body.clear();
  if (request.framing == Request::Framing::Length)
    return ReadExactly(request.content_length, request.body, deadline, why);
  if (request.framing != Request::Framing::Chunked) return Result::Ok;
  for (;;) {
    std::string line;
    if (Result r = ReadLine(line, 16, deadline, why); r != Result::Ok) return r;
    // HEX digits alone: no extensions, no blanks, no sign.
    if (line.empty() || line.size() > 8 ||
        !std::all_of(line.begin(), line.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
      return Refuse(why, 400, "a chunk's size is not a hexadecimal number");
    // Eight hex digits at most, so the size fits even a 32-bit unsigned long.
    const size_t size = std::stoul(line, nullptr, 16);
    if (size == 0) break;
    // Checked before the chunk is read, so an oversized chunk is refused without waiting for its
    // bytes.
    if (request.body.size() + size > limits_.max_body)
      return Refuse(why, 413, "the request's body is larger than " + std::to_string(limits_.max_body) + " bytes");
    if (Result r = ReadExactly(size, request.body, deadline, why); r != Result::Ok) return r;
    std::string end;
    // The chunk's data must be followed by a bare CRLF; with max 0 ReadLine accepts only an empty
    // line.
    if (Result r = ReadLine(end, 0, deadline, why); r != Result::Ok) return r;
    if (!end.empty()) return Refuse(why, 400, "a chunk is longer than its size");
  }
  std::string last;
  // After the zero-size chunk only the closing CRLF may come; a trailer line is refused.
  if (Result r = ReadLine(last, 0, deadline, why); r != Result::Ok) return r;
  if (!last.empty()) return Refuse(why, 400, "the workbench takes no trailers after the last chunk");
  return Result::Ok;
}

}  // namespace workbench::http
