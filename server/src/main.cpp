// velmora-server: the Velmora web service (accounts, error reports, book
// pieces, the content channel and the site's update file).
//
// HTTP: Boost.Beast on Boost.Asio (Debian's libboost1.74-dev), event-driven,
// so slow or idle connections cost no thread (see transport.h). cpp-httplib's
// client side (with OpenSSL) still talks to Google.
#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <thread>

#include "service.h"
#include "settings.h"

int main(int argc, char** argv) {
  auto args =
      velmora::parse_settings(argc, argv, [](const char* name) { return std::getenv(name); });
  if (args.help) {
    std::cout << velmora::settings_help();
    return 0;
  }
  if (!args.error.empty()) {
    std::cerr << "velmora-server: " << args.error << "\n\n" << velmora::settings_help();
    return 2;
  }

  // SIGTERM and SIGINT are taken by one thread that asks the server to stop;
  // every other thread (the workers too) inherits the blocked mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  velmora::Log log;
  std::unique_ptr<velmora::Service> service;
  try {
    service = std::make_unique<velmora::Service>(args.settings, log);
  } catch (const std::exception& e) {
    log.error("start", e.what());
    return 1;
  }
  if (!service->bind()) {
    log.error("start", "cannot listen on " + args.settings.listen);
    return 1;
  }
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    log.info("stopping", {{"signal", sig}});
    service->stop();
  });
  service->run();
  // run() also returns when the server fails; wake the waiter then. The signal is blocked in every
  // thread, so it only ends the waiter's sigwait.
  // NOLINTNEXTLINE(bugprone-bad-signal-to-kill-thread)
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  log.info("stopped");
  return 0;
}
