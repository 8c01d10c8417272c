#include "transport.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace velmora {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Connections open, in all and per client address.
class Gate {
 public:
  explicit Gate(const TransportLimits& limits) : limits_(limits) {}
  bool enter(const std::string& addr, bool proxy) {
    std::lock_guard lock(mu_);
    if (total_ >= limits_.max_connections) return false;
    if (!proxy) {
      int& n = per_address_[addr];
      if (n >= limits_.max_per_address) return false;
      ++n;
    }
    ++total_;
    return true;
  }
  void leave(const std::string& addr, bool proxy) {
    std::lock_guard lock(mu_);
    --total_;
    if (proxy) return;
    auto it = per_address_.find(addr);
    if (it != per_address_.end() && --it->second <= 0) per_address_.erase(it);
  }

 private:
  const TransportLimits& limits_;
  std::mutex mu_;
  int total_ = 0;
  std::unordered_map<std::string, int> per_address_;
};

struct Shared {
  TransportLimits limits;
  HttpServer::Handler handler;
  HttpServer::Refusal refusal;
  Log& log;
  Gate gate;
  Shared(TransportLimits l, HttpServer::Handler h, HttpServer::Refusal r, Log& lg)
      : limits(std::move(l)), handler(std::move(h)), refusal(std::move(r)), log(lg), gate(limits) {}
  bool trusted(const std::string& addr) const {
    return std::find(limits.trusted_proxies.begin(), limits.trusted_proxies.end(), addr) !=
           limits.trusted_proxies.end();
  }
};

std::string str(beast::string_view s) { return std::string(s.data(), s.size()); }

std::string lower(beast::string_view s) {
  std::string out(s.data(), s.size());
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Shared& shared, std::string peer, bool proxy)
      : stream_(std::move(socket)),
        shared_(shared),
        peer_(std::move(peer)),
        proxy_(proxy),
        hold_(stream_.get_executor()),
        buffer_(shared.limits.max_header_bytes + kReadMargin) {}
  ~Session() { shared_.gate.leave(peer_, proxy_); }

  void start() { read_header(shared_.limits.header_seconds); }

 private:
  void read_header(int seconds) {
    request_ = HttpRequest{};
    request_.remote_addr = peer_;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(shared_.limits.max_header_bytes));
    parser_->body_limit(shared_.limits.max_body);
    stream_.expires_after(std::chrono::seconds(seconds));
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->on_header(ec); });
  }

  // A request whose framing cannot be trusted: answered, never read further.
  static bool framing_error(beast::error_code ec) {
    return ec == http::error::bad_content_length || ec == http::error::bad_transfer_encoding ||
           ec == http::error::bad_chunk || ec == http::error::bad_chunk_extension;
  }

  // RFC 9112 section 6: a request body is framed by a final chunked coding
  // or by Content-Length. Any other coding (which would be read as no body
  // or by the length) and both headers together are refused, so nothing sent
  // after them can pass for a request of its own. The status, or 0 when the
  // framing is sound.
  int framing_refusal() const {
    std::vector<std::string> codings;
    bool length = false;
    for (const auto& [name, value] : request_.headers) {
      if (name == "content-length") length = true;
      if (name != "transfer-encoding") continue;
      for (size_t at = 0; at <= value.size();) {
        size_t comma = std::min(value.find(',', at), value.size());
        std::string token = value.substr(at, comma - at);
        token.erase(0, token.find_first_not_of(" \t"));
        token.erase(token.find_last_not_of(" \t") + 1);
        if (!token.empty()) codings.push_back(lower(token));
        at = comma + 1;
      }
    }
    if (codings.empty()) return 0;
    if (length || codings.back() != "chunked" || parser_->get().version() < 11) return 400;
    if (codings.size() > 1) {
      for (size_t i = 0; i + 1 < codings.size(); ++i)
        if (codings[i] == "chunked") return 400;  // chunked applied twice
      return 501;                                 // a coding this service never decodes
    }
    return 0;
  }

  // Trailer fields join the header's: together they keep to its limits.
  bool within_header_limits() const {
    size_t count = 0, bytes = 0;
    for (const auto& field : parser_->get()) {
      ++count;
      bytes += field.name_string().size() + field.value().size() + 4;
    }
    return count <= shared_.limits.max_header_count && bytes <= shared_.limits.max_header_bytes;
  }

  void on_header(beast::error_code ec) {
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) return refuse(431);
    if (framing_error(ec)) return refuse(400);
    auto& msg = parser_->get();
    std::string_view target(msg.target().data(), msg.target().size());
    size_t q = target.find('?');
    if (ec == http::error::body_limit) {  // a Content-Length past the limit
      request_.method = str(msg.method_string());
      percent_decode(target.substr(0, q), request_.path);
      return refuse(413);
    }
    if (ec) return close();  // the peer left, timed out, or sent no HTTP
    request_.method = str(msg.method_string());
    size_t count = 0;
    for (const auto& field : msg) {
      ++count;
      request_.headers.emplace_back(lower(field.name_string()), str(field.value()));
    }
    if (q != std::string_view::npos) request_.query = std::string(target.substr(q + 1));
    if (count > shared_.limits.max_header_count) return refuse(431);
    if (int status = framing_refusal()) return refuse(status);
    if (target.empty() || target[0] != '/' || !percent_decode(target.substr(0, q), request_.path) ||
        !request_.has_header("host"))
      return refuse(400);
    if (proxy_) {
      std::string real = request_.header("x-real-ip");
      if (!real.empty()) request_.remote_addr = real;
    }
    // Bodies are read as sent: a compressed one would grow past the limit
    // only once decoded, so none is taken.
    std::string encoding = lower(request_.header("content-encoding"));
    if (!encoding.empty() && encoding != "identity") return refuse(415);
    if (parser_->is_done()) return handle();
    stream_.expires_after(std::chrono::seconds(shared_.limits.body_seconds));
    if (lower(request_.header("expect")) == "100-continue") {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(stream_, asio::buffer(kContinue),
                        [self = shared_from_this()](beast::error_code e, size_t) {
                          if (e) return self->close();
                          self->read_body();
                        });
      return;
    }
    read_body();
  }

  void read_body() {
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       if (ec == http::error::body_limit) return self->refuse(413);
                       if (ec == http::error::buffer_overflow) return self->refuse(431);
                       if (framing_error(ec)) return self->refuse(400);
                       if (ec) return self->close();
                       if (!self->within_header_limits()) return self->refuse(431);
                       self->handle();
                     });
  }

  void handle() {
    request_.body = std::move(parser_->get().body());
    keep_alive_ = parser_->get().keep_alive();
    HttpResponse response;
    try {
      shared_.handler(request_, response);
    } catch (const std::exception& e) {
      shared_.log.error("exception", request_.path.substr(0, 200) + ": " + e.what());
      response = HttpResponse{};
      shared_.refusal(request_, 500, response);
    }
    if (response.come_back_later && shared_.limits.busy_hold_ms > 0)
      return hold(std::move(response));
    send(std::move(response));
  }

  // Nothing is read or written meanwhile: the connection costs its session
  // and a timer, and a client that leaves is found out when the reply fails.
  void hold(HttpResponse response) {
    auto held = std::make_shared<HttpResponse>(std::move(response));
    hold_.expires_after(std::chrono::milliseconds(shared_.limits.busy_hold_ms));
    hold_.async_wait([self = shared_from_this(), held](beast::error_code ec) {
      if (ec) return self->close();
      self->send(std::move(*held));
    });
  }

  // Refused before a route saw it: the rest of the request is not read, so
  // the connection ends after the reply.
  void refuse(int status) {
    keep_alive_ = false;
    refused_ = true;
    HttpResponse response;
    shared_.refusal(request_, status, response);
    send(std::move(response));
  }

  void send(HttpResponse response) {
    bool head = request_.method == "HEAD";
    auto status = static_cast<http::status>(response.status);
    // A reply from memory is small; the time allowed still grows with its size.
    auto seconds = 30 + static_cast<int>(response.length() / 32768u);
    stream_.expires_after(std::chrono::seconds(seconds));
    if (!response.file.empty() && !head) return send_file(response, status);
    auto res = std::make_shared<http::response<http::string_body>>(status, 11);
    fill(*res, response);
    if (head) {
      res->content_length(response.length());
    } else {
      res->body() = std::move(response.body);
      res->prepare_payload();
    }
    http::async_write(
        stream_, *res,
        [self = shared_from_this(), res](beast::error_code ec, size_t) { self->after_write(ec); });
  }

  // A file goes out a piece at a time from disk: a connection holds one
  // piece in memory however large the file and however slowly the client
  // reads, and a client that takes no piece for a while is dropped.
  static constexpr size_t kPiece = size_t{32} * 1024;
  static constexpr int kPieceSeconds = 20;

  struct Outgoing {
    http::response<http::empty_body> head;
    http::response_serializer<http::empty_body> serializer{head};
    int fd = -1;
    uint64_t offset = 0, left = 0;
    std::unique_ptr<char[]> piece;
    ~Outgoing() {
      if (fd >= 0) ::close(fd);
    }
  };

  void send_file(const HttpResponse& response, http::status status) {
    int fd = ::open(response.file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors is the service's trouble, not a missing file.
      bool busy = errno == EMFILE || errno == ENFILE;
      HttpResponse instead;
      shared_.refusal(request_, busy ? 503 : 404, instead);
      if (busy) instead.set_header("Retry-After", "1");
      return send(std::move(instead));
    }
    auto out = std::make_shared<Outgoing>();
    out->fd = fd;
    out->offset = response.file_offset;
    out->left = response.file_length;
    out->head.result(status);
    out->head.version(11);
    fill(out->head, response);
    out->head.content_length(response.file_length);
    stream_.expires_after(std::chrono::seconds(kPieceSeconds));
    http::async_write_header(stream_, out->serializer,
                             [self = shared_from_this(), out](beast::error_code ec, size_t) {
                               if (ec) return self->after_write(ec);
                               self->send_piece(out);
                             });
  }

  void send_piece(const std::shared_ptr<Outgoing>& out) {
    if (out->left == 0) return after_write({});
    if (!out->piece) out->piece = std::make_unique<char[]>(kPiece);
    size_t want = static_cast<size_t>(std::min<uint64_t>(out->left, kPiece));
    ssize_t n = ::pread(out->fd, out->piece.get(), want, static_cast<off_t>(out->offset));
    // The file shrank or failed under us: the length is promised, so the
    // connection can only end.
    if (n <= 0) return close();
    out->offset += static_cast<uint64_t>(n);
    out->left -= static_cast<uint64_t>(n);
    stream_.expires_after(std::chrono::seconds(kPieceSeconds));
    asio::async_write(stream_, asio::buffer(out->piece.get(), static_cast<size_t>(n)),
                      [self = shared_from_this(), out](beast::error_code ec, size_t) {
                        if (ec) return self->after_write(ec);
                        self->send_piece(out);
                      });
  }

  template <class Message>
  void fill(Message& res, const HttpResponse& response) {
    for (const auto& [name, value] : response.headers) res.set(name, value);
    res.keep_alive(keep_alive_);
  }

  void after_write(beast::error_code ec) {
    if (!ec && refused_) return drain();
    if (ec || !keep_alive_) return close();
    read_header(shared_.limits.idle_seconds);
  }

  // After a refusal the client may still be sending: closing with its bytes
  // unread would reset the connection and could lose the reply on the way.
  // So the sending side is shut and what comes in is read and dropped for a
  // short while (a bounded amount) before the close.
  void drain() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.expires_after(std::chrono::seconds(2));
    drain_more(0);
  }
  void drain_more(size_t so_far) {
    if (so_far > (4u << 20)) return close();
    stream_.async_read_some(asio::buffer(drain_buf_),
                            [self = shared_from_this(), so_far](beast::error_code ec, size_t n) {
                              if (ec) return self->close();
                              self->drain_more(so_far + n);
                            });
  }

  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
  }

  beast::tcp_stream stream_;
  Shared& shared_;
  std::string peer_;
  bool proxy_;
  asio::steady_timer hold_;
  // What is read but not yet parsed: a header, or a chunked body's trailer
  // (which the parser only takes whole), never more than the header limit
  // and a margin for the body read along with it.
  static constexpr size_t kReadMargin = size_t{16} * 1024;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  HttpRequest request_;
  bool keep_alive_ = false;
  bool refused_ = false;
  std::array<char, size_t{16} * 1024> drain_buf_{};
};

}  // namespace

struct HttpServer::Impl {
  Impl(TransportLimits limits, Handler handler, Refusal refusal, Log& log)
      : shared(std::move(limits), std::move(handler), std::move(refusal), log),
        ioc(std::max(1, shared.limits.threads)),
        acceptor(asio::make_strand(ioc)) {}

  void accept() {
    acceptor.async_accept(asio::make_strand(ioc), [this](beast::error_code ec, tcp::socket s) {
      if (ec == asio::error::operation_aborted) return;
      if (ec) {
        // Out of descriptors or memory: the connection stays in the backlog,
        // so trying again at once would only spin. Wait, longer each time.
        backoff_ms = std::min(backoff_ms == 0 ? 5 : backoff_ms * 2, 1000);
        backoff.expires_after(std::chrono::milliseconds(backoff_ms));
        backoff.async_wait([this](beast::error_code e) {
          if (e != asio::error::operation_aborted) accept();
        });
        return;
      }
      backoff_ms = 0;
      {
        beast::error_code e;
        auto remote = s.remote_endpoint(e);
        if (!e) {
          std::string addr = remote.address().to_string();
          bool proxy = shared.trusted(addr);
          if (shared.gate.enter(addr, proxy)) {
            s.set_option(tcp::no_delay(true), e);
            std::make_shared<Session>(std::move(s), shared, addr, proxy)->start();
          } else {
            s.close(e);  // over a cap: refused at once, the client may try again
          }
        }
      }
      accept();
    });
  }

  Shared shared;
  asio::io_context ioc;
  tcp::acceptor acceptor;
  asio::steady_timer backoff{acceptor.get_executor()};
  int backoff_ms = 0;
};

// Every connection holds a socket and, while it sends a file, that file: the
// descriptor limit is raised as far as it goes, and the connection cap kept
// low enough that both fit with room to spare for the listener, the
// database, the log and the mail relay. The cap, and the limit in `limit`.
static int descriptor_cap(int wanted, int threads, long& limit) {
  rlimit rl{};
  limit = -1;
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return wanted;
  if (rl.rlim_cur < rl.rlim_max) {
    rlimit raised = rl;
    raised.rlim_cur = rl.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) rl = raised;
  }
  if (rl.rlim_cur == RLIM_INFINITY) return wanted;
  limit = static_cast<long>(rl.rlim_cur);
  long room = 64 + 4L * threads;
  long cap = (limit - room) / 2;
  return static_cast<int>(std::clamp<long>(cap, 1, wanted));
}

HttpServer::HttpServer(TransportLimits limits, Handler handler, Refusal refusal, Log& log) {
  long descriptors = -1;
  limits.max_connections =
      descriptor_cap(limits.max_connections, std::max(1, limits.threads), descriptors);
  impl_ = std::make_unique<Impl>(std::move(limits), std::move(handler), std::move(refusal), log);
  descriptors_ = descriptors;
}

int HttpServer::max_connections() const { return impl_->shared.limits.max_connections; }

HttpServer::~HttpServer() { stop(); }

int HttpServer::bind(const std::string& host, int port) {
  beast::error_code ec;
  auto address = asio::ip::make_address(host == "localhost" ? "127.0.0.1" : host, ec);
  if (ec) return -1;
  tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
  auto& a = impl_->acceptor;
  a.open(endpoint.protocol(), ec);
  if (!ec) a.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) a.bind(endpoint, ec);
  if (!ec) a.listen(impl_->shared.limits.backlog, ec);
  if (ec) {
    a.close(ec);
    return -1;
  }
  return a.local_endpoint().port();
}

void HttpServer::run() {
  if (!impl_->acceptor.is_open()) return;
  impl_->accept();
  int n = std::max(1, impl_->shared.limits.threads);
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(n - 1));
  for (int i = 1; i < n; ++i) threads.emplace_back([this] { impl_->ioc.run(); });
  impl_->ioc.run();
  for (auto& t : threads) t.join();
}

void HttpServer::stop() {
  asio::post(impl_->acceptor.get_executor(), [this] {
    beast::error_code ec;
    impl_->acceptor.close(ec);
  });
  impl_->ioc.stop();
}

}  // namespace velmora
