// The service under attack: each case replays a way in that once worked
// against it and checks that it is shut. Runs on SQLite, or on PostgreSQL when
// VELMORA_TEST_PG is set, like the API suite.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

#include <zlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "crypto.h"
#include "rate_limit.h"
#include "test_service.h"

namespace velmora::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class Attack : public ::testing::Test {
 protected:
  void SetUp() override { svc.start(); }
  json post_ok(const std::string& path, const json& body, const std::string& token = "") {
    auto r = svc.post(path, body, token);
    EXPECT_EQ(r.status, 200) << path << ": " << r.text;
    return r.body;
  }
  TestService svc;
};

// A password sign-in kept open across the account's deletion must not sign
// in whoever signs up next, even if the store would hand out the same id.
TEST_F(Attack, AFlowKeptPastItsAccountsDeletionSignsNobodyIn) {
  std::string token = svc.sign_up("first@example.com", "Basra-Palm-88");
  int64_t first_id = svc.post("me", json::object(), token).body["student"]["id"];
  auto pkce = make_pkce();
  auto start = svc.post("auth/password", {{"mode", "login"},
                                          {"email", "first@example.com"},
                                          {"password", "Basra-Palm-88"},
                                          {"challenge", pkce.challenge}});
  ASSERT_EQ(start.status, 200);
  ASSERT_EQ(svc.post("me/delete", json::object(), token).status, 200);

  std::string other = svc.sign_up("second@example.com", "Mosul-Bridge-5");
  int64_t second_id = svc.post("me", json::object(), other).body["student"]["id"];
  EXPECT_NE(second_id, first_id) << "an account id was given out twice";

  auto finish =
      svc.post("auth/finish", {{"flow", start.body["flow"]}, {"verifier", pkce.verifier}});
  EXPECT_NE(finish.status, 200) << finish.text;
  EXPECT_FALSE(finish.body.contains("token"));
}

// A password sign-in proved and kept unfinished must die with what made its
// password worth nothing: the address's owner claiming it with an e-mail
// code (someone else had signed up with it), a password change, a deletion.
TEST_F(Attack, APendingPasswordSignInDiesWithAClaimAPasswordChangeOrADeletion) {
  auto claim_by_code = [this](const std::string& email, const std::string&) {
    auto pkce = make_pkce();
    auto start = post_ok("auth/code/start",
                         {{"kind", "email"}, {"to", email}, {"challenge", pkce.challenge}});
    post_ok("auth/code/check", {{"flow", start["flow"]}, {"code", svc.code_from_latest_mail()}});
    auto done = post_ok("auth/finish", {{"flow", start["flow"]}, {"verifier", pkce.verifier}});
    EXPECT_EQ(done["claimed"], true) << done;
  };
  auto change_password = [this](const std::string&, const std::string& token) {
    post_ok("me/password", {{"password", "Najaf-Lamp-731"}, {"current", "Basra-Palm-88"}}, token);
  };
  auto delete_account = [this](const std::string&, const std::string& token) {
    post_ok("me/delete", json::object(), token);
  };
  struct Case {
    const char* email;
    std::function<void(const std::string&, const std::string&)> kill;
    const char* why;
  } cases[] = {
      {"claimed@example.com", claim_by_code, "the owner claimed the address with a code"},
      {"changed@example.com", change_password, "the password was changed"},
      {"deleted@example.com", delete_account, "the account was deleted"},
  };
  for (const auto& c : cases) {
    std::string token = svc.sign_up(c.email, "Basra-Palm-88");
    auto pkce = make_pkce();
    auto kept = post_ok("auth/password", {{"mode", "login"},
                                          {"email", c.email},
                                          {"password", "Basra-Palm-88"},
                                          {"challenge", pkce.challenge}});
    c.kill(c.email, token);
    auto finish = svc.post("auth/finish", {{"flow", kept["flow"]}, {"verifier", pkce.verifier}});
    EXPECT_NE(finish.status, 200) << c.why << ": " << finish.text;
    EXPECT_FALSE(finish.body.contains("token")) << c.why;
  }
}

// Parallel guesses all read "not locked yet" before the slow hash: the lock
// must count each attempt first, so no more hashes are checked than it allows.
TEST(AttackLock, ParallelGuessesCheckNoMorePasswordsThanTheLockAllows) {
  TestService svc;
  svc.start([](Settings& s) { s.threads = 16; });
  svc.sign_up("lock@example.com", "Basra-Palm-88");
  std::vector<std::future<Reply>> guesses;
  for (int i = 0; i < 29; ++i)
    guesses.push_back(std::async(std::launch::async, [&svc, i] {
      return svc.post("auth/password", {{"mode", "login"},
                                        {"email", "lock@example.com"},
                                        {"password", "Wrong-Guess-" + std::to_string(i)},
                                        {"challenge", make_pkce().challenge}});
    }));
  int refused = 0;
  for (auto& g : guesses) {
    auto r = g.get();
    // "busy": the hashing queue was full, and no password was checked.
    EXPECT_TRUE(r.body["error"] == "wrong" || r.body["error"] == "tries" ||
                r.body["error"] == "busy")
        << r.text;
    refused += r.body["error"] == "tries" || r.body["error"] == "busy";
  }
  EXPECT_GE(refused, 29 - 5);
  std::string log = svc.log_text();
  int checked = 0;
  for (size_t at = 0; (at = log.find("\"password_wrong\"", at)) != std::string::npos; ++at)
    ++checked;
  EXPECT_LE(checked, 5) << "passwords checked by the slow hash";
  EXPECT_GE(checked, 1);
}

// Hashes that hold every worker and waiting place of the hashing queue until
// released (at the latest when this goes), so that sign-ups meanwhile find it full.
class FullHashQueue {
 public:
  explicit FullHashQueue(HashQueue& queue) {
    for (int i = 0; i < 64; ++i)
      holders_.push_back(std::async(std::launch::async, [&queue, gate = gate_] {
        queue.run([&] {
          gate.wait();
          return 0;
        });
      }));
    while (!queue.full()) std::this_thread::yield();
  }
  FullHashQueue(const FullHashQueue&) = delete;
  FullHashQueue& operator=(const FullHashQueue&) = delete;
  ~FullHashQueue() { release(); }
  void release() {
    if (released_) return;
    released_ = true;
    let_go_.set_value();
    for (auto& h : holders_) h.get();
  }

 private:
  std::promise<void> let_go_;
  std::shared_future<void> gate_ = let_go_.get_future().share();
  std::vector<std::future<void>> holders_;
  bool released_ = false;
};

// A flood of sign-ups waits in a short queue for the slow hash instead of
// taking every request thread: those past the queue hear "busy" at once with
// a time to come back, and /health answers all along.
TEST(AttackFlood, SignUpsPastTheHashingQueueHearBusyAndHealthKeepsAnswering) {
  TestService svc;
  // Four request threads: at most three wait on the hash, one is always free.
  svc.start([](Settings& s) { s.threads = 4; });
  // As many as one address may start in a minute.
  std::atomic<int> running{30};
  std::vector<std::future<httplib::Result>> signups;
  for (int i = 0; i < 30; ++i)
    signups.push_back(std::async(std::launch::async, [&svc, &running, i] {
      json body = {{"mode", "signup"},
                   {"email", "flood" + std::to_string(i) + "@example.com"},
                   {"password", "Basra-Palm-88"},
                   {"challenge", make_pkce().challenge}};
      auto r = svc.client().Post("/api/v1/auth/password", body.dump(), "application/json");
      --running;
      return r;
    }));
  int health = 0;
  while (running > 0 || health == 0) {
    EXPECT_EQ(svc.get("/health").status, 200);
    ++health;
  }
  int busy = 0;
  for (auto& f : signups) {
    auto r = f.get();
    ASSERT_TRUE(r);
    if (r->status == 503) {
      ++busy;
      EXPECT_EQ(json::parse(r->body)["error"], "busy") << r->body;
      EXPECT_FALSE(r->get_header_value("Retry-After").empty());
    } else {
      EXPECT_EQ(r->status, 200) << r->body;
    }
  }
  EXPECT_GE(busy, 1) << "30 sign-ups at once all waited for the hash";
}

// While the hashing queue is full, a sign-up is turned away before the store
// is asked anything and before it counts against its address's limit: a
// flood being refused costs no read or write. A malformed request still
// hears what is wrong with it.
TEST(AttackFlood, SignUpsMetByAFullHashingQueueAreRefusedUnreadAndUncounted) {
  TestService svc;
  // Forty refusals in a row below: each is answered at once here; the hold
  // has its own test.
  svc.start([](Settings& s) { s.busy_hold_ms = 0; });
  svc.hold_clock();  // one rate-limit window throughout
  svc.sign_up("taken@example.com", "Basra-Palm-88");

  // The ones past the queue's room are refused at once.
  FullHashQueue full(svc.accounts().hash_queue());

  auto signup = [](const std::string& email) {
    return json{{"mode", "signup"},
                {"email", email},
                {"password", "Basra-Palm-88"},
                {"challenge", make_pkce().challenge}};
  };
  struct Case {
    const char* why;
    json body;
    int status;
    const char* error;
  };
  const Case cases[] = {
      {"an e-mail already taken: the store is not read", signup("taken@example.com"), 503, "busy"},
      {"a new e-mail", signup("new@example.com"), 503, "busy"},
      {"a sign-in to a known account",
       {{"mode", "login"},
        {"email", "taken@example.com"},
        {"password", "Basra-Palm-88"},
        {"challenge", make_pkce().challenge}},
       503,
       "busy"},
      {"a body without its challenge is still malformed",
       {{"mode", "signup"}, {"email", "new@example.com"}, {"password", "Basra-Palm-88"}},
       400,
       "bad_request"},
  };
  for (const auto& c : cases) {
    auto r = svc.client().Post("/api/v1/auth/password", c.body.dump(), "application/json");
    ASSERT_TRUE(r) << c.why;
    EXPECT_EQ(r->status, c.status) << c.why << ": " << r->body;
    EXPECT_EQ(json::parse(r->body)["error"], c.error) << c.why;
    if (c.status == 503) EXPECT_EQ(r->get_header_value("Retry-After"), "1") << c.why;
  }
  // More than the address may send in a minute: none of them is counted.
  for (int i = 0; i < 40; ++i) {
    auto r = svc.post("auth/password", signup("again" + std::to_string(i) + "@example.com"));
    ASSERT_EQ(r.status, 503) << i << ": " << r.text;
  }

  full.release();
  auto after = svc.post("auth/password", signup("after@example.com"));
  EXPECT_EQ(after.status, 200) << "refused sign-ups used up the address's limit: " << after.text;
  auto taken = svc.post("auth/password", signup("taken@example.com"));
  EXPECT_EQ(taken.status, 409) << taken.text;
}

// A "busy" reply waits before it goes out, so a client retrying at once is
// slowed down; the wait holds a timer, not one of the request threads: with
// more refusals waiting than there are threads, /health still answers while
// every one of them is still out.
TEST(AttackFlood, HeldBusyRepliesTakeNoRequestThread) {
  TestService svc;
  svc.start([](Settings& s) {
    s.threads = 2;
    s.busy_hold_ms = 4000;
  });
  FullHashQueue full(svc.accounts().hash_queue());

  const int held = 6;
  std::vector<std::future<httplib::Result>> refused;
  for (int i = 0; i < held; ++i)
    refused.push_back(std::async(std::launch::async, [&svc, i] {
      json body = {{"mode", "signup"},
                   {"email", "held" + std::to_string(i) + "@example.com"},
                   {"password", "Basra-Palm-88"},
                   {"challenge", make_pkce().challenge}};
      return svc.client().Post("/api/v1/auth/password", body.dump(), "application/json");
    }));
  // Each refusal is logged when it is decided, before its hold.
  auto decided = [&svc] {
    std::string log = svc.log_text();
    int n = 0;
    for (size_t at = 0; (at = log.find("\"status\":503", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  while (decided() < held) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  EXPECT_EQ(svc.get("/health").status, 200);
  int out = 0;
  for (auto& f : refused) out += f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  EXPECT_EQ(out, 0) << "a held reply went out before /health was answered";

  for (auto& f : refused) {
    auto r = f.get();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503) << r->body;
    EXPECT_EQ(json::parse(r->body)["error"], "busy");
    EXPECT_EQ(r->get_header_value("Retry-After"), "1");
  }
  full.release();
}

// Processes sharing a store each take a limit's events from it in batches:
// together they never let more than the limit through in a window, and
// refuse early by no more than the batches they hold unspent.
TEST_F(Attack, ALimitSharedByProcessesLetsNoMoreThanItThroughTogether) {
  const int limit = 60;
  RateLimit first(limit, 60 * 1000, &svc.store(), "shared"),
      second(limit, 60 * 1000, &svc.store(), "shared");
  int64_t now = svc.now();
  int allowed = 0;
  for (int i = 0; i < 3 * limit; ++i) allowed += (i % 3 ? first : second).allow("10.0.0.1", now);
  EXPECT_LE(allowed, limit);
  EXPECT_GE(allowed, limit - limit / 10);
  EXPECT_TRUE(first.allow("10.0.0.1", now + 60 * 1000)) << "the next window starts afresh";
  EXPECT_TRUE(first.allow("10.0.0.2", now)) << "another address has its own count";
}

// The e-mail code's stored hash must not be a plain hash of the flow and the
// code: a copy of the row alone would give the code away in a million tries.
TEST_F(Attack, TheStoredCodeHashNeedsTheServersSecret) {
  auto start = svc.post(
      "auth/code/start",
      {{"kind", "email"}, {"to", "code@example.com"}, {"challenge", make_pkce().challenge}});
  ASSERT_EQ(start.status, 200) << start.text;
  std::string flow_id = start.body["flow"], code = svc.code_from_latest_mail();
  auto flow = svc.store().flow(flow_id);
  ASSERT_TRUE(flow && flow->code_hash);
  EXPECT_NE(*flow->code_hash, crypto::sha256_hex(flow_id + ":" + code));
  EXPECT_EQ(flow->code_hash->find(code), std::string::npos);
}

// The data folder holds the database, the mail outbox and the server's
// secret: nobody but the service's own user reads them.
TEST_F(Attack, TheDataFolderAndItsFilesAreTheServicesAlone) {
  fs::path data = svc.folder() + "/data";
  std::vector<fs::path> private_paths = {data, data / "secret"};
  if (!svc.on_postgres()) private_paths.push_back(data / "velmora.sqlite");
  for (const auto& p : private_paths) {
    std::error_code ec;
    auto perms = fs::status(p, ec).permissions();
    ASSERT_FALSE(ec) << p;
    EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none) << p;
  }
}

// An issuer over plain http could be impersonated on the way: only a
// loopback issuer (a developer's own) may go without https.
TEST(AttackGoogle, APlainHttpIssuerIsRefusedUnlessOnLoopback) {
  struct Case {
    const char* issuer;
    bool starts;
  } cases[] = {
      {"http://accounts.example.com", false}, {"http://10.0.0.5:8080", false},
      {"https://accounts.example.com", true}, {"http://127.0.0.1:9", true},
      {"http://localhost:9", true},
  };
  for (const auto& c : cases) {
    TestService svc;
    auto start = [&] {
      svc.start([&](Settings& s) {
        s.google_client_id = "id";
        s.google_client_secret = "secret";
        s.google_issuer = c.issuer;
      });
    };
    if (c.starts)
      EXPECT_NO_THROW(start()) << c.issuer;
    else
      EXPECT_ANY_THROW(start()) << c.issuer;
  }
}

// A symbolic link in a served folder, also one reached as a folder's
// index.html, must not serve a file from outside the folder.
TEST_F(Attack, LinksOutOfAServedFolderServeNothing) {
  fs::path root = svc.folder();
  std::ofstream(root / "secret.txt") << "outside";
  fs::create_directories(root / "site/sub");
  fs::create_symlink(root / "secret.txt", root / "site/index.html");
  fs::create_symlink(root / "secret.txt", root / "site/sub/index.html");
  fs::create_symlink(root / "secret.txt", root / "site/page.txt");
  for (const char* path : {"/", "/sub", "/sub/", "/page.txt"}) {
    auto r = svc.get(path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.text.find("outside"), std::string::npos) << path;
  }
}

// Sends raw bytes on a fresh connection to the service and returns what
// comes back until the service closes it or goes quiet for a few seconds.
std::string raw_exchange(int port, const std::string& bytes) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return "";
  }
  timeval tv{3, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  for (size_t sent = 0; sent < bytes.size();) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the service may refuse before reading it all
    sent += static_cast<size_t>(n);
  }
  std::string reply;
  char buf[65536];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
    reply.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return reply;
}

int status_of(const std::string& reply) {
  if (reply.size() < 12 || reply.compare(0, 5, "HTTP/") != 0) return 0;
  return std::atoi(reply.substr(9, 3).c_str());
}

std::string chunked(const std::string& body) {
  std::string out;
  for (size_t at = 0; at < body.size(); at += 4096) {
    std::string part = body.substr(at, 4096);
    char size[16];
    std::snprintf(size, sizeof size, "%zx", part.size());
    out += std::string(size) + "\r\n" + part + "\r\n";
  }
  return out + "0\r\n\r\n";
}

std::string gzipped(const std::string& text) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY);
  std::string out(compressBound(static_cast<uLong>(text.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The body limit holds for the body as decoded, whatever way it is sent;
// the report route answers 400 (its senders would retry anything else).
TEST_F(Attack, BodiesPastTheLimitAreRefusedHoweverTheyAreSent) {
  std::string big = "{\"item\":\"" + std::string(200 * 1024, 'a') + "\"}";
  std::string gz = gzipped(big);
  ASSERT_LT(gz.size(), 4096u);
  auto post = [](const std::string& path, const std::string& headers, const std::string& body) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
           headers + "\r\n" + body;
  };
  struct Case {
    std::string request;
    int status;
    const char* why;
  } cases[] = {
      {post("/api/v1/auth/password", "Transfer-Encoding: chunked\r\n", chunked(big)), 413,
       "chunked"},
      {post("/api/v1/auth/password",
            "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(gz.size()) + "\r\n", gz),
       415, "gzip: never decoded"},
      {post("/api/v1/report", "Transfer-Encoding: chunked\r\n", chunked(big)), 400,
       "report: 400, not 413"},
      {post("/api/v1/report", "Content-Length: " + std::to_string(big.size()) + "\r\n", big), 400,
       "report with a length"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(status_of(raw_exchange(svc.port(), c.request)), c.status) << c.why;
  EXPECT_EQ(svc.get("/health").status, 200);
}

// Request framing as RFC 9112 has it: a body is framed by a final chunked
// coding or by Content-Length, never by a guess. Anything else is refused
// and the connection closed, so no request can hide inside another's body;
// trailers count against the header limits.
TEST_F(Attack, RequestsFramedAnyOtherWayAreRefusedAndTheConnectionCloses) {
  std::string body = R"({"item":"x"})";
  auto post = [](const std::string& headers, const std::string& rest) {
    return "POST /api/v1/report HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
           headers + "\r\n" + rest;
  };
  std::string many_trailers, long_trailer = "X-Long: " + std::string(64 * 1024, 't') + "\r\n";
  for (int i = 0; i < 2000; ++i) many_trailers += "X-" + std::to_string(i) + ": y\r\n";
  std::string chunk = "c\r\n" + body + "\r\n0\r\n";
  std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
  struct Case {
    std::string request;
    int status;
    const char* why;
  } cases[] = {
      {post("Transfer-Encoding: xchunked\r\n" + length, body), 400,
       "an unknown coding and a length"},
      {post("Transfer-Encoding: chunked\r\n" + length, chunk + "\r\n"), 400,
       "chunked and a length"},
      {post("Transfer-Encoding: gzip\r\n", body), 400, "chunked is not the final coding"},
      {post("Transfer-Encoding: gzip, chunked\r\n", chunk + "\r\n"), 501, "a coding never decoded"},
      {post("Transfer-Encoding: chunked, chunked\r\n", chunk + "\r\n"), 400, "chunked twice"},
      {post("Transfer-Encoding: chunked\r\n", chunk + many_trailers + "\r\n"), 431,
       "2000 trailer fields"},
      {post("Transfer-Encoding: chunked\r\n", chunk + long_trailer + "\r\n"), 431,
       "a 64 KiB trailer"},
  };
  std::string next = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (const auto& c : cases) {
    std::string reply = raw_exchange(svc.port(), c.request + next);
    EXPECT_EQ(status_of(reply), c.status) << c.why << "\n" << reply.substr(0, 300);
    EXPECT_EQ(reply.find("HTTP/1.1", 1), std::string::npos)
        << c.why << ": the connection answered a second request";
  }
  // The same body framed right is taken.
  auto ok = raw_exchange(
      svc.port(), post("Transfer-Encoding: chunked\r\nConnection: close\r\n", chunk + "\r\n"));
  EXPECT_EQ(status_of(ok), svc.post_raw("/api/v1/report", body).status) << ok;
}

// Many overlapping ranges of one file are one range; the reply is never
// larger than the file.
TEST_F(Attack, OverlappingRangesAreMergedAndNeverOutgrowTheFile) {
  fs::path piece = fs::path(svc.folder()) / "books/books/big-book/0123456789abcdef/0.bin";
  fs::create_directories(piece.parent_path());
  std::string bytes(1 << 20, 'x');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  std::ofstream(piece, std::ios::binary) << bytes;
  std::string url = "/books/big-book/0123456789abcdef/0.bin";

  std::string many = "bytes=0-1048575";
  for (int i = 0; i < 199; ++i) many += ",0-1048575";
  auto all = svc.client().Get(url.c_str(), {{"Range", many}});
  ASSERT_TRUE(all);
  EXPECT_LE(all->body.size(), bytes.size());

  struct Case {
    std::string range;
    int status;
    std::string body;
  } cases[] = {
      {"bytes=0-99,50-149", 206, bytes.substr(0, 150)},
      {"bytes=10-19", 206, bytes.substr(10, 10)},
      {"bytes=-5", 206, bytes.substr(bytes.size() - 5)},
      {"bytes=2000000-", 416, ""},
  };
  for (const auto& c : cases) {
    auto r = svc.client().Get(url.c_str(), {{"Range", c.range}});
    ASSERT_TRUE(r) << c.range;
    EXPECT_EQ(r->status, c.status) << c.range;
    if (c.status == 206) EXPECT_EQ(r->body, c.body) << c.range;
  }
}

// Header floods, a request without Host and JSON sent as a form type (which
// another site's page can post without asking) are refused.
TEST_F(Attack, HeaderFloodsHostlessRequestsAndJsonAsTextAreRefused) {
  std::string flood = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (int i = 0; i < 2000; ++i) flood += "X-" + std::to_string(i) + ": y\r\n";
  std::string huge =
      "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(64 * 1024, 'b') + "\r\n";
  std::string signup = R"({"mode":"signup","email":"form@example.com","password":"Basra-Palm-88",)"
                       R"("challenge":")" +
                       make_pkce().challenge + R"("})";
  struct Case {
    std::string request;
    int status;
    const char* why;
  } cases[] = {
      {flood + "\r\n", 431, "2000 headers"},
      {huge + "\r\n", 431, "one 64 KiB header"},
      {"GET /health HTTP/1.1\r\n\r\n", 400, "no Host"},
      {"POST /api/v1/auth/password HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n"
       "Content-Length: " +
           std::to_string(signup.size()) + "\r\n\r\n" + signup,
       415, "JSON as text/plain"},
      {"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 200, "the baseline"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(status_of(raw_exchange(svc.port(), c.request)), c.status) << c.why;
}

int connect_from(const std::string& from, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{}, remote{};
  local.sin_family = remote.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  remote.sin_port = htons(static_cast<uint16_t>(port));
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Connections that send their headers a byte at a time, or nothing at all,
// from other addresses than the student's: they hold no thread, /health
// still answers, and one too slow to send its headers is dropped.
TEST(AttackSlow, TricklingAndIdleConnectionsNeitherStopTheServiceNorStay) {
  TestService svc;
  svc.start([](Settings& s) {
    s.threads = 4;
    s.header_seconds = 1;
  });
  std::vector<int> trickling, idle;
  for (int i = 0; i < 40; ++i) {
    int t = connect_from("127.0.3." + std::to_string(i + 1), svc.port());
    int d = connect_from("127.0.4." + std::to_string(i + 1), svc.port());
    ASSERT_GE(t, 0);
    ASSERT_GE(d, 0);
    ::send(t, "GET /health HTTP/1.1\r\nHost: x\r\nX-Slow: ", 35, MSG_NOSIGNAL);
    trickling.push_back(t);
    idle.push_back(d);
  }
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    while (!stop) {
      for (int fd : trickling) ::send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  for (int i = 0; i < 5; ++i) EXPECT_EQ(svc.get("/health").status, 200);

  // The header limit is one second here: a trickling connection is closed
  // without an answer within a few seconds (recv sees the end, or a reset).
  timeval tv{6, 0};
  setsockopt(trickling[0], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[256];
  ssize_t n = ::recv(trickling[0], buf, sizeof buf, 0);
  EXPECT_LE(n, 0) << "a header sent slower than the limit was answered";
  EXPECT_FALSE(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) << "still open after 6 s";
  stop = true;
  trickle.join();
  for (int fd : trickling) ::close(fd);
  for (int fd : idle) ::close(fd);
  EXPECT_EQ(svc.get("/health").status, 200);
}

// A small SMTP relay on loopback that asks for AUTH and keeps what it is sent.
class FakeRelay {
 public:
  explicit FakeRelay(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0)
      throw std::runtime_error("fake relay cannot listen");
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeRelay() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  // Waits (a few seconds at most) for a mail and returns the whole session.
  std::string wait_for_mail() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return mails_ > 0; });
    return transcript_;
  }

 private:
  void serve() {
    for (;;) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      talk(c);
      ::close(c);
    }
  }
  void say(int c, const std::string& line) { ::send(c, line.data(), line.size(), MSG_NOSIGNAL); }
  void talk(int c) {
    say(c, "220 fake relay\r\n");
    std::string buf;
    bool data = false;
    char chunk[4096];
    for (;;) {
      ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      buf.append(chunk, static_cast<size_t>(n));
      for (size_t end; (end = buf.find("\r\n")) != std::string::npos;) {
        std::string line = buf.substr(0, end);
        buf.erase(0, end + 2);
        {
          std::lock_guard lock(mu_);
          transcript_ += line + "\n";
        }
        if (data) {
          if (line == ".") {
            data = false;
            say(c, "250 queued\r\n");
            std::lock_guard lock(mu_);
            ++mails_;
            cv_.notify_all();
          }
          continue;
        }
        std::string verb = line.substr(0, 4);
        if (verb == "EHLO")
          say(c, "250-fake\r\n250 AUTH PLAIN\r\n");
        else if (line == "AUTH PLAIN")
          say(c, "334 \r\n");
        else if (verb == "AUTH" || (line.size() > 10 && line.find(' ') == std::string::npos))
          say(c, "235 ok\r\n");
        else if (verb == "DATA") {
          data = true;
          say(c, "354 go on\r\n");
        } else if (verb == "QUIT") {
          say(c, "221 bye\r\n");
          return;
        } else
          say(c, "250 ok\r\n");
      }
    }
  }
  int fd_ = -1;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string transcript_;
  int mails_ = 0;
};

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A relay that is down must not fail the request nor lose the mail: the
// code is queued, the request answers at once, and the mail goes out with
// the relay's login once the relay is back.
TEST(AttackMail, ARelayThatIsDownDelaysTheMailButNeverLosesIt) {
  int port = free_port();
  TestService svc;
  svc.start([&](Settings& s) {
    s.smtp = "127.0.0.1:" + std::to_string(port);
    s.smtp_user = "velmora-mail";
    s.smtp_password = "relay-pass-123";
  });
  auto start = svc.post(
      "auth/code/start",
      {{"kind", "email"}, {"to", "relay@example.com"}, {"challenge", make_pkce().challenge}});
  EXPECT_EQ(start.status, 200) << start.text;
  FakeRelay relay(port);
  svc.advance(10 * 60 * 1000);  // past the first retry's time
  std::string session = relay.wait_for_mail();
  EXPECT_NE(session.find("RCPT TO:<relay@example.com>"), std::string::npos) << session;
  // AUTH PLAIN carries base64("\0user\0password").
  std::string plain = crypto::b64url(std::string("\0velmora-mail\0relay-pass-123", 28));
  for (char& ch : plain) ch = ch == '-' ? '+' : ch == '_' ? '/' : ch;
  EXPECT_NE(session.find(plain.substr(0, 20)), std::string::npos) << session;
  for (int i = 0; i < 500 && svc.store().mail_waiting() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(svc.store().mail_waiting(), 0);
}

}  // namespace
}  // namespace velmora::test
