/*
 * Serves files from the configured folders. serve_static matches the path against fixed shapes
 * (book pieces, content files, downloads, the page) and picks a folder and cache policy.
 * resolve_inside turns a relative path into a real file below that folder, or into an empty
 * string. send_file then answers 404, 416, 206 or a whole-file reply. Bodies are not read here:
 * the response names the file, an offset and a length, and read_range decides which single byte
 * span a Range header asks for.
 */
#include "static_files.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <vector>

namespace velmora {
namespace fs = std::filesystem;

namespace {

// For addresses whose content never changes under that name: a year of caching with no
// revalidation.
constexpr const char* kImmutable = "public, max-age=31536000, immutable";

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
  // The extension must match exactly, case included, so ".PNG" falls back to octet-stream. For
  // "a.tar.gz" the extension is ".gz".
  std::string ext = file.extension().string();
  for (auto& [e, t] : types)
    if (ext == e) return t;
  return "application/octet-stream";
}

void not_found(HttpResponse& res) {
  res.status = 404;
  res.set_header("Cache-Control", "no-store");
  res.set_content("{\"error\":\"not_found\"}", "application/json");
}

// 16 MiB: a range longer than this is answered with the whole file instead of a 206.
constexpr uint64_t kMaxPart = 16u << 20;  // a larger part is sent as the whole file

void send_file(const std::string& file, const std::string& cache, const HttpRequest& req,
               HttpResponse& res) {
  std::error_code ec;
  // A missing path, a folder, and the empty string that resolve_inside returns on refusal all
  // answer 404. Passing ec keeps these checks from throwing.
  if (file.empty() || !fs::is_regular_file(file, ec)) return not_found(res);
  uintmax_t size = fs::file_size(file, ec);
  if (ec) return not_found(res);
  res.set_header("Cache-Control", cache);
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Accept-Ranges", "bytes");
  std::string type = type_of(file);
  ByteRange range;
  // With no Range header, or one read_range cannot use, the answer is whole, and the full file
  // goes out with the status left untouched.
  RangeAnswer answer = read_range(req.header("range"), size, range);
  if (answer == RangeAnswer::unsatisfiable) {
    res.status = 416;
    // A 416 names the file's real size, so the client can ask again within it.
    res.set_header("Content-Range", "bytes */" + std::to_string(size));
    res.set_content("", type);
    return;
  }
  uint64_t offset = 0, length = size;
  // Example: on a 1000-byte file, "bytes=100-199" gives offset 100, length 100 and Content-Range
  // "bytes 100-199/1000".
  if (answer == RangeAnswer::part && range.last - range.first + 1 <= kMaxPart) {
    offset = range.first;
    length = range.last - range.first + 1;
    res.status = 206;
    res.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                        std::to_string(range.last) + "/" + std::to_string(size));
  }
  // Never read whole into memory: the transport sends it from disk a piece
  // at a time, as fast as the client takes it.
  res.set_header("Content-Type", type);
  res.file = file;
  res.file_offset = offset;
  res.file_length = length;
}

}  // namespace

// Returns the canonical path of a file strictly below root, or an empty string. Each '/'-separated
// part is checked before the filesystem is touched: an empty inner part, a part starting with '.',
// or a part holding a backslash, NUL or ':' refuses the whole path. An empty relative path
// resolves to root's index.html.
std::string resolve_inside(const std::string& root, const std::string& relative) {
  if (root.empty()) return {};
  fs::path rel;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t slash = relative.find('/', start);
    std::string part =
        relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    bool last = slash == std::string::npos;
    // A trailing slash is allowed, because the last part may be empty, so "docs/" ends up as
    // docs/index.html.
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
  // weakly_canonical lets a file that does not exist through here; the canonical call below then
  // fails for it, and the result is empty.
  fs::path full = fs::weakly_canonical(base / rel, ec);
  if (ec) return {};
  if (fs::is_directory(full, ec)) full /= "index.html";
  // Symbolic links inside the folder must not lead out of it either: the
  // path checked is the one the file really has, index.html included.
  full = fs::canonical(full, ec);
  if (ec) return {};
  auto b = base.string(), f = full.string();
  // The real path must lie below the folder, must not be the folder itself, and must not merely
  // share its prefix: with base /srv/site, /srv/site2/x fails on the '/' test.
  if (f.size() <= b.size() || f.compare(0, b.size(), b) != 0 || f[b.size()] != '/') return {};
  return f;
}

// Reduces a Range header to one span. The answer is whole when the header is absent, malformed,
// has over 64 parts or has spans that do not touch. It is unsatisfiable when every span starts
// past the end or asks for zero trailing bytes. Otherwise it is part, with the spans merged.
RangeAnswer read_range(const std::string& header, uint64_t size, ByteRange& out) {
  constexpr size_t kMaxParts = 64;  // more is no reader's request: the whole file
  if (header.rfind("bytes=", 0) != 0 || size == 0) return RangeAnswer::whole;
  std::vector<ByteRange> ranges;
  std::string_view asked(header);
  asked.remove_prefix(6);
  auto number = [](std::string_view s, uint64_t& v) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    // A number of 20 or more digits could overflow uint64_t, so it is refused; 19 nines still fit.
    if (s.empty() || s.size() > 19) return false;
    v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
  };
  size_t count = 0;
  while (!asked.empty()) {
    if (++count > kMaxParts) return RangeAnswer::whole;
    size_t comma = asked.find(',');
    std::string_view one = asked.substr(0, comma);
    asked = comma == std::string_view::npos ? std::string_view() : asked.substr(comma + 1);
    size_t dash = one.find('-');
    if (dash == std::string_view::npos) return RangeAnswer::whole;
    std::string_view a = one.substr(0, dash), b = one.substr(dash + 1);
    uint64_t first = 0, last = size - 1;
    if (a.find_first_not_of(' ') == std::string_view::npos) {  // "-n": the last n bytes
      uint64_t n = 0;
      if (!number(b, n)) return RangeAnswer::whole;
      if (n == 0) continue;
      // Example: "-300" on a 1000-byte file gives 700-999; asking for more bytes than the file has
      // gives the whole file from 0.
      first = n >= size ? 0 : size - n;
    } else {
      if (!number(a, first)) return RangeAnswer::whole;
      if (b.find_first_not_of(' ') != std::string_view::npos) {
        if (!number(b, last) || last < first) return RangeAnswer::whole;
        // An end past the file is clipped: "bytes=900-5000" on 1000 bytes gives 900-999.
        last = std::min(last, size - 1);
      }
      if (first >= size) continue;
    }
    ranges.push_back({first, last});
  }
  if (ranges.empty()) return RangeAnswer::unsatisfiable;
  std::sort(ranges.begin(), ranges.end(),
            [](const ByteRange& x, const ByteRange& y) { return x.first < y.first; });
  ByteRange merged = ranges[0];
  for (size_t i = 1; i < ranges.size(); ++i) {
    // Adjacent or overlapping spans merge, so 0-99 and 100-199 become 0-199. A gap, as between
    // 0-99 and 200-299, gives up on ranges and sends the whole file.
    if (ranges[i].first > merged.last + 1) return RangeAnswer::whole;  // disjoint parts
    merged.last = std::max(merged.last, ranges[i].last);
  }
  out = merged;
  return RangeAnswer::part;
}

void serve_static(const StaticFolders& folders, const HttpRequest& req, HttpResponse& res) {
  // The patterns are compiled once. regex_match needs the whole path to fit, and the captured
  // names hold no '/' or '.', so nothing extra can reach resolve_inside through them.
  static const std::regex kPiece(
      R"(/books/([A-Za-z0-9_-]{1,100})/([0-9a-f]{8,64})/([0-9]{1,7})\.bin)");
  static const std::regex kContentFile(R"(/content/files/([0-9a-f]{64})\.json)");
  // A download name may contain dots but must start with a letter or digit; resolve_inside still
  // checks where it really leads.
  static const std::regex kDownload(R"(/download/([A-Za-z0-9][A-Za-z0-9._-]{0,200}))");
  const std::string& path = req.path;
  std::smatch m;
  if (path == "/health") {
    res.set_header("Cache-Control", "no-store");
    res.set_content("{\"ok\":true}", "application/json");
    return;
  }
  // A piece's address names its version: it never changes.
  if (std::regex_match(path, m, kPiece))
    return send_file(resolve_inside(folders.books, "books/" + m[1].str() + "/" + m[2].str() + "/" +
                                                       m[3].str() + ".bin"),
                     kImmutable, req, res);
  // The latest pointers change in place, so they are never cached.
  if (path == "/content/latest/release.json")
    return send_file(resolve_inside(folders.content, "latest/release.json"), "no-store", req, res);
  if (std::regex_match(path, m, kContentFile))
    return send_file(resolve_inside(folders.content, "files/" + m[1].str() + ".json"), kImmutable,
                     req, res);
  if (path == "/download/latest.json")
    return send_file(resolve_inside(folders.site, "download/latest.json"), "no-store", req, res);
  if (std::regex_match(path, m, kDownload))
    return send_file(resolve_inside(folders.site, "download/" + m[1].str()), "no-cache", req, res);
  // The page's web build at /; without one, the site folder.
  const std::string& page_root = folders.web.empty() ? folders.site : folders.web;
  // The leading slash is dropped. Paths under api/, books/ or content/ that matched no shape above
  // get a 404, never a file from the page folder.
  std::string rel = path.substr(1);
  if (rel.rfind("api/", 0) == 0 || rel.rfind("books/", 0) == 0 || rel.rfind("content/", 0) == 0)
    return not_found(res);
  // no-cache lets browsers keep the page but makes them check it again on each use.
  send_file(resolve_inside(page_root, rel), "no-cache", req, res);
}

}  // namespace velmora
