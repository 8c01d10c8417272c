// Static files: book pieces, the content channel, the site's update file and
// the page's web build. Only names that match each folder's own pattern are
// served; nothing outside the folders can be reached. A single byte range
// is answered with 206 (overlapping ranges merged first); several disjoint
// ranges get the whole file, so a reply never outgrows the file.
#pragma once
#include <string>

#include "http.h"

namespace velmora {

struct StaticFolders {
  std::string books, content, site, web;
};

// Answers GET and HEAD for /health and the static folders (404 for an unknown name).
void serve_static(const StaticFolders& folders, const HttpRequest& req, HttpResponse& res);

// The file under root that a request path names, or empty when the path is
// not a plain relative name inside root (exposed for tests).
std::string resolve_inside(const std::string& root, const std::string& relative);

struct ByteRange {
  uint64_t first = 0, last = 0;  // inclusive
};
enum class RangeAnswer { whole, part, unsatisfiable };
// Reads a Range header against a file's size: "whole" when there is none, it
// is not understood, or it asks for several disjoint parts.
RangeAnswer read_range(const std::string& header, uint64_t size, ByteRange& out);

}  // namespace velmora
