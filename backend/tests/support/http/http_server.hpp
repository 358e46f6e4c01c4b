#pragma once
// A loopback HTTP/1.1 server for client tests, plain or TLS, on its own thread. It records
// every request as received (raw head and exact body bytes) and answers from a script.
#include <boost/asio/ssl/context.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::test {

struct RecordedRequest {
  std::string method;
  std::string target;
  std::string head;  // request line and header fields exactly as received, up to the blank line
  std::string body;  // exact body bytes
  std::vector<std::pair<std::string, std::string>> fields;  // as parsed (values trimmed)
  std::size_t connection = 0;                               // numbered from 0 in accept order

  // The first field of that name (any case), or nothing.
  std::optional<std::string> field(std::string_view name) const;
  // Whether the head carries this exact header line, e.g. "Authorization: Bearer ".
  bool has_line(std::string_view line) const;
};

struct Reply {
  unsigned status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> fields;  // extra fields, e.g. Location
  bool hold = false;  // answered only once release() is called (or the server's hold bound passes)
};

inline Reply reply(unsigned status, std::string body = {}) {
  Reply out;
  out.status = status;
  out.body = std::move(body);
  return out;
}

class HttpServer {
 public:
  using Script = std::function<Reply(const RecordedRequest&)>;

  // Plain HTTP on 127.0.0.1 with an ephemeral port; TLS when a context is given.
  explicit HttpServer(Script script = {}, std::shared_ptr<boost::asio::ssl::context> tls = nullptr);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Every request gets this reply.
  void answer(Reply reply);
  void set_script(Script script);

  unsigned short port() const { return port_; }
  // "http://127.0.0.1:<port>" (or https), with another host name if asked.
  std::string url(std::string_view host = "127.0.0.1") const;

  std::vector<RecordedRequest> requests() const;
  std::size_t connections() const;

  // Called on the server's thread each time a request has been recorded.
  void on_request(std::function<void(const RecordedRequest&)> observer);
  // Lets held replies go, now and from now on.
  void release();
  // Held replies go anyway after this long, so a faulty client cannot hang a test.
  static constexpr std::chrono::seconds kHoldBound{20};

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  unsigned short port_ = 0;
  bool tls_ = false;
};

// A loopback port that nothing listens on (it was free a moment ago), for refused connections.
unsigned short unused_port();

}  // namespace velmora::test
