// The built-in file table, generated at build time from the built page (tools/embed-files.mjs).
// Each entry holds one file's brotli-compressed bytes and its decoded length.
#pragma once

#include <cstddef>

namespace velmora::gen {
struct EmbeddedFile {
  const char* path;
  const unsigned char* data;
  std::size_t size;
  std::size_t raw_size;
};
extern const EmbeddedFile kEmbeddedFiles[];
extern const std::size_t kEmbeddedFileCount;
}  // namespace velmora::gen
