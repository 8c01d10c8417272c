/*
 * Helpers behind HttpRequest and HttpResponse: percent decoding, header lookup and query
 * parameters. Request headers are matched exactly, since the transport stores their names in lower
 * case. Response headers are matched without regard to case, so set_header replaces a value that
 * was set under another spelling.
 */
#include "http.h"

#include <algorithm>

namespace velmora {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

bool percent_decode(std::string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    // An escape needs two more characters, so "ab%4" fails because i+2 reaches the end of the
    // input.
    if (i + 2 >= in.size()) return false;
    int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    char c = static_cast<char>(hi * 16 + lo);
    // %00 is refused so that no NUL byte reaches the decoded text.
    if (c == '\0') return false;
    out += c;
    i += 2;
  }
  return true;
}

std::string HttpRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return v;
  return {};
}

bool HttpRequest::has_header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return true;
  return false;
}

std::string HttpRequest::param(std::string_view name) const {
  std::string_view q = query;
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    size_t eq = pair.find('=');
    // A pair without '=' has the whole pair as its name and an empty value. Only the first
    // matching pair counts.
    if (pair.substr(0, eq) != name) continue;
    std::string raw(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    // '+' becomes a space before decoding, so "x+y%2B" yields "x y+" and an encoded plus survives.
    std::replace(raw.begin(), raw.end(), '+', ' ');
    std::string value;
    return percent_decode(raw, value) ? value : std::string();
  }
  return {};
}

void HttpResponse::set_header(std::string name, std::string value) {
  for (auto& [k, v] : headers)
    if (same_name(k, name)) {
      v = std::move(value);
      return;
    }
  headers.emplace_back(std::move(name), std::move(value));
}

std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (same_name(k, name)) return v;
  return {};
}

void HttpResponse::set_content(std::string text, std::string type) {
  body = std::move(text);
  // Clearing file makes length() and the transport use body again.
  file.clear();
  set_header("Content-Type", std::move(type));
}

}  // namespace velmora
