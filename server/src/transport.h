// The HTTP transport: Boost.Beast on Boost.Asio, event-driven, so a
// connection that sends slowly or sits idle holds a timer and a buffer, not
// a thread. Every limit is enforced here, before a route sees the request:
// time to send the headers, idle time between requests, header size and
// count, the body's size after decoding, a total connection cap and one per
// client address. The routes run on the transport's threads and may block
// (a database call, a password hash) without stopping other connections'
// reading and writing.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http.h"
#include "log.h"

namespace velmora {

struct TransportLimits {
  size_t max_body = 64 * 1024;  // after decoding chunked transfer
  size_t max_header_bytes = 16 * 1024;
  size_t max_header_count = 64;
  int header_seconds = 10;  // from a connection's first byte to its headers' end
  int body_seconds = 20;    // to send the body once the headers are in
  int idle_seconds = 15;    // a kept connection's wait for its next request
  int max_connections = 20000;
  // Per client address: generous, as a school or a carrier may put
  // thousands of students behind one address.
  int max_per_address = 2000;
  int backlog = 4096;
  int threads = 16;
  // How long a reply marked come_back_later waits before it goes out, on a
  // timer rather than a thread. A client that retries the moment it hears
  // "busy" (as a flood does) is then answered a few times a second instead
  // of as fast as the service can refuse, so refusing it cannot crowd out
  // everyone else. 0: sent at once.
  int busy_hold_ms = 500;
  // Peers whose X-Real-IP header names the client (a reverse proxy on this
  // machine or network); their own connections are not capped per address.
  std::vector<std::string> trusted_proxies;
};

class HttpServer {
 public:
  using Handler = std::function<void(HttpRequest&, HttpResponse&)>;
  // Called for a request the transport refuses itself (400, 413, 415, 431):
  // fills the reply; the request has what could be read (method, path...).
  using Refusal = std::function<void(const HttpRequest&, int status, HttpResponse&)>;

  HttpServer(TransportLimits limits, Handler handler, Refusal refusal, Log& log);
  ~HttpServer();
  // Binds and listens; port 0 picks a free one. The port, or -1.
  int bind(const std::string& host, int port);
  void run();   // serves on the transport's threads until stop()
  void stop();  // stops accepting and ends every connection; run() returns
  // The connection cap in force: the one asked for, or lower to fit the
  // process's descriptor limit (raised to its hard limit at start).
  int max_connections() const;
  long descriptor_limit() const { return descriptors_; }  // -1: none

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  long descriptors_ = -1;
};

}  // namespace velmora
