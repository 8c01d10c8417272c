#include "static_files.h"

#include <filesystem>
#include <fstream>
#include <memory>

namespace velmora {
namespace fs = std::filesystem;

namespace {

constexpr const char* kImmutable = "public, max-age=31536000, immutable";
constexpr uintmax_t kInMemoryMax = 4u << 20;  // larger files stream from disk

std::string type_of(const fs::path& file) {
  static const std::pair<const char*, const char*> types[] = {
      {".json", "application/json"},
      {".bin", "application/octet-stream"},
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".ttf", "font/ttf"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".pdf", "application/pdf"},
      {".exe", "application/vnd.microsoft.portable-executable"},
      {".msi", "application/x-msi"},
      {".zip", "application/zip"},
      {".gz", "application/gzip"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"}};
  std::string ext = file.extension().string();
  for (auto& [e, t] : types)
    if (ext == e) return t;
  return "application/octet-stream";
}

void not_found(httplib::Response& res) {
  res.status = 404;
  res.set_header("Cache-Control", "no-store");
  res.set_content("{\"error\":\"not_found\"}", "application/json");
}

void send_file(const std::string& file, const std::string& cache, httplib::Response& res) {
  std::error_code ec;
  if (file.empty() || !fs::is_regular_file(file, ec)) return not_found(res);
  uintmax_t size = fs::file_size(file, ec);
  if (ec) return not_found(res);
  res.set_header("Cache-Control", cache);
  res.set_header("X-Content-Type-Options", "nosniff");
  std::string type = type_of(file);
  if (size <= kInMemoryMax) {
    std::ifstream in(file, std::ios::binary);
    std::string body(static_cast<size_t>(size), '\0');
    if (!in.read(body.data(), static_cast<std::streamsize>(size))) return not_found(res);
    res.set_content(body, type);
    return;
  }
  auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
  res.set_content_provider(static_cast<size_t>(size), type,
                           [in](size_t offset, size_t length, httplib::DataSink& sink) {
                             char buf[64 * 1024];
                             in->seekg(static_cast<std::streamoff>(offset));
                             size_t n = std::min(length, sizeof buf);
                             in->read(buf, static_cast<std::streamsize>(n));
                             if (in->gcount() <= 0) return false;
                             return sink.write(buf, static_cast<size_t>(in->gcount()));
                           });
}

}  // namespace

std::string resolve_inside(const std::string& root, const std::string& relative) {
  if (root.empty()) return {};
  fs::path rel;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t slash = relative.find('/', start);
    std::string part =
        relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    bool last = slash == std::string::npos;
    if (part.empty() && !last) return {};  // "//" or a leading slash
    if (!part.empty()) {
      if (part == "." || part == ".." || part[0] == '.' || part.find('\\') != std::string::npos ||
          part.find('\0') != std::string::npos || part.find(':') != std::string::npos)
        return {};
      rel /= part;
    }
    if (last) break;
    start = slash + 1;
  }
  std::error_code ec;
  fs::path base = fs::canonical(root, ec);
  if (ec) return {};
  fs::path full = fs::weakly_canonical(base / rel, ec);
  if (ec) return {};
  if (fs::is_directory(full, ec)) full /= "index.html";
  // Symbolic links inside the folder must not lead out of it either: the
  // path checked is the one the file really has, index.html included.
  full = fs::canonical(full, ec);
  if (ec) return {};
  auto b = base.string(), f = full.string();
  if (f.size() <= b.size() || f.compare(0, b.size(), b) != 0 || f[b.size()] != '/') return {};
  return f;
}

void add_static_routes(httplib::Server& server, const StaticFolders& folders) {
  server.Get("/health", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content("{\"ok\":true}", "application/json");
  });
  // A piece's address names its version: it never changes.
  server.Get(R"(/books/([A-Za-z0-9_-]{1,100})/([0-9a-f]{8,64})/([0-9]{1,7})\.bin)",
             [root = folders.books](const httplib::Request& req, httplib::Response& res) {
               std::string rel = "books/" + req.matches[1].str() + "/" + req.matches[2].str() +
                                 "/" + req.matches[3].str() + ".bin";
               send_file(resolve_inside(root, rel), kImmutable, res);
             });
  server.Get("/content/latest/release.json",
             [root = folders.content](const httplib::Request&, httplib::Response& res) {
               send_file(resolve_inside(root, "latest/release.json"), "no-store", res);
             });
  server.Get(R"(/content/files/([0-9a-f]{64})\.json)",
             [root = folders.content](const httplib::Request& req, httplib::Response& res) {
               send_file(resolve_inside(root, "files/" + req.matches[1].str() + ".json"),
                         kImmutable, res);
             });
  server.Get("/download/latest.json",
             [root = folders.site](const httplib::Request&, httplib::Response& res) {
               send_file(resolve_inside(root, "download/latest.json"), "no-store", res);
             });
  server.Get(R"(/download/([A-Za-z0-9][A-Za-z0-9._-]{0,200}))",
             [root = folders.site](const httplib::Request& req, httplib::Response& res) {
               send_file(resolve_inside(root, "download/" + req.matches[1].str()), "no-cache", res);
             });
  // The page's web build at /; without one, the site folder.
  std::string page_root = folders.web.empty() ? folders.site : folders.web;
  server.Get(R"(/(.*))", [page_root](const httplib::Request& req, httplib::Response& res) {
    std::string rel = req.matches[1].str();
    if (rel.rfind("api/", 0) == 0 || rel.rfind("books/", 0) == 0 || rel.rfind("content/", 0) == 0)
      return not_found(res);
    send_file(resolve_inside(page_root, rel), "no-cache", res);
  });
}

}  // namespace velmora
