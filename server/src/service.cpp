#include "service.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "crypto.h"

namespace velmora {
namespace {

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
  auto transport = settings_.smtp.empty()
                       ? make_outbox_mailer(outbox, settings_.mail_from, log_)
                       : make_smtp_mailer({settings_.smtp, settings_.smtp_user,
                                           settings_.smtp_password, settings_.mail_from},
                                          log_);
  mailer_ = std::make_unique<MailQueue>(*store_, std::move(transport), log_, clock_);
  google_ = std::make_unique<GoogleSignIn>(settings_, log_);
  accounts_ =
      std::make_unique<Accounts>(*store_, *mailer_, *google_, log_, clock_, secret,
                                 settings_.pg.empty() ? nullptr : store_.get(), settings_.threads);
  reports_ = std::make_unique<Reports>(*store_, clock_);
  reports_->drop_old();
  // With several processes on one database, the per-address limits are
  // counted there so that they hold whichever process a request reaches.
  router_ = std::make_unique<Router>(*accounts_, log_, clock_,
                                     settings_.pg.empty() ? nullptr : store_.get());
  add_account_routes(*router_, *accounts_);
  add_report_routes(*router_, *reports_);
  folders_ = {settings_.books, settings_.content, settings_.site, settings_.web};
  TransportLimits limits;
  limits.max_body = kMaxBody;
  limits.threads = settings_.threads;
  limits.trusted_proxies = settings_.trusted_proxies;
  limits.header_seconds = settings_.header_seconds;
  limits.busy_hold_ms = settings_.busy_hold_ms;
  http_ = std::make_unique<HttpServer>(
      limits, [this](HttpRequest& req, HttpResponse& res) { dispatch(req, res); },
      [this](const HttpRequest& req, int status, HttpResponse& res) { refuse(req, status, res); },
      log_);
}

Service::~Service() { stop(); }

void Service::log_request(const HttpRequest& req, const HttpResponse& res, double ms) {
  // One line per request: the path only, never its query (Google's way back
  // carries a code and a state there) and never a header or a body.
  log_.write({{"event", "request"},
              {"method", req.method.substr(0, 10)},
              {"path", req.path.size() > 200 ? req.path.substr(0, 200) : req.path},
              {"status", res.status},
              {"ip", req.remote_addr},
              {"ms", ms},
              {"bytes", res.length()}});
}

void Service::refuse(const HttpRequest& req, int status, HttpResponse& res) {
  // The report route's senders retry on anything but 2xx and 400: a report
  // too large to take is answered 400, so it is not sent again and again.
  if (status == 413 && req.path == std::string(Router::kApi) + "report") status = 400;
  const char* code = status == 413 || status == 431 ? "too_large"
                     : status == 404                ? "not_found"
                     : status == 500                ? "server"
                     : status == 503                ? "busy"
                                                    : "bad_request";
  Router::reply(res, status, {{"error", code}});
  log_request(req, res, 0);
}

void Service::dispatch(HttpRequest& req, HttpResponse& res) {
  auto start = std::chrono::steady_clock::now();
  std::string origin = req.header("origin");
  const auto& origins = settings_.origins;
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
  } else if (req.path == "/api/v1/auth/google/back" && req.method == "GET") {
    // The browser's way back from Google: a page, not JSON, and its query is secret.
    std::string page =
        accounts_->google_back(req.param("state"), req.param("code"), req.param("error"));
    res.set_header("Cache-Control", "no-store");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_content(page, "text/html; charset=utf-8");
  } else if (router_->handle(req, res)) {
  } else if (req.method == "GET" || req.method == "HEAD") {
    serve_static(folders_, req, res);
  } else {
    Router::reply(res, 405, {{"error", "not_found"}});
  }
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                  start);
  log_request(req, res, static_cast<double>(us.count()) / 1000.0);
}

bool Service::bind() {
  port_ = http_->bind(settings_.host(), settings_.port());
  if (port_ > 0)
    log_.info("listening", {{"address", settings_.host()},
                            {"port", port_},
                            {"connections", http_->max_connections()},
                            {"descriptors", http_->descriptor_limit()},
                            {"store", settings_.pg.empty() ? "sqlite" : "postgresql"}});
  return port_ > 0;
}

void Service::run() { http_->run(); }

void Service::stop() { http_->stop(); }

}  // namespace velmora
