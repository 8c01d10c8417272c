// A small OpenID Connect issuer standing in for Google: discovery, a sign-in
// page that at once sends the browser back with a code, and a token endpoint
// that checks the client, the redirect and PKCE before answering with an ID
// token for the identity the test chose.
#pragma once
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

namespace velmora::test {

struct FakeIdentity {
  std::string sub, email, name;
  bool verified = true;
};

class FakeGoogle {
 public:
  static constexpr const char* kClientId = "velmora-test-client";
  static constexpr const char* kClientSecret = "velmora-test-secret";
  FakeGoogle();
  ~FakeGoogle();
  std::string issuer() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void next(FakeIdentity who) {
    std::lock_guard lock(mu_);
    next_ = std::move(who);
  }

 private:
  struct Grant {
    FakeIdentity who;
    std::string nonce, challenge, redirect;
  };
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  FakeIdentity next_;
  std::map<std::string, Grant> grants_;
  int counter_ = 0;
};

}  // namespace velmora::test
