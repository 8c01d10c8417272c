// Static files: book pieces, the content channel, the site's update file and
// the page's web build. Only names that match each folder's own pattern are
// served; nothing outside the folders can be reached.
#pragma once
#include <string>

#include <httplib.h>

namespace velmora {

struct StaticFolders {
  std::string books, content, site, web;
};

void add_static_routes(httplib::Server& server, const StaticFolders& folders);

// The file under root that a request path names, or empty when the path is
// not a plain relative name inside root (exposed for tests).
std::string resolve_inside(const std::string& root, const std::string& relative);

}  // namespace velmora
