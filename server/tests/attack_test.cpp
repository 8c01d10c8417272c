// The service under attack: each case replays a way in that once worked
// against it and checks that it is shut. Runs on SQLite, or on PostgreSQL when
// VELMORA_TEST_PG is set, like the API suite.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "test_service.h"

namespace velmora::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class Attack : public ::testing::Test {
 protected:
  void SetUp() override { svc.start(); }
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

  auto finish = svc.post("auth/finish", {{"flow", start.body["flow"]}, {"verifier", pkce.verifier}});
  EXPECT_NE(finish.status, 200) << finish.text;
  EXPECT_FALSE(finish.body.contains("token"));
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
    EXPECT_TRUE(r.body["error"] == "wrong" || r.body["error"] == "tries") << r.text;
    refused += r.body["error"] == "tries";
  }
  EXPECT_GE(refused, 29 - 5);
  std::string log = svc.log_text();
  int checked = 0;
  for (size_t at = 0; (at = log.find("\"password_wrong\"", at)) != std::string::npos; ++at)
    ++checked;
  EXPECT_LE(checked, 5) << "passwords checked by the slow hash";
  EXPECT_GE(checked, 1);
}

}  // namespace
}  // namespace velmora::test
