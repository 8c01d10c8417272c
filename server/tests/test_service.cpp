/*
 * Starts the real service in-process on a loopback port for tests, giving it a fresh temporary
 * folder and, when VELMORA_TEST_PG is set, a fresh PostgreSQL schema. start() builds the settings,
 * keeps every log line, passes a clock that tests can hold or shift, and waits for /health before
 * returning. post, post_raw and get wrap httplib results in Reply; sign_up and sign_in drive the
 * two-step PKCE sign-in, and latest_mail reads the newest outbox file. A copy shares the folder
 * and database but does not own them, so only the original deletes the folder.
 */
#include "test_service.h"

#include <libpq-fe.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "crypto.h"

namespace velmora::test {
namespace fs = std::filesystem;

Pkce make_pkce() {
  // init is called before any random token is drawn; the challenge is sha256_b64url of the
  // verifier, the same check the token endpoint makes.
  crypto::init();
  std::string verifier = crypto::random_token(32);
  return {verifier, crypto::sha256_b64url(verifier)};
}

nlohmann::json good_profile() {
  return {{"name", "زينب علي حسن"},
          {"province", "البصرة"},
          {"school", "ثانوية الفرات"},
          {"grade", "sci6"},
          {"consent", true}};
}

TestService::TestService() {
  // Twelve characters of a random verifier keep concurrent test folders apart.
  folder_ =
      (fs::temp_directory_path() / ("velmora-test-" + make_pkce().verifier.substr(0, 12))).string();
  fs::create_directories(folder_);
  if (const char* pg = std::getenv("VELMORA_TEST_PG")) {
    std::string schema =
        "t_" + std::to_string(std::random_device{}()) + std::to_string(std::random_device{}());
    PGconn* c = PQconnectdb(pg);
    if (PQstatus(c) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(c));
    PQclear(PQexec(c, ("CREATE SCHEMA " + schema).c_str()));
    PQfinish(c);
    // The libpq options parameter sets search_path on every connection, so the service's tables
    // land in the new schema.
    pg_ = std::string(pg) + " options='-csearch_path=" + schema + "'";
  }
}

// owner_ is false, so this copy never deletes the folder it shares, and a second service can
// reopen the same store.
TestService::TestService(const TestService& same_store)
    : folder_(same_store.folder_), pg_(same_store.pg_), owner_(false) {}

// Stopping first keeps the service from writing into the folder while it is removed; the
// error_code overload keeps the destructor from throwing.
TestService::~TestService() {
  stop();
  if (!owner_) return;
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

void TestService::start(std::function<void(Settings&)> tweak) {
  // Stopping any running service first lets a test call start() again to restart on the same
  // store.
  stop();
  Settings s;
  // Port 0 lets the system choose a free port, which is read back after bind.
  s.listen = "127.0.0.1:0";
  s.data = folder_ + "/data";
  s.pg = pg_;
  s.threads = 4;
  s.books = folder_ + "/books";
  s.content = folder_ + "/content";
  s.site = folder_ + "/site";
  // tweak runs after the defaults, so a test's changes win.
  if (tweak) tweak(s);
  // Service threads write log lines concurrently, so each append takes log_mu_.
  log_ = std::make_unique<Log>([this](const std::string& line) {
    std::lock_guard lock(log_mu_);
    log_lines_.push_back(line);
  });
  service_ = std::make_unique<Service>(s, *log_, [this] { return now(); });
  if (!service_->bind()) throw std::runtime_error("cannot bind");
  port_ = service_->port();
  thread_ = std::thread([this] { service_->run(); });
  // Wait until it answers.
  for (int i = 0; i < 200; ++i) {
    if (auto r = client().Get("/health"); r && r->status == 200) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  throw std::runtime_error("service did not start");
}

void TestService::stop() {
  if (!service_) return;
  service_->stop();
  if (thread_.joinable()) thread_.join();
  service_.reset();
}

int64_t TestService::now() const {
  int64_t held = held_.load();
  // A nonzero held value freezes the clock; the offset applies either way, so held 1000 with
  // offset 60000 gives 61000.
  return (held ? held : now_ms()) + offset_.load();
}

httplib::Client TestService::client() {
  httplib::Client c("127.0.0.1", port_);
  c.set_read_timeout(20, 0);
  return c;
}

static Reply to_reply(const httplib::Result& r) {
  Reply out;
  // A failed request, such as a refused connection, returns the default Reply.
  if (!r) return out;
  out.status = r->status;
  out.text = r->body;
  out.body = nlohmann::json::parse(r->body, nullptr, false);
  // A body that is not JSON becomes an empty object, while text keeps the raw bytes.
  if (out.body.is_discarded()) out.body = nlohmann::json::object();
  return out;
}

Reply TestService::post(const std::string& path, const nlohmann::json& body,
                        const std::string& token) {
  httplib::Headers headers;
  if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
  return to_reply(
      client().Post(("/api/v1/" + path).c_str(), headers, body.dump(), "application/json"));
}

// The path is used as given, without the /api/v1/ prefix and without a token.
Reply TestService::post_raw(const std::string& path, const std::string& body,
                            const std::string& type) {
  return to_reply(client().Post(path.c_str(), body, type.c_str()));
}

Reply TestService::get(const std::string& path, const httplib::Headers& headers) {
  return to_reply(client().Get(path.c_str(), headers));
}

std::string TestService::log_text() {
  std::lock_guard lock(log_mu_);
  std::string all;
  for (auto& l : log_lines_) all += l + "\n";
  return all;
}

std::string TestService::latest_mail() {
  // Mails leave through the queue: wait (a few seconds at most) until it is empty.
  for (int i = 0; i < 500 && store().mail_waiting() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  fs::path newest;
  fs::file_time_type when{};
  std::string newest_name;
  for (auto& e : fs::directory_iterator(folder_ + "/data/outbox")) {
    // Names start with the time in ms and a counter: the largest is the newest.
    std::string name = e.path().filename().string();
    // Files without .eml are skipped before their names reach stoll.
    if (e.path().extension() != ".eml") continue;
    auto key = [](const std::string& n) {
      auto dash = n.find('-');
      // Comparing the parts as numbers makes "5000-10" newer than "5000-9", which text comparison
      // would get wrong.
      return std::make_pair(std::stoll(n.substr(0, dash)), std::stoll(n.substr(dash + 1)));
    };
    if (newest_name.empty() || key(name) > key(newest_name)) {
      newest_name = name;
      newest = e.path();
    }
  }
  // With no .eml file the path stays empty, nothing is read, and an empty string is returned.
  std::ifstream in(newest);
  std::stringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

std::string TestService::code_from_latest_mail() {
  std::smatch m;
  std::string mail = latest_mail();
  // Takes the first run of six digits in the mail, or "" if there is none.
  if (!std::regex_search(mail, m, std::regex("([0-9]{6})"))) return "";
  return m[1];
}

std::string TestService::sign_up(const std::string& email, const std::string& password,
                                 const std::string& grade) {
  auto pkce = make_pkce();
  // A signup start returns a flow id; finishing it needs the verifier and a full profile with the
  // chosen grade, and gives back a token.
  auto start = post("auth/password", {{"mode", "signup"},
                                      {"email", email},
                                      {"password", password},
                                      {"challenge", pkce.challenge}});
  if (start.status != 200) throw std::runtime_error("sign-up start: " + start.text);
  auto profile = good_profile();
  profile["grade"] = grade;
  auto done = post("auth/finish", {{"flow", start.body["flow"]},
                                   {"verifier", pkce.verifier},
                                   {"profile", profile},
                                   {"app", "0.21.0"},
                                   {"platform", "linux"}});
  if (done.status != 200) throw std::runtime_error("sign-up finish: " + done.text);
  return done.body["token"];
}

std::string TestService::sign_in(const std::string& email, const std::string& password) {
  auto pkce = make_pkce();
  auto start = post(
      "auth/password",
      {{"mode", "login"}, {"email", email}, {"password", password}, {"challenge", pkce.challenge}});
  if (start.status != 200) throw std::runtime_error("sign-in start: " + start.text);
  // Signing in finishes with only the flow and verifier, with no profile.
  auto done = post("auth/finish", {{"flow", start.body["flow"]}, {"verifier", pkce.verifier}});
  if (done.status != 200) throw std::runtime_error("sign-in finish: " + done.text);
  return done.body["token"];
}

}  // namespace velmora::test
