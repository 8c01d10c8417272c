// The account's routes: what the page sends and reads for signing up,
// signing in and the account's own changes.
#include "accounts.h"
#include "router.h"

namespace velmora {
namespace {

using nlohmann::json;

// Returns the body's string at key, or an empty string when the key is absent or holds another
// type. An optional field left out reads as empty and never throws.
std::string text(const Call& c, const char* key) {
  auto it = c.body.find(key);
  return it != c.body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// kApp and kPlatform are appended to the finish schema and to every signed route's schema, so each
// of those requests may carry the device pair.
const Field kApp{"app", FieldType::text, false, 40};
const Field kPlatform{"platform", FieldType::text, false, 20};

// These profile fields are checked again by Accounts::check_profile, which also refuses a profile
// whose consent is missing or not true, although consent is optional here.
const Schema kProfile = {{"name", FieldType::text, false, 400},
                         {"province", FieldType::text, false, 100},
                         {"school", FieldType::text, false, 400},
                         {"grade", FieldType::text, false, 20},
                         {"consent", FieldType::boolean, false}};

// A signup and a login share this schema. mode must then be "signup" or "login", and the challenge
// must pass Accounts' 43-character check.
const Schema kPassword = {{"mode", FieldType::text, true, 10},
                          {"email", FieldType::text, true, 400},
                          {"password", FieldType::text, true, 1024},
                          {"challenge", FieldType::text, true, 100},
                          // What the page keeps beside its pending flow may ride along.
                          {"from", FieldType::text, false, 20}};
const Schema kGoogleStart = {{"challenge", FieldType::text, true, 100},
                             {"from", FieldType::text, false, 20}};
// kind accepts any text up to 20 here, but Accounts::code_start refuses everything except "email"
// with method_off.
const Schema kCodeStart = {{"kind", FieldType::text, true, 20},
                           {"to", FieldType::text, true, 400},
                           {"challenge", FieldType::text, true, 100},
                           {"from", FieldType::text, false, 20}};
// code is accepted up to 40 bytes here, while code_check counts anything not exactly 6 bytes long
// as a wrong code.
const Schema kCodeCheck = {{"flow", FieldType::text, true, 100},
                           {"code", FieldType::text, true, 40}};
const Schema kFinish = {{"flow", FieldType::text, true, 100},
                        {"verifier", FieldType::text, true, 200},
                        {"profile", FieldType::object, false, 0, &kProfile},
                        kApp,
                        kPlatform};
const Schema kDevice = {kApp, kPlatform};
const Schema kUpdate = {{"name", FieldType::text, false, 400},
                        {"province", FieldType::text, false, 100},
                        {"school", FieldType::text, false, 400},
                        {"grade", FieldType::text, false, 20},
                        kApp,
                        kPlatform};
const Schema kSetPassword = {{"password", FieldType::text, true, 1024},
                             {"current", FieldType::text, false, 1024},
                             kApp,
                             kPlatform};
const Schema kEmpty = {kApp, kPlatform};

// Sign-in attempts are few per person: these limits only stop floods.
constexpr RouteLimit kAuthLimit{30};

}  // namespace

// Registers every account route on r. The handlers capture accounts by reference, so it must
// outlive the router. The unsigned routes start, prove and finish flows; the post_signed handlers
// dereference c.who as the signed-in account.
void add_account_routes(Router& r, Accounts& accounts) {
  r.get("auth/methods", [&](Call&) { return Outcome{"", accounts.methods()}; });
  r.post(
      "auth/password", kPassword,
      [&](Call& c) {
        return accounts.password(text(c, "mode"), text(c, "email"), text(c, "password"),
                                 text(c, "challenge"));
      },
      kAuthLimit, [&] { return accounts.hashing_full(); });
  r.post(
      "auth/code/start", kCodeStart,
      [&](Call& c) {
        return accounts.code_start(text(c, "kind"), text(c, "to"), text(c, "challenge"));
      },
      RouteLimit{10});
  r.post(
      "auth/code/check", kCodeCheck,
      [&](Call& c) { return accounts.code_check(text(c, "flow"), text(c, "code")); }, kAuthLimit);
  r.post(
      "auth/google/start", kGoogleStart,
      [&](Call& c) { return accounts.google_start(text(c, "challenge")); }, kAuthLimit);
  r.post(
      "auth/finish", kFinish,
      [&](Call& c) {
        auto it = c.body.find("profile");
        // profile is passed as a pointer so finish can tell no profile sent, which makes it ask
        // for one, from a profile that was sent and must then be valid.
        const json* profile = it != c.body.end() ? &*it : nullptr;
        return accounts.finish(text(c, "flow"), text(c, "verifier"), profile, c.device());
      },
      RouteLimit{60});
  // me has the highest limit here, 600. Besides returning the student, it records the device on
  // the session.
  r.post_signed(
      "me", kDevice, [&](Call& c) { return accounts.me(*c.who, c.device()); }, RouteLimit{600});
  r.post_signed("me/update", kUpdate, [&](Call& c) { return accounts.update(*c.who, c.body); });
  r.post_signed(
      "me/password", kSetPassword,
      [&](Call& c) {
        std::string current = text(c, "current");
        // set_password reads a null current as an empty string. An account that already has a
        // password therefore needs current sent to succeed.
        return accounts.set_password(*c.who, text(c, "password"),
                                     c.body.contains("current") ? &current : nullptr);
      },
      kAuthLimit);
  // Both routes take nothing beyond the device pair, since the signed session alone says whose
  // session or account ends.
  r.post_signed("me/logout", kEmpty, [&](Call& c) { return accounts.logout(*c.who); });
  r.post_signed("me/delete", kEmpty, [&](Call& c) { return accounts.remove(*c.who); });
}

}  // namespace velmora
