/*
 * Serves the embedded file table on the built-in origin: serve maps an address to a path with
 * path_of, looks it up with find, brotli-decodes it with decode and types it by extension with
 * content_type. Each serve decompresses afresh; nothing is cached.
 */
#include "builtin_files.h"

#include <brotli/decode.h>

#include <array>
#include <utility>

#include "config.h"

namespace velmora {

namespace {

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

// A linear scan comparing whole paths exactly and case-sensitively; with duplicate paths the first
// entry wins.
const gen::EmbeddedFile* BuiltinFiles::find(std::string_view path) const {
  for (const auto& entry : table_) {
    if (path == entry.path) return &entry;
  }
  return nullptr;
}

Result<std::string> BuiltinFiles::decode(std::string_view path) const {
  const gen::EmbeddedFile* entry = find(path);
  if (entry == nullptr) return Error{"not a built-in file: " + std::string(path)};
  // The output is sized from the table's raw_size, so a stream that ends short or does not fit
  // counts as a failure below.
  std::string out(entry->raw_size, '\0');
  std::size_t decoded = out.size();
  auto* target = reinterpret_cast<std::uint8_t*>(out.data());
  const BrotliDecoderResult status =
      BrotliDecoderDecompress(entry->size, entry->data, &decoded, target);
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry->raw_size) {
    return Error{"built-in file does not decode: " + std::string(path)};
  }
  return out;
}

ServedFile BuiltinFiles::serve(std::string_view address) const {
  const std::optional<std::string> path = path_of(address);
  // Checked here first so that a missing path is a 404 and only a failed decode reaches the 500
  // branch.
  if (!path || find(*path) == nullptr) return {404, "text/plain; charset=utf-8", "Not found"};
  Result<std::string> bytes = decode(*path);
  if (!bytes.ok()) return {500, "text/plain; charset=utf-8", bytes.error().message};
  return {200, std::string(content_type(*path)), std::move(bytes.value())};
}

std::string_view BuiltinFiles::content_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".ttf", "font/ttf"},
      {".woff2", "font/woff2"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".wasm", "application/wasm"},
  }};
  // Suffixes are tried in table order and matched case-sensitively, so "/A.PNG" falls through to
  // application/octet-stream.
  for (const auto& [extension, type] : kTypes) {
    if (ends_with(path, extension)) return type;
  }
  return "application/octet-stream";
}

std::optional<std::string> BuiltinFiles::path_of(std::string_view address) {
  if (address == config::kOrigin) return "/index.html";
  const std::string origin = std::string(config::kOrigin) + "/";
  if (address.substr(0, origin.size()) != origin) return std::nullopt;
  std::string_view path = address.substr(origin.size() - 1);
  path = path.substr(0, path.find_first_of("?#"));
  if (path == "/") return "/index.html";
  return std::string(path);
}

}  // namespace velmora
