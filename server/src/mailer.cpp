/*
 * Carries mail from the queue to a transport. MailQueue::send only stores the mail and wakes the
 * sender thread, which runs send_due(). send_due() leases each due mail and hands it to the
 * transport. On success it marks the mail done; otherwise it schedules a retry with a doubling
 * delay until kMaxTries. The outbox transport writes each mail as an .eml file, while the SMTP
 * transport uploads it through libcurl, and both build the same text with message_text().
 */
#include "mailer.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "crypto.h"
#include "store.h"

namespace velmora {
namespace {

// The address inside angle brackets of "Name <addr>", or the whole text.
std::string bare_address(const std::string& from) {
  auto open = from.find('<'), close = from.find('>');
  if (open != std::string::npos && close != std::string::npos && close > open)
    return from.substr(open + 1, close - open - 1);
  return from;
}

// Headers never carry a line break from outside: the recipient was checked
// by the email rule, the subject is our own text. Lines end in CRLF; the
// SMTP transport escapes leading dots itself.
std::string message_text(const Mail& mail, const std::string& from) {
  std::string out = "From: " + from + "\r\nTo: " + mail.to + "\r\nSubject: =?UTF-8?B?";
  // The subject goes out as an encoded word. The base64url letters are mapped back to + and / and
  // padded to a multiple of four, so a 7-character result gets one '='.
  std::string b64 = crypto::b64url(mail.subject);  // base64url → base64 for the header
  for (char& c : b64) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (b64.size() % 4) b64 += '=';
  out += b64 +
         "?=\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Content-Transfer-Encoding: 8bit\r\n\r\n";
  for (size_t i = 0; i < mail.text.size(); ++i) {
    // A bare "\n" becomes "\r\n", and an existing "\r\n" is left unchanged.
    if (mail.text[i] == '\n' && (i == 0 || mail.text[i - 1] != '\r')) out += '\r';
    out += mail.text[i];
  }
  return out;
}

std::string hidden(const std::string& to) {
  auto at = to.find('@');
  // Masks the address for the log: "abc@host" becomes "a…@host", and text without '@' becomes "?".
  return at == std::string::npos ? "?" : to.substr(0, 1) + "…" + to.substr(at);
}

class OutboxMailer final : public Mailer {
 public:
  OutboxMailer(std::string folder, std::string from, Log& log)
      : folder_(std::move(folder)), from_(std::move(from)), log_(log) {}
  bool send(const Mail& mail) override {
    std::error_code ec;
    // The creation error is not checked here. If the folder is missing, the write below fails and
    // send returns false.
    std::filesystem::create_directories(folder_, ec);
    // Milliseconds plus a counter give distinct names within one process, even for two mails in
    // the same millisecond.
    auto name = std::to_string(now_ms()) + "-" + std::to_string(++count_) + ".eml";
    auto file = std::filesystem::path(folder_) / name;
    auto part = std::filesystem::path(folder_) / (name + ".part");
    {
      std::ofstream out(part, std::ios::binary);
      out << message_text(mail, from_);
      if (!out) return false;
    }
    std::filesystem::rename(part, file, ec);  // a reader never sees half a mail
    if (ec) return false;
    log_.info("mail_outbox", {{"file", file.string()}, {"to", hidden(mail.to)}});
    return true;
  }

 private:
  std::string folder_, from_;
  Log& log_;
  std::atomic<int> count_{0};
};

bool loopback_relay(const std::string& url) {
  auto start = url.find("://");
  std::string host = url.substr(start == std::string::npos ? 0 : start + 3);
  return host.rfind("127.", 0) == 0 || host.rfind("localhost", 0) == 0 ||
         host.rfind("[::1]", 0) == 0;
}

class SmtpMailer final : public Mailer {
 public:
  SmtpMailer(SmtpSettings settings, Log& log) : s_(std::move(settings)), log_(log) {
    if (s_.relay.find("://") == std::string::npos) s_.relay = "smtp://" + s_.relay;
    curl_global_init(CURL_GLOBAL_DEFAULT);
  }
  bool send(const Mail& mail) override {
    CURL* curl = curl_easy_init();
    if (!curl) return false;
    std::string text = message_text(mail, s_.from);
    Reader reader{text, 0};
    std::string sender = "<" + bare_address(s_.from) + ">";
    std::string to = "<" + mail.to + ">";
    curl_slist* rcpt = curl_slist_append(nullptr, to.c_str());
    char error[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl, CURLOPT_URL, s_.relay.c_str());
    // libcurl is limited to SMTP and SMTPS, whatever the relay URL names.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // Mail to a relay elsewhere goes over TLS or not at all.
    curl_easy_setopt(curl, CURLOPT_USE_SSL,
                     static_cast<long>(loopback_relay(s_.relay) ? CURLUSESSL_TRY : CURLUSESSL_ALL));
    if (!s_.user.empty()) {
      curl_easy_setopt(curl, CURLOPT_USERNAME, s_.user.c_str());
      curl_easy_setopt(curl, CURLOPT_PASSWORD, s_.password.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, sender.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, &Reader::read);
    curl_easy_setopt(curl, CURLOPT_READDATA, &reader);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    CURLcode rc = curl_easy_perform(curl);
    curl_slist_free_all(rcpt);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) {
      log_.error("mail_smtp", std::string(curl_easy_strerror(rc)) + (*error ? ": " : "") + error);
      return false;
    }
    log_.info("mail_sent", {{"to", hidden(mail.to)}});
    return true;
  }

 private:
  struct Reader {
    const std::string& text;
    size_t at;
    // Copies as much of the rest as fits in size*n bytes. Once at reaches the end it returns 0,
    // which ends the upload.
    static size_t read(char* buf, size_t size, size_t n, void* self) {
      auto* r = static_cast<Reader*>(self);
      size_t take = std::min(size * n, r->text.size() - r->at);
      std::copy_n(r->text.data() + r->at, take, buf);
      r->at += take;
      return take;
    }
  };
  SmtpSettings s_;
  Log& log_;
};

}  // namespace

std::unique_ptr<Mailer> make_outbox_mailer(const std::string& folder, const std::string& from,
                                           Log& log) {
  return std::make_unique<OutboxMailer>(folder, from, log);
}

std::unique_ptr<Mailer> make_smtp_mailer(const SmtpSettings& settings, Log& log) {
  return std::make_unique<SmtpMailer>(settings, log);
}

MailQueue::MailQueue(Store& store, std::unique_ptr<Mailer> transport, Log& log,
                     std::function<int64_t()> clock)
    : store_(store), transport_(std::move(transport)), log_(log), clock_(std::move(clock)) {
  sender_ = std::thread([this] { run(); });
}

MailQueue::~MailQueue() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  sender_.join();
}

bool MailQueue::send(const Mail& mail) {
  try {
    // Only stores the mail, so a failing relay never fails this call; the transport is reached
    // later from the sender thread.
    store_.queue_mail({0, mail.to, mail.subject, mail.text, 0}, clock_());
  } catch (const std::exception& e) {
    log_.error("mail_queue", e.what());
    return false;
  }
  wake_.notify_all();
  return true;
}

void MailQueue::send_due() {
  // A mail taken is leased for a while: another process (or this one after
  // a crash) sends it again only once the lease has run out.
  constexpr int64_t kLease = int64_t{5} * 60 * 1000;
  for (;;) {
    int64_t now = clock_();
    auto queued = store_.take_mail(now, now + kLease);
    if (!queued) return;
    if (transport_->send({queued->to, queued->subject, queued->text})) {
      store_.mail_done(queued->id);
      continue;
    }
    // queued->tries counts earlier failures. With kMaxTries 8, the eighth failure drops the mail.
    int tries = queued->tries + 1;
    if (tries >= kMaxTries) {
      log_.error("mail_dropped", "gave up after " + std::to_string(tries) + " tries");
      store_.mail_done(queued->id);
      continue;
    }
    // The delay doubles with each failure: 30 s after the first, 60 s after the second, and up to
    // 30 s << 6, about 32 minutes, after the seventh.
    store_.mail_retry(queued->id, tries, now + (kFirstRetry << (tries - 1)));
  }
}

void MailQueue::run() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    // send_due runs with the lock released, so the destructor never blocks behind a slow relay
    // while setting stopping_.
    lock.unlock();
    try {
      send_due();
    } catch (const std::exception& e) {
      // A store error is logged and the loop goes on, so one failure does not end the sender
      // thread.
      log_.error("mail_queue", e.what());
    }
    lock.lock();
    // Woken by a new mail; otherwise a look now and then for retries and
    // for mails other processes queued.
    wake_.wait_for(lock, std::chrono::milliseconds(250));
  }
}

}  // namespace velmora
