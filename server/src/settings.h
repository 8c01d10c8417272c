// Service settings: each one a command-line flag with a matching environment
// variable (VELMORA_ and the flag's name in capitals, '-' as '_'). A flag wins
// over the environment; the environment wins over the default.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

struct Settings {
  std::string listen = "127.0.0.1:8787";
  std::string data = "velmora-data";  // SQLite file and the mail outbox
  std::string pg;                     // PostgreSQL conninfo; empty = SQLite
  std::string books;                  // folder holding books/<id>/<v>/<i>.bin
  std::string content;                // folder holding latest/ and files/
  std::string site;                   // folder holding download/latest.json
  std::string web;                    // the page's web build, served at /
  std::vector<std::string> origins = {"velmora://app", "http://127.0.0.1:8787"};
  std::string public_url;  // how browsers reach us (Google's way back)
  std::string mail_from = "Velmora <no-reply@velmora.local>";
  std::string smtp;  // the relay: smtp://HOST:PORT, smtps://HOST:PORT or HOST:PORT; empty = outbox
  std::string smtp_user, smtp_password;  // the relay's login, when it asks for one
  std::string google_client_id;
  std::string google_client_secret;
  std::string google_issuer = "https://accounts.google.com";
  // Keys the stored hashes of e-mail codes; several processes on one database
  // share it. Empty: DATA/secret, made on the first start.
  std::string secret;
  // Peers (a reverse proxy) whose X-Real-IP header names the client.
  std::vector<std::string> trusted_proxies;
  int header_seconds = 10;  // a request's headers must be in within this time
  int threads = 16;
  int busy_hold_ms = 500;  // a "busy" reply waits this long before it goes out

  std::string host() const;
  int port() const;
  std::string base_url() const;  // public_url, else http://listen
  bool google_on() const { return !google_client_id.empty() && !google_client_secret.empty(); }
};

struct ParsedArgs {
  Settings settings;
  bool help = false;
  std::string error;  // non-empty when the command line is wrong
};

ParsedArgs parse_settings(int argc, const char* const* argv,
                          const std::function<const char*(const char*)>& getenv_fn);
std::string settings_help();

}  // namespace velmora
