/*
 * Signs a user in through an OpenID Connect issuer. discover() fetches the issuer's configuration
 * once and keeps its two endpoints. page_url() builds the sign-in link with state, nonce and the
 * S256 challenge of the verifier. exchange() posts the returned code and the same verifier to the
 * token endpoint, then checks the ID token's claims against this flow. Both public calls return
 * nullopt unless on_ is set and discovery succeeds. Each request gets a fresh client with short
 * timeouts and, for https, certificate checks against the system CA bundle.
 */
#include "google.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "crypto.h"

namespace velmora {
namespace {

constexpr const char* kCaBundle = "/etc/ssl/certs/ca-certificates.crt";

struct UrlParts {
  std::string origin, path;
};

std::optional<UrlParts> split_url(const std::string& url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return std::nullopt;
  std::string scheme = url.substr(0, scheme_end);
  if (scheme != "https" && scheme != "http") return std::nullopt;
  auto path_start = url.find('/', scheme_end + 3);
  if (path_start == std::string::npos) return UrlParts{url, "/"};
  return UrlParts{url.substr(0, path_start), url.substr(path_start)};
}

std::unique_ptr<httplib::Client> client_for(const std::string& origin) {
  auto cli = std::make_unique<httplib::Client>(origin);
  cli->set_connection_timeout(5, 0);
  cli->set_read_timeout(10, 0);
  cli->set_write_timeout(10, 0);
  // rfind at position 0 is a prefix test, so only https origins load the CA bundle and verify the
  // server.
  if (origin.rfind("https://", 0) == 0) {
    cli->set_ca_cert_path(kCaBundle);
    cli->enable_server_certificate_verification(true);
  }
  return cli;
}

// Keeps letters, digits and -_.~ and writes every other byte as %XX, so "openid email profile"
// becomes "openid%20email%20profile".
std::string query_escape(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

GoogleSignIn::GoogleSignIn(const Settings& settings, Log& log)
    : on_(settings.google_on()),
      client_id_(settings.google_client_id),
      client_secret_(settings.google_client_secret),
      issuer_(settings.google_issuer),
      redirect_uri_(settings.base_url() + "/api/v1/auth/google/back"),
      log_(log) {
  while (!issuer_.empty() && issuer_.back() == '/') issuer_.pop_back();
}

bool GoogleSignIn::discover() {
  std::lock_guard lock(mu_);
  // The endpoints are set only after a usable reply, so a failed discovery is tried again on the
  // next call. The lock is held through the request, so concurrent callers fetch the configuration
  // at most once.
  if (!token_endpoint_.empty()) return true;
  auto parts = split_url(issuer_);
  if (!parts) return false;
  auto cli = client_for(parts->origin);
  // A root path becomes empty so the request path does not start with "//".
  std::string path = parts->path == "/" ? "" : parts->path;
  auto res = cli->Get(path + "/.well-known/openid-configuration");
  if (!res || res->status != 200) {
    log_.error("google_discovery", "the issuer did not answer");
    return false;
  }
  // Parsing without exceptions yields a discarded value on bad JSON, which then fails is_object().
  auto doc = nlohmann::json::parse(res->body, nullptr, false);
  if (!doc.is_object() || !doc.value("authorization_endpoint", nlohmann::json()).is_string() ||
      !doc.value("token_endpoint", nlohmann::json()).is_string()) {
    log_.error("google_discovery", "the issuer's configuration is not usable");
    return false;
  }
  authorize_endpoint_ = doc["authorization_endpoint"];
  token_endpoint_ = doc["token_endpoint"];
  return true;
}

std::optional<std::string> GoogleSignIn::page_url(const std::string& state,
                                                  const std::string& nonce,
                                                  const std::string& verifier) {
  if (!on_ || !discover()) return std::nullopt;
  std::string url = authorize_endpoint_;
  // If the endpoint already carries a query, the parameters are appended after '&'.
  url += url.find('?') == std::string::npos ? '?' : '&';
  url += "response_type=code&client_id=" + query_escape(client_id_) +
         "&redirect_uri=" + query_escape(redirect_uri_) +
         "&scope=" + query_escape("openid email profile") + "&state=" + query_escape(state) +
         "&nonce=" + query_escape(nonce) + "&code_challenge=" + crypto::sha256_b64url(verifier) +
         "&code_challenge_method=S256&prompt=select_account";
  return url;
}

std::optional<GoogleIdentity> GoogleSignIn::exchange(const std::string& code,
                                                     const std::string& verifier,
                                                     const std::string& nonce, int64_t now) {
  if (!on_ || !discover()) return std::nullopt;
  auto parts = split_url(token_endpoint_);
  if (!parts) return std::nullopt;
  auto cli = client_for(parts->origin);
  httplib::Params form{{"grant_type", "authorization_code"}, {"code", code},
                       {"redirect_uri", redirect_uri_},      {"client_id", client_id_},
                       {"client_secret", client_secret_},    {"code_verifier", verifier}};
  auto res = cli->Post(parts->path, form);
  if (!res || res->status != 200) {
    log_.error("google_token", "the issuer refused the code");
    return std::nullopt;
  }
  auto reply = nlohmann::json::parse(res->body, nullptr, false);
  if (!reply.is_object() || !reply.value("id_token", nlohmann::json()).is_string())
    return std::nullopt;
  std::string jwt = reply["id_token"];
  // The ID token came straight from the token endpoint over the issuer's own
  // (TLS-checked) connection, so its signature need not be checked again;
  // its claims still must match this flow.
  auto first = jwt.find('.'), second = jwt.find('.', first + 1);
  if (first == std::string::npos || second == std::string::npos) return std::nullopt;
  std::string payload;
  if (!crypto::b64url_decode(jwt.substr(first + 1, second - first - 1), payload))
    return std::nullopt;
  auto claims = nlohmann::json::parse(payload, nullptr, false);
  if (!claims.is_object()) return std::nullopt;
  auto text = [&](const char* key) {
    auto it = claims.find(key);
    return it != claims.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::string iss = text("iss");
  // Besides an exact match, the Google issuer also accepts its host written without the scheme.
  bool iss_ok =
      iss == issuer_ || (issuer_ == "https://accounts.google.com" && iss == "accounts.google.com");
  bool aud_ok = false;
  // aud may be a single string or an array, and any array entry equal to the client id is enough.
  if (auto aud = claims.find("aud"); aud != claims.end()) {
    if (aud->is_string()) aud_ok = *aud == client_id_;
    if (aud->is_array())
      for (const auto& a : *aud) aud_ok |= a.is_string() && a == client_id_;
  }
  auto exp = claims.find("exp");
  // exp is in seconds and now is in milliseconds, so exp 1700 passes only while now is below
  // 1700000.
  bool fresh = exp != claims.end() && exp->is_number() &&
               exp->get<double>() * 1000.0 > static_cast<double>(now);
  auto verified = claims.find("email_verified");
  // email_verified counts only as boolean true or the string "true". Any other value, or a missing
  // claim, refuses the token.
  bool email_ok = verified != claims.end() &&
                  (verified->is_boolean() ? verified->get<bool>() : *verified == "true");
  if (!iss_ok || !aud_ok || !fresh || !crypto::equal(text("nonce"), nonce) || text("sub").empty() ||
      !email_ok) {
    log_.error("google_token", "the identity token does not match this flow");
    return std::nullopt;
  }
  return GoogleIdentity{text("sub"), text("email"), text("name")};
}

}  // namespace velmora
