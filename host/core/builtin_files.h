// The built-in files: a static table from path to brotli-compressed bytes, decoded when served.
// Requests come in as addresses on the built-in origin; anything not in the table is a 404.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "embedded_files.h"
#include "result.h"

namespace velmora {

struct ServedFile {
  int status = 200;          // 200, 404 (not in the table) or 500 (stored bytes do not decode)
  std::string content_type;  // MIME type with charset for text
  std::string body;
};

class BuiltinFiles {
 public:
  explicit BuiltinFiles(std::span<const gen::EmbeddedFile> table) : table_(table) {}

  // The table entry for an exact path such as "/index.html", or nullptr.
  const gen::EmbeddedFile* find(std::string_view path) const;

  // The decoded bytes of a path; an Error when it is not in the table or does not decode.
  Result<std::string> decode(std::string_view path) const;

  // The response for an address on the built-in origin ("velmora://app/index.html?x#y").
  ServedFile serve(std::string_view address) const;

  std::span<const gen::EmbeddedFile> entries() const { return table_; }

  // "text/javascript; charset=utf-8" for "/i18n/en.js"; application/octet-stream when unknown.
  static std::string_view content_type(std::string_view path);

  // The file path an address on the built-in origin names ("/" names "/index.html"); nullopt for
  // any other origin.
  static std::optional<std::string> path_of(std::string_view address);

 private:
  std::span<const gen::EmbeddedFile> table_;
};

}  // namespace velmora
