#include "mailer.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "crypto.h"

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
// by the email rule, the subject is our own text.
std::string message_text(const Mail& mail, const std::string& from) {
  std::string out = "From: " + from + "\r\nTo: " + mail.to + "\r\nSubject: =?UTF-8?B?";
  std::string b64 = crypto::b64url(mail.subject);  // base64url → base64 for the header
  for (char& c : b64) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (b64.size() % 4) b64 += '=';
  out += b64 +
         "?=\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Content-Transfer-Encoding: 8bit\r\n\r\n";
  std::string body;
  for (size_t i = 0; i < mail.text.size(); ++i) {
    if (mail.text[i] == '\n' && (i == 0 || mail.text[i - 1] != '\r')) body += '\r';
    body += mail.text[i];
  }
  // Dot-stuffing for SMTP's end-of-data marker.
  std::string stuffed;
  size_t start = 0;
  while (start <= body.size()) {
    size_t end = body.find("\r\n", start);
    std::string line =
        body.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line[0] == '.') stuffed += '.';
    stuffed += line + "\r\n";
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return out + stuffed;
}

class OutboxMailer final : public Mailer {
 public:
  OutboxMailer(std::string folder, std::string from, Log& log)
      : folder_(std::move(folder)), from_(std::move(from)), log_(log) {}
  bool send(const Mail& mail) override {
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    auto file = std::filesystem::path(folder_) /
                (std::to_string(now_ms()) + "-" + std::to_string(++count_) + ".eml");
    std::ofstream out(file, std::ios::binary);
    out << message_text(mail, from_);
    if (!out) return false;
    log_.info("mail_outbox", {{"file", file.string()}, {"to", rules_hidden(mail.to)}});
    return true;
  }

 private:
  static std::string rules_hidden(const std::string& to) {
    auto at = to.find('@');
    return at == std::string::npos ? "?" : to.substr(0, 1) + "…" + to.substr(at);
  }
  std::string folder_, from_;
  Log& log_;
  std::atomic<int> count_{0};
};

class SmtpMailer final : public Mailer {
 public:
  SmtpMailer(const std::string& host_port, std::string from, Log& log)
      : from_(std::move(from)), log_(log) {
    auto colon = host_port.rfind(':');
    host_ = host_port.substr(0, colon);
    port_ = colon == std::string::npos ? "25" : host_port.substr(colon + 1);
  }
  bool send(const Mail& mail) override {
    int fd = connect_relay();
    if (fd < 0) {
      log_.error("mail_smtp", "cannot reach the relay");
      return false;
    }
    std::string sender = bare_address(from_);
    bool ok = expect(fd, 220) && command(fd, "EHLO velmora\r\n", 250) &&
              command(fd, "MAIL FROM:<" + sender + ">\r\n", 250) &&
              command(fd, "RCPT TO:<" + mail.to + ">\r\n", 250) && command(fd, "DATA\r\n", 354) &&
              command(fd, message_text(mail, from_) + ".\r\n", 250);
    if (ok) command(fd, "QUIT\r\n", 221);
    ::close(fd);
    if (!ok) log_.error("mail_smtp", "the relay refused the mail");
    return ok;
  }

 private:
  int connect_relay() {
    addrinfo hints{}, *res = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo(host_.c_str(), port_.c_str(), &hints, &res) != 0) return -1;
    int fd = -1;
    for (auto* ai = res; ai; ai = ai->ai_next) {
      fd = ::socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
      if (fd < 0) continue;
      timeval tv{10, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) break;
      ::close(fd);
      fd = -1;
    }
    freeaddrinfo(res);
    return fd;
  }
  // Reads one reply (possibly multi-line "250-...") and checks its code.
  bool expect(int fd, int code) {
    std::string line;
    char c;
    for (;;) {
      ssize_t n = ::recv(fd, &c, 1, 0);
      if (n <= 0 || line.size() > 4096) return false;
      if (c != '\n') {
        line += c;
        continue;
      }
      if (line.size() >= 4 && line[3] == '-') {
        line.clear();
        continue;
      }
      return line.size() >= 3 && std::atoi(line.substr(0, 3).c_str()) == code;
    }
  }
  bool command(int fd, const std::string& text, int code) {
    size_t sent = 0;
    while (sent < text.size()) {
      ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return expect(fd, code);
  }
  std::string host_, port_, from_;
  Log& log_;
};

}  // namespace

std::unique_ptr<Mailer> make_outbox_mailer(const std::string& folder, const std::string& from,
                                           Log& log) {
  return std::make_unique<OutboxMailer>(folder, from, log);
}

std::unique_ptr<Mailer> make_smtp_mailer(const std::string& host_port, const std::string& from,
                                         Log& log) {
  return std::make_unique<SmtpMailer>(host_port, from, log);
}

}  // namespace velmora
