// A real service on a loopback port for the tests, with a clock the test
// moves and a log it can read. VELMORA_TEST_PG (a conninfo) puts it on
// PostgreSQL, each test in a schema of its own; otherwise SQLite in a
// temporary folder.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "service.h"

namespace velmora::test {

struct Reply {
  int status = 0;
  nlohmann::json body;
  std::string text;
};

struct Pkce {
  std::string verifier, challenge;
};
Pkce make_pkce();

class TestService {
 public:
  TestService();
  // A second service on the same store (database, data folder and secret),
  // as a second process behind the proxy would be.
  explicit TestService(const TestService& same_store);
  ~TestService();
  // Starts (or starts again, on the same store) with these settings changes.
  void start(std::function<void(Settings&)> tweak = {});
  void stop();

  Reply post(const std::string& path, const nlohmann::json& body, const std::string& token = "");
  Reply post_raw(const std::string& path, const std::string& body,
                 const std::string& type = "application/json");
  Reply get(const std::string& path, const httplib::Headers& headers = {});
  httplib::Client client();

  void advance(int64_t ms) { offset_ += ms; }
  // From now on the clock moves only by advance().
  void hold_clock() { held_ = now_ms(); }
  int64_t now() const;
  std::string log_text();
  std::string latest_mail();  // the newest outbox mail's text
  std::string code_from_latest_mail();
  std::string folder() const { return folder_; }
  int port() const { return port_; }
  bool on_postgres() const { return !pg_.empty(); }
  Store& store() { return service_->store(); }
  Accounts& accounts() { return service_->accounts(); }

  // Makes an account with a password; returns its token.
  std::string sign_up(const std::string& email, const std::string& password,
                      const std::string& grade = "sci6");
  std::string sign_in(const std::string& email, const std::string& password);

 private:
  std::string folder_, pg_;
  std::atomic<int64_t> offset_{0}, held_{0};
  bool owner_ = true;
  std::mutex log_mu_;
  std::vector<std::string> log_lines_;
  std::unique_ptr<Log> log_;
  std::unique_ptr<Service> service_;
  std::thread thread_;
  int port_ = 0;
};

nlohmann::json good_profile();

}  // namespace velmora::test
