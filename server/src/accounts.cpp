/*
 * Runs sign-up and sign-in by password, emailed code and Google, then the signed-in account's own
 * reads and changes. password, code_start and google_start each require a 43-character challenge
 * and store a Flow through start_flow. code_check and google_back move an email or Google flow
 * from waiting to proved. finish checks the verifier against the challenge, turns a proved flow
 * into used inside one store transaction, and issues a session, creating the account when needed.
 * Hashing and password checks run on the bounded hashes_ queue and answer busy when it is full.
 * authenticate reads sessions through the sessions_ cache, which the store's watch callback tells
 * of changes.
 */
#include "accounts.h"

#include "crypto.h"
#include "rules.h"

namespace velmora {
namespace {

using nlohmann::json;

std::string text_of(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Accepts exactly 43 letters, digits, '-' or '_', the length and alphabet of an unpadded base64url
// SHA-256 digest. Anything else is bad_request before any store read or hash.
bool sane_challenge(const std::string& c) {
  if (c.size() != 43) return false;
  for (char ch : c)
    if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_')) return false;
  return true;
}

// Keyed: the row alone does not give the six digits away.
std::string code_hash(const std::string& secret, const std::string& flow_id,
                      const std::string& code) {
  // The flow id is part of the keyed input, so the same six digits hash differently in every flow,
  // and a stored hash cannot be matched against another flow's code.
  return crypto::hmac_sha256_hex(secret, flow_id + ":" + code);
}

// Builds the right-to-left Arabic page shown in the browser after Google returns. title and text
// go into the markup as given, so they must already be HTML; every caller here passes fixed text.
std::string page(const std::string& title, const std::string& text) {
  return "<!doctype html><html lang=\"ar\" dir=\"rtl\"><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><title>" +
         title +
         "</title><body style=\"font-family:sans-serif;max-width:32rem;margin:4rem auto;padding:0 "
         "1rem;"
         "line-height:1.8\"><h1 style=\"font-size:1.4rem\">" +
         title + "</h1><p>" + text + "</p></body></html>";
}

}  // namespace

// decoy_hash_ is made once from a random password, so a login for an unknown email still pays for
// one hash check. The HashQueue's second argument is half the request threads, at least 1: 8
// threads give 4, and 3 give 1. code_gap_ is built as 1 per 60 000 ms and code_hourly_ as 6 per 3
// 600 000 ms, optionally through shared_limits.
Accounts::Accounts(Store& store, Mailer& mailer, GoogleSignIn& google, Log& log, Clock clock,
                   std::string secret, Store* shared_limits, int request_threads)
    : store_(store),
      mailer_(mailer),
      google_(google),
      log_(log),
      clock_(std::move(clock)),
      secret_(std::move(secret)),
      decoy_hash_(crypto::hash_password(crypto::random_token(16))),
      hashes_(HashQueue::workers_for_machine(), request_threads / 2 > 1 ? request_threads / 2 : 1),
      code_gap_(1, int64_t{60} * 1000, shared_limits, "code_gap"),
      code_hourly_(6, int64_t{3600} * 1000, shared_limits, "code_hourly") {
  // Every store change is passed to the sessions_ cache, so cached sessions hear of ended sessions
  // and changed accounts.
  store_.watch([this](const std::string& what) { sessions_.changed(what); });
}

// The callback captures this, so it is cleared before the object goes, and the store never calls
// into a destroyed Accounts.
Accounts::~Accounts() { store_.watch(nullptr); }

// Password and email sign-in are always offered; Google follows google_.on().
json Accounts::methods() const {
  return {{"password", true}, {"email", true}, {"google", google_.on()}};
}

// Sends only whether a password hash and a Google sub exist, never the values themselves.
json Accounts::student(const Account& a) {
  return {{"id", a.id},
          {"name", a.name},
          {"email", a.email},
          {"province", a.province},
          {"school", a.school},
          {"grade", a.grade},
          {"google", a.google_sub.has_value()},
          {"password", a.pw_hash.has_value()}};
}

// Every start step goes through here. The flow's life is kFlowLife from one clock read, and its id
// is added to the method's own reply as "flow" for the page to finish with.
Outcome Accounts::start_flow(Flow flow, json reply) {
  int64_t now = clock_();
  flow.created = now;
  flow.expires = now + kFlowLife;
  // Flows are kept a day past their end so a late finish hears "expired", not "flow".
  store_.drop_flows_before(now - 24LL * 3600 * 1000);
  store_.put_flow(flow);
  reply["flow"] = flow.id;
  return {"", std::move(reply)};
}

Outcome Accounts::password(const std::string& mode, const std::string& typed_email,
                           const std::string& pw, const std::string& challenge) {
  // Both checks come before any store read or hash, so a malformed request costs nothing.
  if ((mode != "signup" && mode != "login") || !sane_challenge(challenge))
    return Outcome::fail("bad_request");
  auto email = rules::normal_email(typed_email);
  if (!email) return Outcome::fail("email", {{"field", "email"}});
  // Every way on from here waits for a hash: with no room for one, the
  // answer is the same whatever the store holds, so it is not asked.
  if (hashes_.full()) return Outcome::fail("busy");
  auto existing = store_.account_by_email(*email);
  Flow flow;
  flow.id = crypto::random_token(16);
  flow.kind = "password";
  flow.mode = mode;
  flow.challenge = challenge;
  flow.email = *email;
  // Password flows start already proved, because the password itself is the proof. finish can
  // follow at once, with no waiting step.
  flow.state = "proved";
  if (mode == "signup") {
    // A signup with a taken email is refused before the password rules or any hash.
    if (existing) return Outcome::fail("email_taken", {{"field", "email"}});
    auto problem = rules::check_new_password(pw, *email);
    if (problem != rules::PasswordProblem::none)
      return Outcome::fail("password", {{"field", "password"}, {"why", rules::why(problem)}});
    // The new hash travels in the flow and is written only when finish creates the account.
    auto hash = hashes_.run([&] { return crypto::hash_password(pw); });
    if (!hash) return Outcome::fail("busy");
    flow.pw_hash = std::move(*hash);
    return start_flow(std::move(flow), {{"kind", "password"}});
  }
  // A login checks only the length bounds, not the signup rules: an empty password answers short,
  // and one over 128 code points answers long.
  if (pw.empty() || rules::code_points(pw) > 128)
    return Outcome::fail("password",
                         {{"field", "password"}, {"why", pw.empty() ? "short" : "long"}});
  if (!existing || !existing->pw_hash) {
    // An unknown email, or an account without a password, still costs one check against
    // decoy_hash_, so this answer takes about as long as a real check. The check's result is
    // ignored.
    if (!hashes_.run([&] { return crypto::check_password(decoy_hash_, pw); }))
      return Outcome::fail("busy");
    return Outcome::fail(existing ? "no_password" : "no_account", {{"field", "email"}});
  }
  if (auto refused = check_counted(*existing, pw, "password")) return *refused;
  flow.account_id = existing->id;
  // The hash this password was checked against: once the account's password
  // changes or is taken away, the flow finishes nothing.
  flow.pw_hash = existing->pw_hash;
  return start_flow(std::move(flow), {{"kind", "password"}});
}

std::optional<Outcome> Accounts::check_counted(const Account& account, const std::string& pw,
                                               const char* field) {
  // The attempt is counted only once it has its turn at the hash: a caller
  // told "busy" has not used up one of the account's tries.
  std::optional<int> tries;
  // The try is taken and the password checked in one queued task. If take_pw_try gives nothing,
  // check_password is skipped and right is false. tries is the count after this attempt: with
  // kPasswordTries at 5 and tries at 3, left is 2.
  auto right = hashes_.run([&] {
    int64_t now = clock_();
    tries = store_.take_pw_try(account.id, kPasswordTries, now, now + kPasswordLock);
    return tries && crypto::check_password(account.pw_hash.value_or(""), pw);
  });
  if (!right) return Outcome::fail("busy");
  if (!tries) return Outcome::fail("tries", {{"field", field}});
  if (*right) {
    // A right password resets the stored failures to zero.
    store_.save_pw_fails(account.id, 0, 0);
    return std::nullopt;
  }
  // max keeps left from going negative. The try that brings left to 0 already answers tries rather
  // than wrong, so the page learns at once that no tries remain.
  int left = std::max(0, kPasswordTries - *tries);
  log_.info("password_wrong", {{"account", account.id}, {"left", left}});
  if (left == 0) return Outcome::fail("tries", {{"field", field}});
  return Outcome::fail("wrong", {{"field", field}, {"left", left}});
}

Outcome Accounts::code_start(const std::string& kind, const std::string& to,
                             const std::string& challenge) {
  if (!sane_challenge(challenge)) return Outcome::fail("bad_request");
  if (kind != "email") return Outcome::fail("method_off");
  auto email = rules::normal_email(to);
  if (!email) return Outcome::fail("email", {{"field", "email"}});
  int64_t now = clock_();
  // Both limits are keyed by the normalized address, so every spelling that normalizes alike
  // shares them.
  if (!code_gap_.allow(*email, now) || !code_hourly_.allow(*email, now))
    return Outcome::fail("slow_down");
  Flow flow;
  flow.id = crypto::random_token(16);
  flow.kind = "email";
  flow.mode = "code";
  flow.challenge = challenge;
  flow.email = *email;
  flow.state = "waiting";
  // Only the keyed hash of the code is stored; the plain code goes out only in the mail.
  std::string code = crypto::six_digit_code();
  flow.code_hash = code_hash(secret_, flow.id, code);
  flow.code_expires = now + kCodeLife;
  Mail mail{
      *email, "رمز الدخول إلى فلمورا",
      "رمزك لفلمورا: " + code +
          "\n\nيبقى صالح ١٠ دقائق. إذا ما طلبته انت، تجاهل هذي الرسالة وما راح يصير شي بحسابك.\n"};
  // When the mail is refused, the flow is never stored, so no code exists to check.
  if (!mailer_.send(mail)) return Outcome::fail("email_refused", {{"field", "email"}});
  return start_flow(std::move(flow),
                    {{"to", rules::half_hidden(*email)}, {"ttl", kCodeLife / 1000}});
}

Outcome Accounts::code_check(const std::string& flow_id, const std::string& code) {
  auto flow = store_.flow(flow_id);
  if (!flow || flow->kind != "email") return Outcome::fail("flow");
  int64_t now = clock_();
  // The order sets the answer. A proved or used flow says used even after it has expired, and
  // expiry counts both the flow's end and the code's shorter end.
  if (flow->state == "proved" || flow->state == "used") return Outcome::fail("used");
  if (now >= flow->expires || now >= flow->code_expires) return Outcome::fail("expired");
  if (flow->code_tries >= kCodeTries) return Outcome::fail("tries");
  // The length check rules out inputs that cannot match before any hash is computed, and
  // crypto::equal compares the two hex digests.
  bool right = code.size() == 6 && flow->code_hash &&
               crypto::equal(code_hash(secret_, flow->id, code), *flow->code_hash);
  if (!right) {
    // An empty result from count_code_try is answered tries. Otherwise left is kCodeTries minus
    // the count after this try.
    auto tries = store_.count_code_try(flow->id, kCodeTries);
    if (!tries) return Outcome::fail("tries");
    return Outcome::fail("wrong", {{"field", "code"}, {"left", kCodeTries - *tries}});
  }
  // The transition happens only from waiting, so two right codes sent at once prove the flow once,
  // and the loser hears used.
  if (!store_.flow_transition(flow->id, "waiting", "proved")) return Outcome::fail("used");
  return {"", {{"ok", true}}};
}

Outcome Accounts::google_start(const std::string& challenge) {
  if (!sane_challenge(challenge)) return Outcome::fail("bad_request");
  if (!google_.on()) return Outcome::fail("method_off");
  Flow flow;
  flow.id = crypto::random_token(16);
  flow.kind = "google";
  flow.mode = "google";
  flow.challenge = challenge;
  flow.state = "waiting";
  flow.g_state = crypto::random_token(24);
  flow.g_nonce = crypto::random_token(16);
  flow.g_verifier = crypto::random_token(32);
  auto url = google_.page_url(*flow.g_state, *flow.g_nonce, *flow.g_verifier);
  if (!url) return Outcome::fail("busy");
  return start_flow(std::move(flow), {{"url", *url}});
}

std::string Accounts::google_back(const std::string& state, const std::string& code,
                                  const std::string& error) {
  const std::string done_title = "تم";
  const std::string failed_title = "ما زبط";
  // An empty state is never looked up, so it cannot match a flow.
  auto flow = state.empty() ? std::nullopt : store_.flow_by_google_state(state);
  int64_t now = clock_();
  if (!flow || flow->state != "waiting" || now >= flow->expires)
    return page(failed_title, "هذا التسجيل خلص. ارجع لفلمورا وابدأ من جديد.");
  // An error from Google, or no code, cancels the flow, so finish then answers cancelled instead
  // of waiting.
  if (!error.empty() || code.empty()) {
    store_.flow_transition(flow->id, "waiting", "cancelled");
    return page(failed_title,
                "لغيت التسجيل بحساب Google. ارجع لفلمورا وجرّب مرة ثانية أو اختار طريقة ثانية.");
  }
  auto who = google_.exchange(code, flow->g_verifier.value_or(""), flow->g_nonce.value_or(""), now);
  auto email = who ? rules::normal_email(who->email) : std::nullopt;
  if (!who || !email) {
    store_.flow_transition(flow->id, "waiting", "cancelled");
    return page(failed_title, "ما قدرنا نكمّل التسجيل بحساب Google. ارجع لفلمورا وجرّب مرة ثانية.");
  }
  // The Google identity is saved on the still-waiting flow, and the conditional transition then
  // proves it. A flow already moved on by another return shows the ended page.
  flow->g_sub = who->sub;
  flow->g_name = who->name;
  flow->email = *email;
  flow->g_state.reset();  // the way back works once
  flow->state = "waiting";
  store_.put_flow(*flow);
  if (!store_.flow_transition(flow->id, "waiting", "proved"))
    return page(failed_title, "هذا التسجيل خلص. ارجع لفلمورا وابدأ من جديد.");
  return page(done_title, "تأكدنا من حسابك بـ Google. ارجع هسه لفلمورا ونكمّل.");
}

// Used when an email-proving sign-in reaches an existing account. A password set while the email
// was unproved is dropped with all its sessions and flows, and claimed reports this. Either way
// the email counts as proved afterwards. The caller saves the account.
bool Accounts::take_over(Account& account) {
  bool claimed = false;
  if (account.pw_hash && !account.email_proved) {
    // Someone set this password without proving the email; the owner just
    // proved it, so that password and its sessions stop.
    account.pw_hash.reset();
    store_.end_sessions_of(account.id);
    store_.cancel_flows_of(account.id);
    claimed = true;
  }
  account.email_proved = true;
  return claimed;
}

namespace {
// Leaves a transaction without its writes, with the answer to give.
struct Undo {
  Outcome outcome;
};
}  // namespace

Outcome Accounts::finish(const std::string& flow_id, const std::string& verifier,
                         const json* profile, const Device& device) {
  // Checks run before the transaction in this order. An unknown flow and a wrong verifier both
  // answer flow. Then come used, expired, cancelled and waiting. A waiting email flow also answers
  // flow, while a waiting Google flow answers waiting.
  auto flow = store_.flow(flow_id);
  if (!flow || !crypto::pkce_matches(verifier, flow->challenge)) return Outcome::fail("flow");
  if (flow->state == "used") return Outcome::fail("used");
  if (clock_() >= flow->expires) return Outcome::fail("expired");
  if (flow->state == "cancelled") return Outcome::fail("cancelled");
  if (flow->state == "waiting") return Outcome::fail(flow->kind == "google" ? "waiting" : "flow");

  // Only a password login skips the account lookup. A password signup never proved its email, so
  // it never joins an existing account and always needs a profile.
  bool login = flow->kind == "password" && flow->mode == "login";
  bool proved_email = flow->kind != "password";
  Account fresh;  // the details of a new account, checked before anything is written
  if (!login) {
    bool known = false;
    if (proved_email) {
      if (flow->kind == "google" && flow->g_sub)
        known = store_.account_by_google(*flow->g_sub).has_value();
      if (!known) known = store_.account_by_email(flow->email).has_value();
    }
    // A new account needs a valid profile before anything is written. Without one, the page gets
    // need: profile with the email, and the Google name when there is one, as a hint, and the flow
    // stays proved for another finish.
    if (!known) {
      if (!profile) {
        json hint = {{"email", flow->email}};
        if (flow->g_name && !flow->g_name->empty()) hint["name"] = *flow->g_name;
        return {"", {{"need", "profile"}, {"hint", hint}}};
      }
      if (auto bad = check_profile(*profile, fresh); !bad.ok()) return bad;
    }
  }

  // The flow is claimed first and everything it writes goes in the same
  // transaction: two finishes never both win, and the account is read under
  // its lock, so a password change or a claim under way either comes first
  // (and this flow sees it) or waits for this one.
  Outcome result;
  try {
    store_.atomically([&] {
      if (!store_.flow_transition(flow->id, "proved", "used")) throw Undo{Outcome::fail("used")};
      if (login) {
        auto account = flow->account_id ? store_.lock_account(*flow->account_id) : std::nullopt;
        // The flow was proved for one person: it finishes only for that same
        // account, with the password it was proved against still in place.
        if (!account || account->email != flow->email) {
          // Returning rather than throwing commits the used transition, so a login whose account
          // is gone or changed cannot be retried with the same flow.
          result = Outcome::fail("no_account");
          return;
        }
        if (!flow->pw_hash || account->pw_hash != flow->pw_hash) {
          result = Outcome::fail("cancelled");
          return;
        }
        result = issue_session(*flow, *account, "login", false, device);
        return;
      }
      std::optional<Account> account;
      if (proved_email) {
        // A Google flow is matched by its sub first and by email only after that, so an account
        // already linked to this sub is found even when its stored email differs.
        if (flow->kind == "google" && flow->g_sub)
          account = store_.lock_account_by_google(*flow->g_sub);
        if (!account) account = store_.lock_account_by_email(flow->email);
      }
      if (account) {
        bool claimed = take_over(*account);
        // Google is linked only to an account that has no sub yet; an existing sub is left as it
        // is.
        if (flow->kind == "google" && !account->google_sub) account->google_sub = flow->g_sub;
        store_.save_sign_in(*account);
        result = issue_session(*flow, *account, "login", claimed, device);
        return;
      }
      // The account it was going to sign in to went meanwhile: a new one, then.
      if (!profile) throw Undo{{"", {{"need", "profile"}, {"hint", {{"email", flow->email}}}}}};
      // fresh has no name when the profile was not checked before the transaction, which happens
      // when the account existed then. A bad profile now throws and also leaves the flow unused.
      if (fresh.name.empty()) {
        if (auto bad = check_profile(*profile, fresh); !bad.ok()) throw Undo{bad};
      }
      result = create_with_profile(*flow, fresh, device);
    });
  } catch (const Undo& undo) {
    return undo.outcome;
  } catch (const db::Conflict&) {
    return Outcome::fail("email_taken", {{"field", "email"}});
  }
  return result;
}

// Every field is validated before any is written into into, so a refused profile leaves into
// untouched. Name and school are normalized, province and grade are kept as given, and consent
// must be JSON true.
Outcome Accounts::check_profile(const json& profile, Account& into) const {
  auto name = rules::normal_name(text_of(profile, "name"));
  if (!name) return Outcome::fail("name", {{"field", "name"}});
  std::string province = text_of(profile, "province");
  if (!rules::valid_province(province)) return Outcome::fail("province", {{"field", "province"}});
  auto school = rules::normal_school(text_of(profile, "school"));
  if (!school) return Outcome::fail("school", {{"field", "school"}});
  std::string grade = text_of(profile, "grade");
  if (!rules::valid_grade(grade)) return Outcome::fail("grade", {{"field", "grade"}});
  auto consent = profile.find("consent");
  if (consent == profile.end() || !consent->is_boolean() || !consent->get<bool>())
    return Outcome::fail("consent", {{"field", "consent"}});
  into.name = *name;
  into.province = province;
  into.school = *school;
  into.grade = grade;
  return {};
}

// Email proof follows the flow's kind: a password signup starts unproved, which take_over later
// checks. Only a password flow carries a pw_hash into the account.
Outcome Accounts::create_with_profile(Flow& flow, Account account, const Device& device) {
  int64_t now = clock_();
  account.email = flow.email;
  account.pw_hash = flow.pw_hash;
  if (flow.kind == "google") account.google_sub = flow.g_sub;
  account.email_proved = flow.kind != "password";
  account.consent_at = now;
  account.created = now;
  account.id = store_.create_account(account);  // db::Conflict when the email was taken meanwhile
  return issue_session(flow, account, "signup", false, device);
}

Outcome Accounts::issue_session(Flow& flow, Account& account, const std::string& kind, bool claimed,
                                const Device& device) {
  // Only the SHA-256 of the token is stored. The token itself goes back once, in this reply.
  std::string token = crypto::random_token(32);
  int64_t now = clock_();
  store_.create_session(
      {crypto::sha256_hex(token), account.id, now, now, device.app, device.platform});
  log_.info("sign_in",
            {{"account", account.id}, {"kind", kind}, {"way", flow.kind}, {"claimed", claimed}});
  return {"",
          {{"token", token}, {"kind", kind}, {"student", student(account)}, {"claimed", claimed}}};
}

// Tokens outside 20 to 100 bytes are refused before hashing. On a cache miss, the cache's epoch is
// read before the store lookup and passed with the row to put. The cached entry is then tied to
// the cache's state from when the read began.
std::optional<Signed> Accounts::authenticate(const std::string& token) {
  if (token.size() < 20 || token.size() > 100) return std::nullopt;
  std::string hash = crypto::sha256_hex(token);
  int64_t now = clock_();
  auto found = sessions_.find(hash, now);
  if (!found) {
    uint64_t epoch = sessions_.epoch();
    found = store_.session_and_account(hash);
    if (!found || !crypto::equal(found->first.token_hash, hash)) return std::nullopt;
    // A session found idle in the store is not cached; the check below ends it.
    if (now - found->first.seen <= kSessionIdle)
      sessions_.put(hash, found->first, found->second, epoch, now);
  }
  // With kSessionIdle at 30 days, a session last seen 31 days ago is deleted and refused. In this
  // file, only me moves seen forward.
  if (now - found->first.seen > kSessionIdle) {
    store_.end_session(hash);
    return std::nullopt;
  }
  return Signed{std::move(found->first), std::move(found->second)};
}

Outcome Accounts::me(Signed& who, const Device& device) {
  int64_t now = clock_();
  Session& s = who.session;
  bool moved = (!device.app.empty() && device.app != s.app) ||
               (!device.platform.empty() && device.platform != s.platform);
  // Writes only when the device changed or seen is at least kSeenEvery old, so frequent calls do
  // not write every time. Empty device fields keep the stored values.
  if (moved || now - s.seen >= kSeenEvery) {
    s.seen = now;
    if (!device.app.empty()) s.app = device.app;
    if (!device.platform.empty()) s.platform = device.platform;
    store_.touch_session(s);
    sessions_.seen(s);
  }
  return {"", {{"student", student(who.account)}}};
}

Outcome Accounts::update(Signed& who, const json& fields) {
  // Edits a copy and saves only after every field present has passed, so one bad field changes
  // nothing. Absent fields keep their values.
  Account next = who.account;
  if (fields.contains("name")) {
    auto name = rules::normal_name(text_of(fields, "name"));
    if (!name) return Outcome::fail("name", {{"field", "name"}});
    next.name = *name;
  }
  if (fields.contains("province")) {
    next.province = text_of(fields, "province");
    if (!rules::valid_province(next.province))
      return Outcome::fail("province", {{"field", "province"}});
  }
  if (fields.contains("school")) {
    auto school = rules::normal_school(text_of(fields, "school"));
    if (!school) return Outcome::fail("school", {{"field", "school"}});
    next.school = *school;
  }
  if (fields.contains("grade")) {
    next.grade = text_of(fields, "grade");
    if (!rules::valid_grade(next.grade)) return Outcome::fail("grade", {{"field", "grade"}});
  }
  store_.save_profile(next);
  who.account = next;
  return {"", {{"student", student(next)}}};
}

Outcome Accounts::set_password(Signed& who, const std::string& pw, const std::string* current) {
  Account& a = who.account;
  // An account with a password must give the current one, checked and counted like a login try. An
  // account without one sets its first password with no check.
  if (a.pw_hash) {
    if (auto refused = check_counted(a, current ? *current : std::string(), "current"))
      return *refused;
  }
  auto problem = rules::check_new_password(pw, a.email);
  if (problem != rules::PasswordProblem::none)
    return Outcome::fail("password", {{"field", "password"}, {"why", rules::why(problem)}});
  auto hash = hashes_.run([&] { return crypto::hash_password(pw); });
  if (!hash) return Outcome::fail("busy");
  a.pw_hash = std::move(*hash);
  store_.set_password(a.id, *a.pw_hash, who.session.token_hash);
  log_.info("password_changed", {{"account", a.id}});
  return {"", {{"ok", true}, {"student", student(a)}}};
}

// Ends only the session this request was signed with; the account's other sessions stay.
Outcome Accounts::logout(const Signed& who) {
  store_.end_session(who.session.token_hash);
  return {"", {{"ok", true}}};
}

// The account is deleted through the store by id, and the deletion is logged with that id.
Outcome Accounts::remove(const Signed& who) {
  store_.delete_account(who.account.id);
  log_.info("account_deleted", {{"account", who.account.id}});
  return {"", {{"ok", true}}};
}

}  // namespace velmora
