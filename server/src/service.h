// The whole service assembled: store, mail, Google, accounts, reports, the
// API routes and the static folders behind one HTTP transport.
#pragma once
#include <memory>
#include <string>

#include "accounts.h"
#include "google.h"
#include "log.h"
#include "mailer.h"
#include "reports.h"
#include "router.h"
#include "settings.h"
#include "static_files.h"
#include "store.h"
#include "transport.h"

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
  void stop();  // stops serving; run() returns
  Store& store() { return *store_; }
  Accounts& accounts() { return *accounts_; }

 private:
  void dispatch(HttpRequest& req, HttpResponse& res);
  void refuse(const HttpRequest& req, int status, HttpResponse& res);
  void log_request(const HttpRequest& req, const HttpResponse& res, double ms);
  Settings settings_;
  Log& log_;
  Clock clock_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<Mailer> mailer_;
  std::unique_ptr<GoogleSignIn> google_;
  std::unique_ptr<Accounts> accounts_;
  std::unique_ptr<Reports> reports_;
  std::unique_ptr<Router> router_;
  StaticFolders folders_;
  std::unique_ptr<HttpServer> http_;
  int port_ = -1;
};

}  // namespace velmora
