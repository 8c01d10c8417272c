// A request and its reply as the routes see them, whatever carries them:
// the transport fills an HttpRequest (headers under lower-case names, the
// path decoded, the body complete and within its limit) and sends back the
// HttpResponse, either a body in memory or a file read from disk.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;  // GET, HEAD, POST, OPTIONS...
  std::string path;    // percent-decoded, without the query
  std::string query;   // as sent, after '?'
  HeaderList headers;  // names in lower case
  std::string body;
  std::string remote_addr;  // the client's address (the proxy's header, when trusted)

  // The first value of a header (name in lower case), or "".
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
  // A query parameter, percent-decoded ("" when absent).
  std::string param(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  HeaderList headers;
  std::string body;
  // Set instead of body for a file, or a part of one, sent from disk as it
  // is read: file_length bytes from file_offset.
  std::string file;
  uint64_t file_offset = 0;
  uint64_t file_length = 0;
  // A refusal that asks the client to come back later: the transport may
  // hold it back a moment before sending it (see TransportLimits).
  bool come_back_later = false;

  void set_header(std::string name, std::string value);
  std::string header(std::string_view name) const;
  void set_content(std::string text, std::string type);
  uint64_t length() const { return file.empty() ? body.size() : file_length; }
};

// "%2e" → '.', '+' kept; false when an escape is broken or decodes to a NUL.
bool percent_decode(std::string_view in, std::string& out);

}  // namespace velmora
