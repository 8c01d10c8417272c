// Routes of the web API: each declares its method, path, accepted body,
// whether it needs a session, and a handler that returns an Outcome. The
// router does the rest the same way for every route: the per-address limit,
// strict body reading, the bearer token, error codes to HTTP statuses, and
// never letting an internal message out. Feature modules add their routes
// with add_*_routes(Router&, ...) functions.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "accounts.h"
#include "body.h"
#include "http.h"
#include "log.h"
#include "rate_limit.h"

namespace velmora {

struct Call {
  const HttpRequest& http;
  nlohmann::json body;
  std::optional<Signed> who;  // set on routes that need a session
  Device device() const;
};

using Handler = std::function<Outcome(Call&)>;

struct RouteLimit {
  int per_minute = 120;  // requests per address per minute on this route
};

class Router {
 public:
  static constexpr const char* kApi = "/api/v1/";
  // shared_limits: count the per-address limits in this store (null: in memory).
  Router(Accounts& accounts, Log& log, Clock clock, Store* shared_limits = nullptr)
      : accounts_(accounts), log_(log), clock_(std::move(clock)), shared_limits_(shared_limits) {}

  void get(const std::string& path, Handler handler, RouteLimit limit = {});
  // busy: when it says true the route answers "busy" (503, Retry-After) to a
  // well-formed request at once, before counting it against the address's
  // limit or running the handler: a flood that is being refused then costs
  // no store write or read.
  void post(const std::string& path, const Schema& schema, Handler handler, RouteLimit limit = {},
            std::function<bool()> busy = {});
  void post_signed(const std::string& path, const Schema& schema, Handler handler,
                   RouteLimit limit = {});

  // Answers a request under kApi (404 for an unknown route); false for any other path.
  bool handle(const HttpRequest& req, HttpResponse& res) const;

  static int status_for(const std::string& error);
  static void reply(HttpResponse& res, int status, const nlohmann::json& body);
  static void reply_busy(HttpResponse& res, const nlohmann::json& body = {{"error", "busy"}});

 private:
  using Route = std::function<void(const HttpRequest&, HttpResponse&)>;
  void add(const std::string& method, const std::string& path, const Schema* schema, bool signed_in,
           Handler handler, RouteLimit limit, std::function<bool()> busy = {});
  Accounts& accounts_;
  Log& log_;
  Clock clock_;
  Store* shared_limits_;
  std::vector<std::unique_ptr<RateLimit>> limits_;
  std::vector<std::unique_ptr<Schema>> schemas_;
  // Found by their exact path in a hash map rather than by trying a pattern per route.
  std::unordered_map<std::string, Route> get_routes_, post_routes_;
};

void add_account_routes(Router& router, Accounts& accounts);
void add_report_routes(Router& router, class Reports& reports);

}  // namespace velmora
