// Sending the sign-in code mails. With a relay configured the mail goes over
// SMTP; otherwise it is written to the outbox folder for a developer to read,
// and the log says which file (never what is in it).
#pragma once
#include <memory>
#include <string>

#include "log.h"

namespace velmora {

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
// Plain SMTP to a relay that accepts mail from this host (e.g. a local MTA).
std::unique_ptr<Mailer> make_smtp_mailer(const std::string& host_port, const std::string& from,
                                         Log& log);

}  // namespace velmora
