/*
 * Turns declared routes into request handlers and sends each request to one by exact method and
 * path. add wraps every handler in a closure that runs the same steps in a fixed order: busy
 * check, per-address limit, content type and body schema, bearer session, then the handler's
 * Outcome. Error codes become statuses through status_for. Every reply goes through reply, so each
 * carries no-store and a JSON body. handle only reads the two maps that add fills.
 */
#include "router.h"

#include <unordered_map>

namespace velmora {
namespace {

// A body comes as JSON or not at all: a form's types (text/plain and the
// like) can be posted by any other site's page without asking.
bool json_or_empty(const HttpRequest& req) {
  // Parameters after ';' and trailing spaces are cut and the type is lower-cased, so
  // "Application/JSON; charset=utf-8" becomes "application/json".
  std::string type = req.header("content-type");
  type = type.substr(0, type.find(';'));
  while (!type.empty() && type.back() == ' ') type.pop_back();
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (type == "application/json") return true;
  // A missing type passes only when the body is empty or white space, as in a POST with no body at
  // all.
  return type.empty() && req.body.find_first_not_of(" \t\r\n") == std::string::npos;
}

}  // namespace

// A field that is missing or not a string becomes empty instead of making get throw.
Device Call::device() const {
  auto text = [&](const char* key) {
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  return {text("app"), text("platform")};
}

int Router::status_for(const std::string& error) {
  static const std::unordered_map<std::string, int> statuses = {
      {"session", 401},    {"wrong", 403},       {"no_password", 403},   {"no_account", 404},
      {"not_found", 404},  {"email_taken", 409}, {"used", 409},          {"waiting", 409},
      {"cancelled", 409},  {"expired", 410},     {"too_large", 413},     {"tries", 429},
      {"slow_down", 429},  {"server", 500},      {"email_refused", 502}, {"busy", 503},
      {"method_off", 503},
  };
  auto it = statuses.find(error);
  return it == statuses.end() ? 400 : it->second;  // every other code is a refused input
}

void Router::reply(HttpResponse& res, int status, const nlohmann::json& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  // The replace handler puts the replacement character in place of invalid UTF-8 instead of
  // throwing from dump, so a stray byte echoed from input cannot turn a reply into an exception.
  res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                  "application/json");
}

void Router::reply_busy(HttpResponse& res, const nlohmann::json& body) {
  reply(res, status_for("busy"), body);
  // A moment's wait is enough: the queue it met drains in well under a second.
  res.set_header("Retry-After", "1");
  res.come_back_later = true;
}

void Router::get(const std::string& path, Handler handler, RouteLimit limit) {
  add("GET", path, nullptr, false, std::move(handler), limit);
}
void Router::post(const std::string& path, const Schema& schema, Handler handler, RouteLimit limit,
                  std::function<bool()> busy) {
  add("POST", path, &schema, false, std::move(handler), limit, std::move(busy));
}
void Router::post_signed(const std::string& path, const Schema& schema, Handler handler,
                         RouteLimit limit) {
  add("POST", path, &schema, true, std::move(handler), limit);
}

void Router::add(const std::string& method, const std::string& path, const Schema* schema,
                 bool signed_in, Handler handler, RouteLimit limit, std::function<bool()> busy) {
  // Each route gets its own one-minute counter named by method and path, so one route's traffic
  // never spends another's allowance; the address is the key within it.
  limits_.push_back(std::make_unique<RateLimit>(limit.per_minute, 60 * 1000, shared_limits_,
                                                method + " " + path));
  RateLimit* per_address = limits_.back().get();
  // The schema is copied into the router, so the caller's Schema need not outlive add.
  if (schema) schemas_.push_back(std::make_unique<Schema>(*schema));
  const Schema* body_schema = schema ? schemas_.back().get() : nullptr;
  std::string full = kApi + path;
  auto wrapped = [this, per_address, body_schema, signed_in, handler = std::move(handler), full,
                  busy = std::move(busy)](const HttpRequest& req, HttpResponse& res) {
    // Turned away unread and uncounted, but a malformed request still hears
    // what is wrong with it below.
    bool refuse = busy && busy();
    // While refusing, the request is not counted, so a refused flood does not use up the address's
    // allowance.
    if (!refuse && !per_address->allow(req.remote_addr, clock_()))
      return reply(res, 429, {{"error", "slow_down"}});
    Call call{req, nlohmann::json::object(), std::nullopt};
    if (body_schema) {
      // 415 for a form-style type, before the body is parsed at all.
      if (!json_or_empty(req)) return reply(res, 415, {{"error", "bad_request"}});
      auto body = read_body(req.body, *body_schema);
      if (!body.value) {
        nlohmann::json err = {{"error", "bad_request"}};
        // field is sent only when read_body names the field it rejected.
        if (!body.field.empty()) err["field"] = body.field;
        return reply(res, 400, err);
      }
      call.body = std::move(*body.value);
    }
    if (refuse) return reply_busy(res);
    if (signed_in) {
      std::string auth = req.header("authorization");
      const std::string scheme = "Bearer ";
      // The header must begin with exactly "Bearer " (case-sensitive) and carry at least one more
      // character; otherwise who stays empty and the reply is 401.
      if (auth.size() > scheme.size() && auth.compare(0, scheme.size(), scheme) == 0)
        call.who = accounts_.authenticate(auth.substr(scheme.size()));
      if (!call.who) return reply(res, 401, {{"error", "session"}});
    }
    try {
      Outcome out = handler(call);
      if (out.ok()) return reply(res, 200, out.body);
      nlohmann::json err = out.body;
      err["error"] = out.error;
      // A handler's own busy answer gets the same Retry-After reply as the router's, keeping any
      // fields the handler added.
      if (out.error == "busy") return reply_busy(res, err);
      reply(res, status_for(out.error), err);
    } catch (const std::exception& e) {
      log_.error("handler", full + ": " + e.what());
      reply(res, 500, {{"error", "server"}});
    }
  };
  (method == "GET" ? get_routes_ : post_routes_)[full] = std::move(wrapped);
}

bool Router::handle(const HttpRequest& req, HttpResponse& res) const {
  // Paths outside kApi are left to the caller; anything under it is answered here, so true means a
  // reply was written.
  if (req.path.rfind(kApi, 0) != 0) return false;
  const auto& routes = req.method == "POST" ? post_routes_ : get_routes_;
  auto it = routes.find(req.path);
  // Methods other than GET and POST are looked up in the GET map but still answered 404, whatever
  // is found.
  if (it == routes.end() || (req.method != "POST" && req.method != "GET"))
    reply(res, 404, {{"error", "not_found"}});
  else
    it->second(req, res);
  return true;
}

}  // namespace velmora
