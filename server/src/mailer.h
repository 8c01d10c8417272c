// Sending the sign-in code mails. A mail is first queued in the database, so
// a request never waits on a relay and no mail is lost to a restart; a
// sender thread hands queued mails to the transport and retries the ones
// that fail. The transport is an SMTP relay (libcurl: STARTTLS and AUTH
// from the settings) or, without one, the outbox folder for a developer to
// read (the log says which file, never what is in it).
#pragma once
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "log.h"

namespace velmora {

class Store;

struct Mail {
  std::string to, subject, text;
};

class Mailer {
 public:
  virtual ~Mailer() = default;
  virtual bool send(const Mail& mail) = 0;  // false when it could not be handed over
};

std::unique_ptr<Mailer> make_outbox_mailer(const std::string& folder, const std::string& from,
                                           Log& log);

struct SmtpSettings {
  std::string relay;  // smtp://HOST:PORT, smtps://HOST:PORT or HOST:PORT
  std::string user, password;
  std::string from;
};
// SMTP through libcurl. STARTTLS is required unless the relay is on this
// machine (a local MTA), where it is used when offered.
std::unique_ptr<Mailer> make_smtp_mailer(const SmtpSettings& settings, Log& log);

// The queue in front of a transport: send() only stores the mail.
class MailQueue final : public Mailer {
 public:
  static constexpr int kMaxTries = 8;
  static constexpr int64_t kFirstRetry = 30 * 1000;  // doubled after each failure

  MailQueue(Store& store, std::unique_ptr<Mailer> transport, Log& log,
            std::function<int64_t()> clock);
  ~MailQueue() override;
  bool send(const Mail& mail) override;  // queues it; false only when the store fails
  // Hands every due mail to the transport once; the sender thread calls it.
  void send_due();

 private:
  void run();
  Store& store_;
  std::unique_ptr<Mailer> transport_;
  Log& log_;
  std::function<int64_t()> clock_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread sender_;
};

}  // namespace velmora
