// Signing in with Google: OpenID Connect's authorization code flow (with
// PKCE towards the issuer) against a configurable issuer, so tests can put a
// small fake issuer in Google's place.
#pragma once
#include <mutex>
#include <optional>
#include <string>

#include "log.h"
#include "settings.h"

namespace velmora {

struct GoogleIdentity {
  std::string sub, email, name;
};

class GoogleSignIn {
 public:
  GoogleSignIn(const Settings& settings, Log& log);
  bool on() const { return on_; }
  std::string redirect_uri() const { return redirect_uri_; }
  // The issuer's sign-in page for one flow; nullopt when the issuer cannot be reached.
  std::optional<std::string> page_url(const std::string& state, const std::string& nonce,
                                      const std::string& verifier);
  // Trades the code for the student's identity; nullopt (and a log line) on any failure.
  std::optional<GoogleIdentity> exchange(const std::string& code, const std::string& verifier,
                                         const std::string& nonce, int64_t now);

 private:
  bool discover();
  bool on_;
  std::string client_id_, client_secret_, issuer_, redirect_uri_;
  Log& log_;
  std::mutex mu_;
  std::string authorize_endpoint_, token_endpoint_;
};

}  // namespace velmora
