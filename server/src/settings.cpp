/*
 * Turns environment variables and command-line flags into Settings through one table of flags,
 * each pairing a name and help text with a setter that also checks the value. parse_settings
 * applies every environment variable first and then the arguments in order, so a flag overrides
 * the environment and a later flag overrides an earlier one. The first bad argument stops parsing,
 * while a bad environment value is recorded and loading goes on. settings_help prints the same
 * table, so the help text and the accepted flags come from one list.
 */
#include "settings.h"

#include <cstdlib>
#include <sstream>

namespace velmora {
namespace {

// One row of the table: set stores the value into Settings and returns false when it is not
// acceptable. Several setters store the value even then, and parsing stops on that error.
struct Flag {
  const char* name;
  const char* help;
  std::function<bool(Settings&, const std::string&)> set;
};

// Splits on commas and trims spaces, not tabs, at both ends. Empty parts are dropped, so "a, ,b,"
// gives {"a","b"}.
std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) {
    while (!part.empty() && part.front() == ' ') part.erase(part.begin());
    while (!part.empty() && part.back() == ' ') part.pop_back();
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

// A whole number from lo to hi, and nothing else, into `out`.
bool whole_number(const std::string& v, long lo, long hi, int& out) {
  char* end = nullptr;
  // strtol skips leading whitespace and stops at the first character that is not a digit, so a
  // non-zero *end means trailing text such as "10s". An empty string is refused by its own test. A
  // value beyond long's range comes back clamped and fails the lo/hi test.
  long n = std::strtol(v.c_str(), &end, 10);
  if (v.empty() || !end || *end || n < lo || n > hi) return false;
  out = static_cast<int>(n);
  return true;
}

// Built once, on the first call. This order is the order in which environment variables are read
// and in which the help lists the flags.
const std::vector<Flag>& flags() {
  static const std::vector<Flag> all = {
      {"listen", "ADDR:PORT to listen on (default 127.0.0.1:8787)",
       [](Settings& s, const std::string& v) {
         s.listen = v;
         // Only some colon is required here; whether the port part is a number is checked through
         // port() once all input has been read.
         return v.rfind(':') != std::string::npos;
       }},
      {"data", "folder for the SQLite file and the mail outbox (default ./velmora-data)",
       [](Settings& s, const std::string& v) {
         s.data = v;
         return !v.empty();
       }},
      {"pg", "PostgreSQL conninfo; when given, PostgreSQL is used instead of SQLite",
       [](Settings& s, const std::string& v) {
         s.pg = v;
         return true;
       }},
      {"books", "folder whose books/<id>/<v>/<i>.bin pieces are served",
       [](Settings& s, const std::string& v) {
         s.books = v;
         return true;
       }},
      {"content",
       "content channel folder (latest/release.json, files/<sha256>.json), served under /content/",
       [](Settings& s, const std::string& v) {
         s.content = v;
         return true;
       }},
      {"site", "site folder (download/latest.json, and the page at / when --web is not given)",
       [](Settings& s, const std::string& v) {
         s.site = v;
         return true;
       }},
      {"web", "the page's web build, served at /",
       [](Settings& s, const std::string& v) {
         s.web = v;
         return true;
       }},
      {"origins",
       "comma-separated app origins allowed by CORS (default velmora://app,http://127.0.0.1:8787)",
       [](Settings& s, const std::string& v) {
         s.origins = split_list(v);
         return true;
       }},
      {"public-url", "the address browsers use to reach this service (default http://LISTEN)",
       [](Settings& s, const std::string& v) {
         s.public_url = v;
         return true;
       }},
      {"mail-from", "sender of the sign-in code mails",
       [](Settings& s, const std::string& v) {
         s.mail_from = v;
         return !v.empty();
       }},
      {"smtp",
       "SMTP relay as smtp://HOST:PORT (STARTTLS), smtps://HOST:PORT or HOST:PORT; without it "
       "mails go to DATA/outbox",
       [](Settings& s, const std::string& v) {
         s.smtp = v;
         return true;
       }},
      {"smtp-user", "login name at the SMTP relay",
       [](Settings& s, const std::string& v) {
         s.smtp_user = v;
         return true;
       }},
      {"smtp-password", "password at the SMTP relay (prefer the environment variable)",
       [](Settings& s, const std::string& v) {
         s.smtp_password = v;
         return true;
       }},
      {"google-client-id",
       "Google OAuth client id (Google sign-in is offered when id and secret are set)",
       [](Settings& s, const std::string& v) {
         s.google_client_id = v;
         return true;
       }},
      {"google-client-secret", "Google OAuth client secret (prefer the environment variable)",
       [](Settings& s, const std::string& v) {
         s.google_client_secret = v;
         return true;
       }},
      {"google-issuer", "OpenID Connect issuer (default https://accounts.google.com)",
       [](Settings& s, const std::string& v) {
         s.google_issuer = v;
         return !v.empty();
       }},
      {"secret",
       "the server's secret key (prefer the environment variable; default: DATA/secret, made "
       "on the first start)",
       [](Settings& s, const std::string& v) {
         s.secret = v;
         // A secret given here must have at least 32 characters, the same floor load_secret
         // applies to the secret file.
         return v.size() >= 32;
       }},
      {"trusted-proxies",
       "comma-separated addresses of reverse proxies whose X-Real-IP header names the client",
       [](Settings& s, const std::string& v) {
         s.trusted_proxies = split_list(v);
         return true;
       }},
      {"header-seconds", "seconds a client has to send a request's headers (default 10)",
       [](Settings& s, const std::string& v) { return whole_number(v, 1, 300, s.header_seconds); }},
      {"busy-hold-ms",
       "milliseconds a \"busy\" reply is held before it is sent, so a client retrying at once "
       "cannot flood the service with refusals (default 500; 0 sends it at once)",
       [](Settings& s, const std::string& v) { return whole_number(v, 0, 5000, s.busy_hold_ms); }},
      {"threads", "threads serving requests (default 16)",
       [](Settings& s, const std::string& v) { return whole_number(v, 1, 256, s.threads); }},
  };
  return all;
}

// For example, "busy-hold-ms" becomes VELMORA_BUSY_HOLD_MS.
std::string env_name(const std::string& flag) {
  std::string out = "VELMORA_";
  for (char c : flag)
    out += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// Everything before the last colon, so "[::1]:8787" gives "[::1]" with its brackets. Without a
// colon, rfind gives npos and the whole string comes back.
std::string Settings::host() const { return listen.substr(0, listen.rfind(':')); }

int Settings::port() const {
  try {
    // Everything after the last colon. Without a colon, npos + 1 wraps to 0 and the whole string
    // is tried. stoi throws when there are no digits or the number is out of int range, and that
    // gives -1.
    return std::stoi(listen.substr(listen.rfind(':') + 1));
  } catch (...) {
    return -1;
  }
}

std::string Settings::base_url() const {
  std::string url = public_url.empty() ? "http://" + listen : public_url;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

ParsedArgs parse_settings(int argc, const char* const* argv,
                          const std::function<const char*(const char*)>& getenv_fn) {
  ParsedArgs out;
  // The environment comes first, each set variable going through the same setter as its flag. A
  // bad one records an error but the rest still load, and a later bad one replaces the message.
  for (const auto& f : flags()) {
    if (const char* v = getenv_fn(env_name(f.name).c_str())) {
      if (!f.set(out.settings, v)) out.error = "bad value in " + env_name(f.name);
    }
  }
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      out.help = true;
      continue;
    }
    // Only the forms --name=value and --name value exist; a bare word stops parsing.
    if (arg.rfind("--", 0) != 0) {
      out.error = "unexpected argument: " + arg;
      break;
    }
    std::string name = arg.substr(2), value;
    // The split is on the first '=', so a value may itself contain '=', as a PostgreSQL conninfo
    // does.
    auto eq = name.find('=');
    bool has_value = eq != std::string::npos;
    if (has_value) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const Flag* flag = nullptr;
    for (const auto& f : flags())
      if (name == f.name) flag = &f;
    if (!flag) {
      out.error = "unknown flag: --" + name;
      break;
    }
    // Without '=', the next argument is taken as the value even when it starts with "--": "--pg
    // --threads 4" sets pg to "--threads", and "4" is then an unexpected argument.
    if (!has_value) {
      if (i + 1 >= argc) {
        out.error = "--" + name + " needs a value";
        break;
      }
      value = argv[++i];
    }
    if (!flag->set(out.settings, value)) {
      out.error = "bad value for --" + name;
      break;
    }
  }
  // The port is checked last, so it covers a listen value from either source. The check is skipped
  // when an earlier error is already reported.
  if (out.error.empty() && out.settings.port() < 0) out.error = "bad port in --listen";
  return out;
}

std::string settings_help() {
  std::ostringstream out;
  out << "velmora-server: the Velmora web service\n\nUsage: velmora-server [flags]\n\n";
  for (const auto& f : flags()) {
    std::string left = std::string("  --") + f.name + " VALUE";
    // Each flag is padded to column 32, or followed by one space when it is longer. The
    // environment variable goes on its own line, under the help text.
    out << left << std::string(left.size() < 32 ? 32 - left.size() : 1, ' ') << f.help << "\n"
        << std::string(32, ' ') << "env " << env_name(f.name) << "\n";
  }
  out << "  --help                        this text\n";
  return out.str();
}

}  // namespace velmora
