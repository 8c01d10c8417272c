#include "service.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <fstream>

#include "crypto.h"
#include "static_files.h"

namespace velmora {
namespace {

thread_local std::chrono::steady_clock::time_point request_start;

// The data folder holds the database, the outbox and the secret: the
// service's user alone may read it, also when an older install made it open.
void keep_private(const std::string& data) {
  namespace fs = std::filesystem;
  fs::create_directories(data);
  fs::permissions(data, fs::perms::owner_all, fs::perm_options::replace);
}

// The secret from the settings, else DATA/secret (made on the first start).
std::string load_secret(const Settings& settings) {
  if (!settings.secret.empty()) return settings.secret;
  std::string file = (std::filesystem::path(settings.data) / "secret").string();
  if (std::ifstream in(file); in) {
    std::string text;
    std::getline(in, text);
    if (text.size() >= 32) return text;
  }
  std::string made = crypto::random_token(32);
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot write " + file);
  std::string line = made + "\n";
  bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  written = ::fsync(fd) == 0 && written;
  ::close(fd);
  if (!written) throw std::runtime_error("cannot write " + file);
  return made;
}

bool loopback_host(const std::string& host) {
  return host == "localhost" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

// Google's answers decide who signs in: they must come over https, except
// from an issuer on this very machine (a developer's or a test's).
void check_issuer(const Settings& settings) {
  if (!settings.google_on()) return;
  const std::string& url = settings.google_issuer;
  if (url.rfind("https://", 0) == 0) return;
  if (url.rfind("http://", 0) == 0) {
    std::string rest = url.substr(7);
    std::string host = rest.substr(0, rest.find('/'));
    if (host.rfind('[', 0) == 0)
      host = host.substr(0, host.find(']') + 1);
    else
      host = host.substr(0, host.find(':'));
    if (loopback_host(host)) return;
  }
  throw std::runtime_error("the Google issuer must be an https address");
}

}  // namespace

Service::Service(Settings settings, Log& log, Clock clock)
    : settings_(std::move(settings)), log_(log), clock_(std::move(clock)) {
  if (!crypto::init()) throw std::runtime_error("libsodium could not start");
  check_issuer(settings_);
  keep_private(settings_.data);
  std::string secret = load_secret(settings_);
  // One connection per worker thread, so no request waits for another's query.
  store_ = open_store(settings_.data, settings_.pg, settings_.threads);
  std::string outbox = (std::filesystem::path(settings_.data) / "outbox").string();
  auto transport =
      settings_.smtp.empty()
          ? make_outbox_mailer(outbox, settings_.mail_from, log_)
          : make_smtp_mailer(
                {settings_.smtp, settings_.smtp_user, settings_.smtp_password, settings_.mail_from},
                log_);
  mailer_ = std::make_unique<MailQueue>(*store_, std::move(transport), log_, clock_);
  google_ = std::make_unique<GoogleSignIn>(settings_, log_);
  accounts_ = std::make_unique<Accounts>(*store_, *mailer_, *google_, log_, clock_, secret);
  reports_ = std::make_unique<Reports>(*store_, clock_);
  reports_->drop_old();
  install_http();
}

Service::~Service() { stop(); }

void Service::install_http() {
  int threads = settings_.threads;
  http_.new_task_queue = [threads] {
    return new httplib::ThreadPool(static_cast<size_t>(threads));
  };
  http_.set_payload_max_length(kMaxBody);
  http_.set_read_timeout(10, 0);
  http_.set_write_timeout(10, 0);
  http_.set_keep_alive_timeout(5);
  http_.set_keep_alive_max_count(1000);
  // Headers and body go out in separate writes: without TCP_NODELAY the
  // body waits for the peer's delayed ACK (~40 ms a reply). Accepted
  // sockets inherit it from the listening one.
  http_.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  });

  std::vector<std::string> origins = settings_.origins;
  http_.set_pre_routing_handler([origins](const httplib::Request& req, httplib::Response& res) {
    request_start = std::chrono::steady_clock::now();
    std::string origin = req.get_header_value("Origin");
    bool allowed =
        !origin.empty() && std::find(origins.begin(), origins.end(), origin) != origins.end();
    if (allowed) {
      res.set_header("Access-Control-Allow-Origin", origin);
      res.set_header("Vary", "Origin");
    }
    if (req.method == "OPTIONS") {
      if (allowed) {
        res.set_header("Access-Control-Allow-Methods", "GET, POST, HEAD, OPTIONS");
        res.set_header("Access-Control-Allow-Headers", "content-type, authorization");
        res.set_header("Access-Control-Max-Age", "600");
      }
      res.status = allowed ? 204 : 403;
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  http_.set_exception_handler(
      [this](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "unknown";
        try {
          if (ep) std::rethrow_exception(ep);
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
        }
        log_.error("exception", req.path + ": " + what);
        Router::reply(res, 500, {{"error", "server"}});
      });
  // Errors that httplib answers itself (413, 404 without a route, 400 for a
  // broken request) get the same JSON shape as ours.
  http_.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        const char* code = res.status == 413   ? "too_large"
                           : res.status == 404 ? "not_found"
                                               : "bad_request";
        Router::reply(res, res.status, {{"error", code}});
        return httplib::Server::HandlerResponse::Handled;
      }));
  // One line per request: the path only, never its query (Google's way back
  // carries a code and a state there) and never a header or a body.
  http_.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - request_start);
    log_.write({{"event", "request"},
                {"method", req.method},
                {"path", req.path.size() > 200 ? req.path.substr(0, 200) : req.path},
                {"status", res.status},
                {"ip", req.remote_addr},
                {"ms", static_cast<double>(us.count()) / 1000.0},
                {"bytes", res.body.size()}});
  });

  router_ = std::make_unique<Router>(http_, *accounts_, log_, clock_);
  add_account_routes(*router_, *accounts_);
  add_report_routes(*router_, *reports_);
  // The browser's way back from Google: a page, not JSON, and its query is secret.
  http_.Get("/api/v1/auth/google/back", [this](const httplib::Request& req,
                                               httplib::Response& res) {
    std::string page = accounts_->google_back(
        req.get_param_value("state"), req.get_param_value("code"), req.get_param_value("error"));
    res.set_header("Cache-Control", "no-store");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_content(page, "text/html; charset=utf-8");
  });
  router_->install();
  add_static_routes(http_, {settings_.books, settings_.content, settings_.site, settings_.web});
}

bool Service::bind() {
  int want = settings_.port();
  if (want == 0)
    port_ = http_.bind_to_any_port(settings_.host());
  else
    port_ = http_.bind_to_port(settings_.host(), want) ? want : -1;
  if (port_ > 0)
    log_.info("listening", {{"address", settings_.host()},
                            {"port", port_},
                            {"store", settings_.pg.empty() ? "sqlite" : "postgresql"}});
  return port_ > 0;
}

void Service::run() { http_.listen_after_bind(); }

void Service::stop() { http_.stop(); }

}  // namespace velmora
