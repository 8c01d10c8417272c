/*
 * Runs a small OpenID Connect issuer on a free loopback port, serving discovery, sign-in and token
 * endpoints from a background thread. /authorize stores a one-use grant that copies the identity
 * last set by next(), together with the nonce, PKCE challenge and redirect, and then redirects
 * back with the grant's code. /token redeems that code only when the client, redirect and verifier
 * all match, and answers with an ID token built from the stored grant. Handlers and next() share
 * the grant map under mu_.
 */
#include "fake_google.h"

#include <ctime>

#include <nlohmann/json.hpp>

#include "crypto.h"

namespace velmora::test {

FakeGoogle::FakeGoogle() {
  // issuer() reads port_, which is assigned further down, but handlers only run once the server
  // listens, so the port is known by then.
  server_.Get("/.well-known/openid-configuration",
              [this](const httplib::Request&, httplib::Response& res) {
                res.set_content(nlohmann::json{{"issuer", issuer()},
                                               {"authorization_endpoint", issuer() + "/authorize"},
                                               {"token_endpoint", issuer() + "/token"}}
                                    .dump(),
                                "application/json");
              });
  server_.Get("/authorize", [this](const httplib::Request& req, httplib::Response& res) {
    // Handlers run on server threads while the test may call next(), so every use of next_,
    // counter_ and grants_ takes mu_.
    std::lock_guard lock(mu_);
    // Only the S256 PKCE method is accepted; anything else gets a 400 with no redirect.
    if (req.get_param_value("client_id") != kClientId ||
        req.get_param_value("code_challenge_method") != "S256") {
      res.status = 400;
      return;
    }
    // The counter keeps codes distinct: the first sign-in gets "code-1" and the next "code-2".
    std::string code = "code-" + std::to_string(++counter_);
    // next_ is copied into the grant here, so calling next() later does not change a code that is
    // already handed out.
    grants_[code] = {next_, req.get_param_value("nonce"), req.get_param_value("code_challenge"),
                     req.get_param_value("redirect_uri")};
    res.status = 302;
    res.set_header("Location", req.get_param_value("redirect_uri") + "?code=" + code +
                                   "&state=" + req.get_param_value("state"));
  });
  server_.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    auto it = grants_.find(req.get_param_value("code"));
    // Short-circuiting means it->second is read only after find succeeded; the verifier must hash
    // to the stored challenge, as make_pkce builds it.
    bool ok = it != grants_.end() && req.get_param_value("client_id") == kClientId &&
              req.get_param_value("client_secret") == kClientSecret &&
              req.get_param_value("redirect_uri") == it->second.redirect &&
              crypto::sha256_b64url(req.get_param_value("code_verifier")) == it->second.challenge;
    // Every mismatch gets the same invalid_grant reply, and the grant stays stored, so the code
    // can still be redeemed correctly later.
    if (!ok) {
      res.status = 400;
      res.set_content("{\"error\":\"invalid_grant\"}", "application/json");
      return;
    }
    const Grant& g = it->second;
    // exp is the current time plus 600 seconds, so the token expires after ten minutes.
    nlohmann::json claims = {{"iss", issuer()},
                             {"aud", kClientId},
                             {"sub", g.who.sub},
                             {"email", g.who.email},
                             {"email_verified", g.who.verified},
                             {"name", g.who.name},
                             {"nonce", g.nonce},
                             {"exp", (std::time(nullptr) + 600)}};
    // The header names only alg, and the third segment is a fixed string, not computed from the
    // header or the claims.
    std::string jwt =
        crypto::b64url("{\"alg\":\"RS256\"}") + "." + crypto::b64url(claims.dump()) + ".c2ln";
    grants_.erase(it);  // a code works once
    res.set_content(nlohmann::json{{"id_token", jwt}, {"access_token", "x"}}.dump(),
                    "application/json");
  });
  // Binding before listening fixes port_ and so issuer() before the constructor returns.
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::yield();
}

FakeGoogle::~FakeGoogle() {
  // stop() makes listen_after_bind return; without it the join would wait forever.
  server_.stop();
  thread_.join();
}

}  // namespace velmora::test
