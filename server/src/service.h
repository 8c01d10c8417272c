// The whole service assembled: store, mail, Google, accounts, reports, the
// API routes and the static folders on one HTTP server.
#pragma once
#include <memory>
#include <string>

#include <httplib.h>

#include "accounts.h"
#include "google.h"
#include "log.h"
#include "mailer.h"
#include "reports.h"
#include "router.h"
#include "settings.h"
#include "store.h"

namespace velmora {

class Service {
 public:
  static constexpr size_t kMaxBody =
      64 * 1024;  // the largest request the page ever sends is a few KiB

  // Opens the store (migrating it) and sets up every route; throws when the
  // store cannot be opened.
  Service(Settings settings, Log& log, Clock clock = now_ms);
  ~Service();
  // Binds the listening socket; with port 0 a free port is chosen. False when it cannot bind.
  bool bind();
  int port() const { return port_; }
  void run();   // serves until stop()
  void stop();  // finishes the requests under way, then run() returns
  Store& store() { return *store_; }

 private:
  void install_http();
  Settings settings_;
  Log& log_;
  Clock clock_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<Mailer> mailer_;
  std::unique_ptr<GoogleSignIn> google_;
  std::unique_ptr<Accounts> accounts_;
  std::unique_ptr<Reports> reports_;
  httplib::Server http_;
  std::unique_ptr<Router> router_;
  int port_ = -1;
};

}  // namespace velmora
