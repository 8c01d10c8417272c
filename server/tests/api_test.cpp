// The service over real HTTP on loopback: every account route's success and
// the error codes the page reads, the three ways in ending with PKCE, reports,
// static files, bad input and a restart. Runs on SQLite, or on PostgreSQL
// when VELMORA_TEST_PG is set (see scripts/with-postgres.sh).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "fake_google.h"
#include "test_service.h"

namespace velmora::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Each test gets its own TestService, started in SetUp before the test body runs. Tests use the
// service only through its HTTP helpers, its clock and its store.
class Api : public ::testing::Test {
 protected:
  void SetUp() override { svc.start(); }
  TestService svc;
};

// Posts the four sign-in fields to auth/password and copies the HTTP status into the returned JSON
// under "status", so callers read both from one object. The optional out-pointer also receives the
// status when it is not null. The assignment needs the reply body to be a JSON object or null:
// nlohmann's operator[] turns null into an object but throws on any other type.
json password_start(TestService& svc, const std::string& mode, const std::string& email,
                    const std::string& pw, const Pkce& pkce, int* status = nullptr) {
  auto r =
      svc.post("auth/password",
               {{"mode", mode}, {"email", email}, {"password", pw}, {"challenge", pkce.challenge}});
  if (status) *status = r.status;
  json out = r.body;
  out["status"] = r.status;
  return out;
}

// With no Google client configured, the methods route reports google as false, and starting a
// Google flow gets 503 with method_off instead of a URL.
TEST_F(Api, HealthAndMethodsWithoutGoogle) {
  EXPECT_EQ(svc.get("/health").status, 200);
  auto m = svc.get("/api/v1/auth/methods");
  EXPECT_EQ(m.status, 200);
  EXPECT_EQ(m.body, (json{{"password", true}, {"email", true}, {"google", false}}));
  auto g = svc.post("auth/google/start", {{"challenge", make_pkce().challenge}});
  EXPECT_EQ(g.status, 503);
  EXPECT_EQ(g.body["error"], "method_off");
}

// The password sign-up path goes start, then finish without a profile (answered with
// need=profile), then finish with a profile. The email hint is the trimmed, lower-cased form of
// the address given.
TEST_F(Api, PasswordSignUpAsksForDetailsThenSignsIn) {
  auto pkce = make_pkce();
  auto start = password_start(svc, "signup", " Zainab.Ali@Example.COM ", "Dijla-Furat-7", pkce);
  ASSERT_EQ(start["status"], 200);
  EXPECT_EQ(start["kind"], "password");
  std::string flow = start["flow"];

  auto need = svc.post("auth/finish", {{"flow", flow}, {"verifier", pkce.verifier}});
  EXPECT_EQ(need.status, 200);
  EXPECT_EQ(need.body["need"], "profile");
  EXPECT_EQ(need.body["hint"]["email"], "zainab.ali@example.com");

  // Each detail refused by its own code and field; the flow stays usable.
  struct Case {
    const char* key;
    json value;
    const char* error;
  } cases[] = {
      {"name", "محمد علي", "name"},      // two words
      {"name", "محمد ع حسن", "name"},    // a one-letter word
      {"name", "Ali 42 Hasan", "name"},  // digits
      {"province", "Cairo", "province"}, {"province", "", "province"},
      {"school", "<script>", "school"},  {"grade", "sci5", "grade"},
      {"consent", false, "consent"},
  };
  // Each case starts from good_profile, so only one field is bad. Every case reuses the same flow
  // and verifier, and the flow still finishes afterwards, so a refused profile does not use up the
  // flow.
  for (const auto& c : cases) {
    json profile = good_profile();
    profile[c.key] = c.value;
    auto r = svc.post("auth/finish",
                      {{"flow", flow}, {"verifier", pkce.verifier}, {"profile", profile}});
    EXPECT_EQ(r.status, 400) << c.key;
    EXPECT_EQ(r.body["error"], c.error) << c.key;
    EXPECT_EQ(r.body["field"], c.error) << c.key;
  }
  json profile = good_profile();
  // The stored name keeps the damma and shadda, drops the tatweel (U+0640), and collapses runs of
  // spaces and the outer spaces. The result is the three-word "زينبُ عليّ حسن".
  profile["name"] = "  زينبُ  عليّ\u0640   حسن ";  // marks, elongation and extra spaces
  auto done = svc.post("auth/finish", {{"flow", flow},
                                       {"verifier", pkce.verifier},
                                       {"profile", profile},
                                       {"app", "0.21.0"},
                                       {"platform", "windows"}});
  ASSERT_EQ(done.status, 200) << done.text;
  EXPECT_EQ(done.body["kind"], "signup");
  EXPECT_EQ(done.body["claimed"], false);
  // 256 bits is 32 bytes. Base64 without padding needs ceil(32 × 4 / 3) = 43 characters.
  EXPECT_EQ(done.body["token"].get<std::string>().size(), 43u);  // 256 bits
  json student = done.body["student"];
  EXPECT_EQ(student["email"], "zainab.ali@example.com");
  EXPECT_EQ(student["name"], "زينبُ عليّ حسن");
  // Only the name was overridden, so the province and grade checked here are the ones good_profile
  // supplies.
  EXPECT_EQ(student["province"], "البصرة");
  EXPECT_EQ(student["grade"], "sci6");
  EXPECT_EQ(student["password"], true);
  EXPECT_EQ(student["google"], false);

  // The session token from finish authorises me. app and platform ride along, and the student
  // returned matches the one finish gave, field for field.
  auto me = svc.post("me", {{"app", "0.21.0"}, {"platform", "windows"}}, done.body["token"]);
  EXPECT_EQ(me.status, 200);
  EXPECT_EQ(me.body["student"], student);

  // The flow ended: finishing again is "used".
  auto again = svc.post("auth/finish",
                        {{"flow", flow}, {"verifier", pkce.verifier}, {"profile", good_profile()}});
  // The flow finished once, so a second finish with the same verifier gets 409 "used", not a
  // second account.
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body["error"], "used");

  // sign_in goes through the password route with the new password, so the stored hash is proved,
  // not just the session.
  std::string token = svc.sign_in("zainab.ali@example.com", "Dijla-Furat-7");
  EXPECT_EQ(svc.post("me", json::object(), token).status, 200);
}

// One existing account, then a table of refusals, each given a fresh PKCE pair so no case depends
// on an earlier flow.
TEST_F(Api, PasswordRulesAndRefusals) {
  svc.sign_up("taken@example.com", "Najaf-Road-19");
  // 129 characters is refused with why=long, so the length cap is below 129.
  const std::string too_long(129, 'x');
  struct Case {
    const char* mode;
    const char* email;
    const char* pw;
    int status;
    const char* error;
    const char* why;
  } cases[] = {
      {"signup", "not-an-email", "Najaf-Road-19", 400, "email", nullptr},
      {"signup", "a b@example.com", "Najaf-Road-19", 400, "email", nullptr},
      {"signup", "new@example.com", "abc1234", 400, "password", "short"},
      {"signup", "new@example.com", "12345678", 400, "password", "weak"},
      {"signup", "new@example.com", "aaaaaaaaaa", 400, "password", "weak"},
      {"signup", "new@example.com", too_long.c_str(), 400, "password", "long"},
      {"signup", "TAKEN@example.com", "Najaf-Road-19", 409, "email_taken", nullptr},
      {"login", "nobody@example.com", "Najaf-Road-19", 404, "no_account", nullptr},
      {"other", "new@example.com", "Najaf-Road-19", 400, "bad_request", nullptr},
  };
  // Each case checks status and error; why is checked only for password cases, where the reply
  // says short, weak or long.
  for (const auto& c : cases) {
    auto r = password_start(svc, c.mode, c.email, c.pw, make_pkce());
    EXPECT_EQ(r["status"], c.status) << c.email << " " << c.pw;
    EXPECT_EQ(r["error"], c.error) << c.email << " " << c.pw;
    if (c.why) EXPECT_EQ(r["why"], c.why) << c.pw;
  }
  // Eight Arabic letters are a good password; seven are not.
  EXPECT_EQ(password_start(svc, "signup", "ar@example.com", "كلمةسرطوي", make_pkce())["status"],
            200);
  // Seven Arabic letters are 14 bytes of UTF-8 yet still "short", so the minimum is counted in
  // characters, not bytes.
  EXPECT_EQ(password_start(svc, "signup", "ar@example.com", "كلمةسرط", make_pkce())["why"],
            "short");
}

// Wrong passwords count down through left = 4, 3, 2, 1. The fifth wrong one is answered "tries",
// and from then on even the right password gets 429 until fifteen minutes pass on the service's
// clock.
TEST_F(Api, WrongPasswordsCountDownThenLockForAQuarterHour) {
  svc.sign_up("lock@example.com", "Basra-Palm-88");
  // Four replies with a count left, then the fifth attempt: five wrong passwords in all lock the
  // account.
  for (int left = 4; left >= 1; --left) {
    auto r = password_start(svc, "login", "lock@example.com", "Wrong-Guess-1", make_pkce());
    EXPECT_EQ(r["status"], 403);
    EXPECT_EQ(r["error"], "wrong");
    EXPECT_EQ(r["left"], left);
  }
  EXPECT_EQ(password_start(svc, "login", "lock@example.com", "Wrong-Guess-1", make_pkce())["error"],
            "tries");
  // Even the right password waits out the lock.
  auto locked = password_start(svc, "login", "lock@example.com", "Basra-Palm-88", make_pkce());
  EXPECT_EQ(locked["status"], 429);
  EXPECT_EQ(locked["error"], "tries");
  // advance moves the service's clock, not real time. Fifteen minutes plus 1 ms puts it just past
  // the lock's end.
  svc.advance(15 * 60 * 1000 + 1);
  EXPECT_EQ(
      password_start(svc, "login", "lock@example.com", "Basra-Palm-88", make_pkce())["status"],
      200);
}

// Finish refuses a verifier that does not match the challenge and an unknown flow id, both with
// "flow". After 40 minutes the real flow is 410 "expired", so a flow's life is under 40 minutes.
TEST_F(Api, FinishRefusesAWrongVerifierAnUnknownFlowAndAnOldOne) {
  auto pkce = make_pkce();
  svc.sign_up("flow@example.com", "Mosul-Bridge-5");
  auto start = password_start(svc, "login", "flow@example.com", "Mosul-Bridge-5", pkce);
  auto wrong =
      svc.post("auth/finish", {{"flow", start["flow"]}, {"verifier", make_pkce().verifier}});
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(wrong.body["error"], "flow");
  auto unknown = svc.post("auth/finish", {{"flow", "no-such-flow"}, {"verifier", pkce.verifier}});
  EXPECT_EQ(unknown.body["error"], "flow");
  // A wrong verifier before this did not end the flow: forty minutes later it reports expired, not
  // a flow error.
  svc.advance(40 * 60 * 1000);
  auto old = svc.post("auth/finish", {{"flow", start["flow"]}, {"verifier", pkce.verifier}});
  EXPECT_EQ(old.status, 410);
  EXPECT_EQ(old.body["error"], "expired");
}

// The email-code path goes start, then check, then finish. The mail's code never reaches the log.
TEST_F(Api, EmailCodeSignsUpANewAddressAndKeepsTheCodeOutOfTheLog) {
  auto pkce = make_pkce();
  auto start =
      svc.post("auth/code/start",
               {{"kind", "email"}, {"to", "Code.User@Example.com"}, {"challenge", pkce.challenge}});
  ASSERT_EQ(start.status, 200) << start.text;
  // The address is lower-cased, then masked to its first letter, dots and the domain. ttl 600 is
  // ten minutes in seconds, the same span CodeLimits later advances to make a code expire.
  EXPECT_EQ(start.body["to"], "c•••@example.com");
  EXPECT_EQ(start.body["ttl"], 600);
  // The code is read from the mail the service wrote, and it is six characters long.
  std::string code = svc.code_from_latest_mail();
  ASSERT_EQ(code.size(), 6u);
  EXPECT_NE(svc.latest_mail().find("To: code.user@example.com"), std::string::npos);
  std::string flow = start.body["flow"];

  // Not proved yet: finishing says the flow is not done.
  EXPECT_EQ(svc.post("auth/finish", {{"flow", flow}, {"verifier", pkce.verifier}}).body["error"],
            "flow");
  // Chooses a code guaranteed to differ from the real one, whatever it was.
  std::string wrong_code = code == "000000" ? "111111" : "000000";
  auto wrong = svc.post("auth/code/check", {{"flow", flow}, {"code", wrong_code}});
  EXPECT_EQ(wrong.status, 403);
  EXPECT_EQ(wrong.body["error"], "wrong");
  // One wrong code leaves 4, the same five-try budget as passwords.
  EXPECT_EQ(wrong.body["left"], 4);
  auto right = svc.post("auth/code/check", {{"flow", flow}, {"code", code}});
  EXPECT_EQ(right.status, 200);
  // A proved flow refuses a second check even with the right code.
  EXPECT_EQ(svc.post("auth/code/check", {{"flow", flow}, {"code", code}}).body["error"], "used");

  auto need = svc.post("auth/finish", {{"flow", flow}, {"verifier", pkce.verifier}});
  EXPECT_EQ(need.body["need"], "profile");
  EXPECT_EQ(need.body["hint"]["email"], "code.user@example.com");
  auto done = svc.post("auth/finish",
                       {{"flow", flow}, {"verifier", pkce.verifier}, {"profile", good_profile()}});
  ASSERT_EQ(done.status, 200);
  EXPECT_EQ(done.body["kind"], "signup");
  EXPECT_EQ(done.body["student"]["password"], false);

  // The log must not contain the code, the PKCE verifier or the session token. It does name
  // mail_outbox, so a reader can find the mail.
  std::string log = svc.log_text();
  EXPECT_EQ(log.find(code), std::string::npos);
  EXPECT_EQ(log.find(pkce.verifier), std::string::npos);
  EXPECT_EQ(log.find(done.body["token"].get<std::string>()), std::string::npos);
  EXPECT_NE(log.find("mail_outbox"), std::string::npos);  // says where the mail is
}

// Covers the per-address resend gap, the refused kind and address, the five wrong codes, and
// expiry at the ttl.
TEST_F(Api, CodeLimits) {
  auto pkce = make_pkce();
  auto start =
      svc.post("auth/code/start",
               {{"kind", "email"}, {"to", "limits@example.com"}, {"challenge", pkce.challenge}});
  ASSERT_EQ(start.status, 200);
  // A second code for the same address within the minute.
  auto soon =
      svc.post("auth/code/start",
               {{"kind", "email"}, {"to", "limits@example.com"}, {"challenge", pkce.challenge}});
  // A second start for the same address within a minute gets 429 slow_down, even with the same
  // challenge.
  EXPECT_EQ(soon.status, 429);
  EXPECT_EQ(soon.body["error"], "slow_down");
  EXPECT_EQ(svc.post("auth/code/start",
                     {{"kind", "sms"}, {"to", "x@example.com"}, {"challenge", pkce.challenge}})
                .body["error"],
            "method_off");
  EXPECT_EQ(
      svc.post("auth/code/start", {{"kind", "email"}, {"to", "bad"}, {"challenge", pkce.challenge}})
          .body["error"],
      "email");

  std::string flow = start.body["flow"];
  std::string code = svc.code_from_latest_mail();
  std::string wrong_code = code == "999999" ? "888888" : "999999";
  // Five wrong codes count left down 4, 3, 2, 1, 0. After that the right code is refused with 429
  // "tries".
  for (int left = 4; left >= 0; --left)
    EXPECT_EQ(svc.post("auth/code/check", {{"flow", flow}, {"code", wrong_code}}).body["left"],
              left);
  auto tries = svc.post("auth/code/check", {{"flow", flow}, {"code", code}});
  EXPECT_EQ(tries.status, 429);
  EXPECT_EQ(tries.body["error"], "tries");

  // 61 seconds clears the one-minute resend gap, so a new flow and code can start.
  svc.advance(61 * 1000);
  auto again =
      svc.post("auth/code/start",
               {{"kind", "email"}, {"to", "limits@example.com"}, {"challenge", pkce.challenge}});
  ASSERT_EQ(again.status, 200);
  std::string code2 = svc.code_from_latest_mail();
  // Exactly ten minutes, the 600-second ttl, is already enough for the check to answer 410
  // "expired".
  svc.advance(10 * 60 * 1000);
  auto expired = svc.post("auth/code/check", {{"flow", again.body["flow"]}, {"code", code2}});
  EXPECT_EQ(expired.status, 410);
  EXPECT_EQ(expired.body["error"], "expired");
  // An unknown flow id gets the "flow" error, as finish does.
  EXPECT_EQ(svc.post("auth/code/check", {{"flow", "nope"}, {"code", code2}}).body["error"], "flow");
}

// An account made with a password nobody proved is taken over by whoever proves the mailbox. The
// old sessions end and the password is cleared.
TEST_F(Api, ProvingTheEmailTakesOverAPasswordNobodyProved) {
  std::string squatter = svc.sign_up("owner@example.com", "Squatter-Pass-1");
  auto pkce = make_pkce();
  auto start =
      svc.post("auth/code/start",
               {{"kind", "email"}, {"to", "owner@example.com"}, {"challenge", pkce.challenge}});
  ASSERT_EQ(start.status, 200);
  // Reading the squatter's session first puts it in the session cache. That is what makes the 401
  // later a check that the takeover ends a kept session.
  ASSERT_EQ(svc.post("me", json::object(), squatter).status, 200);  // read once, so kept
  ASSERT_EQ(svc.post("auth/code/check",
                     {{"flow", start.body["flow"]}, {"code", svc.code_from_latest_mail()}})
                .status,
            200);
  // The account exists, so finish needs no profile. It answers kind=login and claimed=true, and
  // the account no longer has a password.
  auto done = svc.post("auth/finish", {{"flow", start.body["flow"]}, {"verifier", pkce.verifier}});
  ASSERT_EQ(done.status, 200) << done.text;
  EXPECT_EQ(done.body["kind"], "login");
  EXPECT_EQ(done.body["claimed"], true);
  EXPECT_EQ(done.body["student"]["password"], false);
  EXPECT_EQ(svc.post("me", json::object(), squatter).status, 401);
  // The squatter's password was removed, so signing in with it reports no_password, not wrong.
  EXPECT_EQ(
      password_start(svc, "login", "owner@example.com", "Squatter-Pass-1", make_pkce())["error"],
      "no_password");
  // A first password needs no current one; afterwards signing in with it works.
  std::string token = done.body["token"];
  // With no password on the account, me/password accepts a new one without "current".
  EXPECT_EQ(svc.post("me/password", {{"password", "Owner-Real-22"}}, token).status, 200);
  svc.sign_in("owner@example.com", "Owner-Real-22");
}

// me/update changes name, province, school and grade; each bad value is refused with its own
// field.
TEST_F(Api, AccountChangesAndTheirRefusals) {
  std::string token = svc.sign_up("change@example.com", "Karbala-Gate-3");
  auto upd = svc.post("me/update",
                      {{"name", "حسن كاظم جواد"},
                       {"province", "النجف"},
                       {"school", "إعدادية الكوفة (للبنين)"},
                       {"grade", "lit6"},
                       {"app", "0.21.0"},
                       {"platform", "windows"}},
                      token);
  ASSERT_EQ(upd.status, 200) << upd.text;
  EXPECT_EQ(upd.body["student"]["name"], "حسن كاظم جواد");
  EXPECT_EQ(upd.body["student"]["grade"], "lit6");
  EXPECT_EQ(svc.post("me", json::object(), token).body["student"]["province"], "النجف");
  struct Case {
    json fields;
    const char* error;
  } cases[] = {
      {{{"name", "حسن"}}, "name"},
      {{{"province", "Paris"}}, "province"},
      {{{"school", "school@home#1"}}, "school"},
      {{{"grade", "x"}}, "grade"},
  };
  for (const auto& c : cases) {
    auto r = svc.post("me/update", c.fields, token);
    EXPECT_EQ(r.status, 400) << c.fields.dump();
    EXPECT_EQ(r.body["error"], c.error);
    EXPECT_EQ(r.body["field"], c.error);
  }
  // Fields the route does not know, or of the wrong type, are refused whole.
  EXPECT_EQ(svc.post("me/update", {{"email", "other@example.com"}}, token).body["error"],
            "bad_request");
  EXPECT_EQ(svc.post("me/update", {{"grade", 6}}, token).body["field"], "grade");
}

TEST_F(Api, PasswordChangeSignsOutTheOtherDevicesOnly) {
  std::string here = svc.sign_up("devices@example.com", "Erbil-Castle-4");
  std::string there = svc.sign_in("devices@example.com", "Erbil-Castle-4");
  auto wrong = svc.post("me/password",
                        {{"password", "Erbil-Castle-5"}, {"current", "nope-nope-nope"}}, here);
  EXPECT_EQ(wrong.status, 403);  // not 401: the page would end its session
  EXPECT_EQ(wrong.body["error"], "wrong");
  // A missing current password is answered like a wrong one.
  auto missing = svc.post("me/password", {{"password", "Erbil-Castle-5"}}, here);
  EXPECT_EQ(missing.body["error"], "wrong");
  auto weak =
      svc.post("me/password", {{"password", "password"}, {"current", "Erbil-Castle-4"}}, here);
  EXPECT_EQ(weak.body["error"], "password");
  EXPECT_EQ(weak.body["why"], "weak");
  auto ok = svc.post("me/password", {{"password", "Erbil-Castle-5"}, {"current", "Erbil-Castle-4"}},
                     here);
  EXPECT_EQ(ok.status, 200);
  // The device that changed the password keeps its session; the other one gets 401 "session".
  EXPECT_EQ(svc.post("me", json::object(), here).status, 200);
  auto gone = svc.post("me", json::object(), there);
  EXPECT_EQ(gone.status, 401);
  EXPECT_EQ(gone.body["error"], "session");
  // The new password signs in.
  svc.sign_in("devices@example.com", "Erbil-Castle-5");
}

TEST_F(Api, LogoutAndDeleteEndTheToken) {
  std::string a = svc.sign_up("bye@example.com", "Kirkuk-Fire-6");
  std::string b = svc.sign_in("bye@example.com", "Kirkuk-Fire-6");
  EXPECT_EQ(svc.post("me/logout", json::object(), a).status, 200);
  // Once a token is logged out, every me route refuses it with 401 session, including logout and
  // delete themselves.
  for (const char* route : {"me", "me/update", "me/logout", "me/delete"}) {
    auto r = svc.post(route, json::object(), a);
    EXPECT_EQ(r.status, 401) << route;
    EXPECT_EQ(r.body["error"], "session") << route;
  }
  EXPECT_EQ(svc.post("me", json::object(), b).status, 200);
  EXPECT_EQ(svc.post("me/delete", json::object(), b).status, 200);
  EXPECT_EQ(svc.post("me", json::object(), b).status, 401);
  // An empty token is refused the same way.
  EXPECT_EQ(svc.post("me", json::object(), "").status, 401);
  // The address is free again.
  svc.sign_up("bye@example.com", "Kirkuk-Fire-7");
}

// Sessions are kept in memory between requests: every way a session ends or
// its account changes shows on the very next request, also for a session
// just read (and so kept).
TEST_F(Api, AKeptSessionFollowsEveryChangeAtOnce) {
  // why labels the case, change acts through one or both tokens, and status is what me with
  // `there` must then return.
  struct Case {
    const char* why;
    std::function<void(const std::string& here, const std::string& there)> change;
    int status;  // of `me` with `there` afterwards
  } cases[] = {
      {"signed out", [&](auto&, auto& there) { svc.post("me/logout", json::object(), there); },
       401},
      {"password changed elsewhere",
       [&](auto& here, auto&) {
         // The password change is made through `here`; it must end `there`, the other device,
         // while `there` sits in the cache.
         svc.post("me/password", {{"password", "Basra-Port-12"}, {"current", "Basra-Port-11"}},
                  here);
       },
       401},
      {"account deleted", [&](auto& here, auto&) { svc.post("me/delete", json::object(), here); },
       401},
      {"details changed elsewhere",
       [&](auto& here, auto&) {
         // A rename through `here` must show in `there`'s very next read, not in a stale cached
         // copy.
         svc.post("me/update", {{"name", "حسن كاظم جواد"}}, here);
       },
       200},
  };
  // n gives each case its own address, so accounts from earlier cases cannot interfere.
  int n = 0;
  for (const auto& c : cases) {
    std::string email = "kept" + std::to_string(n++) + "@example.com";
    std::string here = svc.sign_up(email, "Basra-Port-11");
    std::string there = svc.sign_in(email, "Basra-Port-11");
    // Reads `there` once before the change so its session is cached. The next read then checks
    // that the cache followed the change.
    ASSERT_EQ(svc.post("me", json::object(), there).status, 200) << c.why;
    c.change(here, there);
    auto r = svc.post("me", json::object(), there);
    EXPECT_EQ(r.status, c.status) << c.why;
    // The name is checked only for the case that keeps the session alive.
    if (c.status == 200) EXPECT_EQ(r.body["student"]["name"], "حسن كاظم جواد") << c.why;
  }
}

// Two processes on one store. On PostgreSQL a session signed out on one is
// refused on the other once the database's notice arrives (the clock held,
// so nothing else could end it); a second process on one SQLite file hears
// no notices and keeps a session it read for SessionCache::kLife at most.
TEST(ApiTwoProcesses, ASessionSignedOutOnOneIsRefusedOnTheOther) {
  // Two services share one store: `two` is built from `one`, and its clock is held before it
  // starts. On PostgreSQL, only the database's notices can then change what `two` has cached.
  TestService one;
  one.start();
  TestService two(one);
  two.hold_clock();
  two.start();
  std::string gone = one.sign_up("two@example.com", "Mosul-Bridge-8");
  std::string renamed = one.sign_in("two@example.com", "Mosul-Bridge-8");
  // `two` reads both sessions, so it holds both in its cache before `one` changes them.
  ASSERT_EQ(two.post("me", json::object(), gone).status, 200);
  ASSERT_EQ(two.post("me", json::object(), renamed).status, 200);
  ASSERT_EQ(one.post("me/logout", json::object(), gone).status, 200);
  ASSERT_EQ(one.post("me/update", {{"name", "حسن كاظم جواد"}}, renamed).status, 200);
  // `one` made the changes itself, so it refuses at once.
  EXPECT_EQ(one.post("me", json::object(), gone).status, 401);
  auto name_on_two = [&] {
    return two.post("me", json::object(), renamed).body["student"].value("name", "");
  };
  // Polls every 10 ms until `two` refuses the signed-out session and reports the new name. The
  // loop stops after 30 seconds, and the expectations below then fail.
  if (one.on_postgres()) {
    // Waits for the notices; the deadline only stops a broken run.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (
        (two.post("me", json::object(), gone).status != 401 || name_on_two() != "حسن كاظم جواد") &&
        std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } else {
    // SQLite brings no notice, so `two` still serves the cached session. Advancing by
    // SessionCache::kLife drops the entry, and the next read goes to the store.
    EXPECT_EQ(two.post("me", json::object(), gone).status, 200);
    two.advance(SessionCache::kLife);
  }
  // Both branches end in the same state: the signed-out session is refused and the rename is
  // visible on `two`.
  EXPECT_EQ(two.post("me", json::object(), gone).status, 401);
  EXPECT_EQ(name_on_two(), "حسن كاظم جواد");
}

// The full Google sign-in runs against FakeGoogle standing in as the issuer: first sign-up, then a
// straight login, a replayed way back, a password attempt on a Google-only account, and a cancel.
TEST(ApiGoogle, GoogleFlowEndToEnd) {
  FakeGoogle google;
  TestService svc;
  // Points the service's Google settings at the fake issuer before start, which turns the google
  // method on.
  svc.start([&](Settings& s) {
    s.google_client_id = FakeGoogle::kClientId;
    s.google_client_secret = FakeGoogle::kClientSecret;
    s.google_issuer = google.issuer();
  });
  EXPECT_EQ(svc.get("/api/v1/auth/methods").body["google"], true);

  // Splits the URL at "/authorize" into the issuer's base and path, then fetches it from the
  // issuer and expects a 302. It follows Location to the service, keeping only the part from
  // "/api/v1/" on.
  auto follow = [&](const std::string& url) {
    // The "browser": the issuer's page sends it back to the service.
    auto cut = url.find("/authorize");
    httplib::Client issuer(url.substr(0, cut));
    auto r = issuer.Get(url.substr(cut).c_str());
    EXPECT_TRUE(r && r->status == 302);
    std::string back = r->get_header_value("Location");
    return svc.get(back.substr(back.find("/api/v1/")));
  };

  // Primes the fake issuer with the account it reports next. The email and name then reappear in
  // finish's hint.
  google.next({"g-100", "Student.G@gmail.com", "Noor Ahmed Salih", true});
  auto pkce = make_pkce();
  auto start = svc.post("auth/google/start", {{"challenge", pkce.challenge}});
  ASSERT_EQ(start.status, 200) << start.text;
  std::string url = start.body["url"];
  EXPECT_NE(url.find("code_challenge="), std::string::npos);
  auto waiting =
      svc.post("auth/finish", {{"flow", start.body["flow"]}, {"verifier", pkce.verifier}});
  // Until the browser comes back, finish answers 409 "waiting", so a client can poll it.
  EXPECT_EQ(waiting.status, 409);
  EXPECT_EQ(waiting.body["error"], "waiting");
  auto page = follow(url);
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.text.find("ارجع"), std::string::npos);
  auto need = svc.post("auth/finish", {{"flow", start.body["flow"]}, {"verifier", pkce.verifier}});
  EXPECT_EQ(need.body["need"], "profile");
  // The email hint is lower-cased, while the name keeps its case.
  EXPECT_EQ(need.body["hint"]["email"], "student.g@gmail.com");
  EXPECT_EQ(need.body["hint"]["name"], "Noor Ahmed Salih");
  auto done = svc.post(
      "auth/finish",
      {{"flow", start.body["flow"]}, {"verifier", pkce.verifier}, {"profile", good_profile()}});
  ASSERT_EQ(done.status, 200) << done.text;
  EXPECT_EQ(done.body["student"]["google"], true);
  EXPECT_EQ(done.body["student"]["password"], false);

  // The same Google account again: straight in.
  auto pkce2 = make_pkce();
  auto again = svc.post("auth/google/start", {{"challenge", pkce2.challenge}});
  // The same Google account comes back, so finish answers login with no profile step.
  follow(again.body["url"]);
  auto login =
      svc.post("auth/finish", {{"flow", again.body["flow"]}, {"verifier", pkce2.verifier}});
  EXPECT_EQ(login.body["kind"], "login");
  // A way back seen twice does nothing the second time.
  EXPECT_NE(follow(again.body["url"]).text.find("ما زبط"), std::string::npos);

  // Google-only account: password sign-in says so.
  EXPECT_EQ(
      password_start(svc, "login", "student.g@gmail.com", "Anything-123", make_pkce())["error"],
      "no_password");

  // Cancelling on the issuer's page.
  auto pkce3 = make_pkce();
  auto cancel = svc.post("auth/google/start", {{"challenge", pkce3.challenge}});
  std::string state_url = cancel.body["url"];
  // Adding 6 skips "state=". If no '&' followed, find would return npos, and npos minus state_at
  // makes substr take the rest of the string.
  auto state_at = state_url.find("state=") + 6;
  std::string state = state_url.substr(state_at, state_url.find('&', state_at) - state_at);
  // An error from the issuer with a valid state marks the flow cancelled, and finish reports
  // "cancelled".
  svc.get("/api/v1/auth/google/back?error=access_denied&state=" + state);
  EXPECT_EQ(svc.post("auth/finish", {{"flow", cancel.body["flow"]}, {"verifier", pkce3.verifier}})
                .body["error"],
            "cancelled");
  // The state value must not appear in the log.
  EXPECT_EQ(svc.log_text().find("state="), std::string::npos);
}

// Reports are stored or refused whole: two good ones, eight bad ones, and a store count of 2 at
// the end.
TEST_F(Api, ReportsAreTakenOrRefusedWhole) {
  auto ok =
      svc.post("report", {{"item", "chem-6sci-2025:q17"}, {"reason", "answer"}, {"app", "0.21.0"}});
  EXPECT_EQ(ok.status, 200);
  // An empty app string is accepted; item and reason are what must be valid.
  EXPECT_EQ(svc.post("report", {{"item", "q1"}, {"reason", "other"}, {"app", ""}}).status, 200);
  json bad[] = {
      {{"item", ""}, {"reason", "answer"}, {"app", "1"}},
      {{"item", "q1"}, {"reason", "spam"}, {"app", "1"}},
      {{"item", "q1"}, {"app", "1"}},
      {{"item", 17}, {"reason", "answer"}, {"app", "1"}},
      {{"item", "q1"}, {"reason", "answer"}, {"app", "1"}, {"name", "someone"}},
      {{"item", std::string(300, 'q')}, {"reason", "answer"}, {"app", "1"}},
      {{"item", "q\n1"}, {"reason", "answer"}, {"app", "1"}},
      json::array(),
  };
  for (const auto& b : bad) EXPECT_EQ(svc.post("report", b).status, 400) << b.dump();
  // Two reports are counted, so no refused report left a row.
  EXPECT_EQ(svc.store().report_count(), 2);
}

// Raw bodies sent to the password route cover broken or non-object JSON, deep nesting, extra or
// mistyped fields, a short challenge, invalid UTF-8 and an oversized body. Each gets an error
// reply, and none is logged as an error.
TEST_F(Api, BadRequestsAreRefusedWithoutHarm) {
  struct Case {
    std::string body;
    int status;
  } cases[] = {
      {"{", 400},
      {"not json", 400},
      {"[1,2]", 400},
      {"\"text\"", 400},
      {std::string(20, '[') + std::string(20, ']'), 400},
      {R"({"mode":"signup","email":"a@b.co","password":"x","challenge":"c","extra":1})", 400},
      {R"({"mode":1,"email":"a@b.co","password":"x","challenge":"c"})", 400},
      {R"({"mode":"signup","email":"a@b.co","password":"Longer-pass-1","challenge":"short"})", 400},
      {"{\"mode\":\"signup\",\"email\":\"\xff\xfe\",\"password\":\"x\",\"challenge\":\"c\"}", 400},
      {"{\"a\":\"" + std::string(70 * 1024, 'a') + "\"}", 413},
  };
  // Every refusal, the 413 included, carries a JSON body with "error".
  for (const auto& c : cases) {
    auto r = svc.post_raw("/api/v1/auth/password", c.body);
    EXPECT_EQ(r.status, c.status) << c.body.substr(0, 60);
    EXPECT_TRUE(r.body.contains("error")) << c.body.substr(0, 60);
  }
  // An unknown API path is 404, and the service stays up afterwards.
  EXPECT_EQ(svc.post_raw("/api/v1/no/such/route", "{}").status, 404);
  EXPECT_EQ(svc.get("/health").status, 200);  // still up
  EXPECT_EQ(svc.log_text().find("\"level\":\"error\""), std::string::npos);
}

TEST_F(Api, StaticFilesAndTheirCaching) {
  // Files go on disk under the service's folder. URL /books/... is served from books/books/...,
  // /download and / come from site/, and /content from content/.
  fs::path root = svc.folder();
  auto write = [&](const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  };
  // 64 hex characters, the shape of a content file name.
  std::string sha(64, 'a');
  // The explicit length 7 keeps the leading NUL, which would otherwise end the C string. HEAD
  // later expects Content-Length 7.
  write(root / "books/books/chem-6sci-2025/0123456789abcdef/0.bin",
        std::string("\x00\x01piece", 7));
  write(root / "content/latest/release.json", R"({"manifest":"{}","sig":null})");
  write(root / ("content/files/" + sha + ".json"), R"({"kind":"catalog"})");
  write(root / "site/download/latest.json", R"({"windows":{"code":2}})");
  write(root / "site/index.html", "<!doctype html>page");
  // secret.txt sits outside every served tree; each case checks its text never comes back.
  write(root / "secret.txt", "outside");

  struct Case {
    std::string path;
    int status;
    const char* type;
    const char* cache;
  } cases[] = {
      {"/books/chem-6sci-2025/0123456789abcdef/0.bin", 200, "application/octet-stream",
       "immutable"},
      {"/content/latest/release.json", 200, "application/json", "no-store"},
      {"/content/files/" + sha + ".json", 200, "application/json", "immutable"},
      {"/download/latest.json", 200, "application/json", "no-store"},
      {"/", 200, "text/html", "no-cache"},
      {"/books/chem-6sci-2025/0123456789abcdef/1.bin", 404, nullptr, nullptr},
      {"/books/../secret.txt", 404, nullptr, nullptr},
      {"/books/chem-6sci-2025/0123456789abcdef/..%2f..%2f..%2fsecret.txt", 404, nullptr, nullptr},
      {"/content/files/../../secret.txt", 404, nullptr, nullptr},
      {"/%2e%2e/secret.txt", 404, nullptr, nullptr},
      {"/..%2fsecret.txt", 404, nullptr, nullptr},
      {"/download/..%2f..%2fsecret.txt", 404, nullptr, nullptr},
      {"/.hidden", 404, nullptr, nullptr},
      {"/api/v1/books", 404, nullptr, nullptr},
  };
  // Each path, including the ones using "..", %2f, %2e and a dot-file, is either served with its
  // type and Cache-Control or is 404 without the secret's text.
  for (const auto& c : cases) {
    auto r = svc.client().Get(c.path.c_str());
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.path;
    if (c.type)
      EXPECT_NE(r->get_header_value("Content-Type").find(c.type), std::string::npos) << c.path;
    if (c.cache)
      EXPECT_NE(r->get_header_value("Cache-Control").find(c.cache), std::string::npos) << c.path;
    EXPECT_EQ(r->body.find("outside"), std::string::npos) << c.path;
  }
  // HEAD reports the file's 7 bytes and sends no body.
  auto head = svc.client().Head("/books/chem-6sci-2025/0123456789abcdef/0.bin");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->get_header_value("Content-Length"), "7");
  EXPECT_TRUE(head->body.empty());
}

// Only app origins are echoed in Access-Control-Allow-Origin; another origin gets no such header.
TEST_F(Api, CorsAllowsOnlyTheAppOrigins) {
  auto allowed = svc.get("/api/v1/auth/methods", {{"Origin", "velmora://app"}});
  auto r = svc.client().Get("/api/v1/auth/methods", {{"Origin", "velmora://app"}});
  EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), "velmora://app");
  auto other = svc.client().Get("/api/v1/auth/methods", {{"Origin", "https://evil.example"}});
  EXPECT_FALSE(other->has_header("Access-Control-Allow-Origin"));
  // A preflight from the loopback origin gets 204 and lists authorization among the allowed
  // headers.
  auto pre = svc.client().Options("/api/v1/me", {{"Origin", "http://127.0.0.1:8787"},
                                                 {"Access-Control-Request-Method", "POST"}});
  EXPECT_EQ(pre->status, 204);
  EXPECT_NE(pre->get_header_value("Access-Control-Allow-Headers").find("authorization"),
            std::string::npos);
  (void)allowed;
}

// Accounts, sessions and reports outlive a restart on the same store.
TEST_F(Api, ARestartKeepsAccountsSessionsAndReports) {
  std::string token = svc.sign_up("stay@example.com", "Samarra-Spiral-9");
  svc.post("report", {{"item", "q9"}, {"reason", "place"}, {"app", "0.21.0"}});
  svc.start();  // stops and starts on the same store
  EXPECT_EQ(svc.post("me", json::object(), token).body["student"]["email"], "stay@example.com");
  // Only the one report posted before the restart is in the store.
  EXPECT_EQ(svc.store().report_count(), 1);
  svc.sign_in("stay@example.com", "Samarra-Spiral-9");
}

}  // namespace
}  // namespace velmora::test
