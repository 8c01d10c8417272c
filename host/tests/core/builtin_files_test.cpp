#include "core/builtin_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace velmora {
namespace {

// One decoder over the whole generated table, shared by the tests that check the real build
// output.
const BuiltinFiles kGenerated({gen::kEmbeddedFiles, gen::kEmbeddedFileCount});

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(BuiltinFiles, EveryBuiltFileRoundTripsByteForByte) {
  const std::filesystem::path app_dir = VELMORA_APP_DIR;
  std::set<std::string> on_disk;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(app_dir)) {
    if (!entry.is_regular_file()) continue;
    // Turns a file under the app folder into the table's key form: a leading slash and forward
    // slashes, as in /fonts/OFL.txt.
    const std::string path = "/" + entry.path().lexically_relative(app_dir).generic_string();
    on_disk.insert(path);
    const Result<std::string> decoded = kGenerated.decode(path);
    ASSERT_TRUE(decoded.ok()) << path << ": " << decoded.error().message;
    EXPECT_TRUE(decoded.value() == read_file(entry.path())) << path << " differs from the build";
  }
  std::set<std::string> in_table;
  for (const auto& entry : kGenerated.entries()) in_table.insert(entry.path);
  // Compared as sets, so a file missing from the table and a table entry with no file on disk both
  // fail.
  EXPECT_EQ(in_table, on_disk);
  // Files the app needs, named one by one so that an empty or emptied folder cannot pass the
  // comparison above.
  for (const char* path : {"/index.html", "/i18n/en.js", "/pdfjs/pdf.mjs", "/pdfjs/pdf.worker.mjs",
                           "/fonts/Tajawal-Regular.ttf", "/fonts/ReadexPro.ttf", "/fonts/OFL.txt",
                           "/fonts/NOTICE.txt", "/fonts/Vazirmatn-Regular.ttf"}) {
    EXPECT_TRUE(in_table.contains(path)) << path;
  }
}

TEST(BuiltinFiles, ServesAddressesOnTheBuiltInOriginOnly) {
  struct Case {
    const char* address;
    int status;
    const char* content_type;
  };
  // The bare origin and the root both serve index.html, and a query or fragment is ignored. Paths
  // match case-sensitively, a folder path is a 404, and another host or scheme is a 404 even when
  // the path exists.
  const std::vector<Case> cases = {
      {"velmora://app/index.html", 200, "text/html; charset=utf-8"},
      {"velmora://app/", 200, "text/html; charset=utf-8"},
      {"velmora://app", 200, "text/html; charset=utf-8"},
      {"velmora://app/index.html?v=1#/reader", 200, "text/html; charset=utf-8"},
      {"velmora://app/pdfjs/pdf.worker.mjs", 200, "text/javascript; charset=utf-8"},
      {"velmora://app/fonts/Tajawal-Bold.ttf", 200, "font/ttf"},
      {"velmora://app/fonts/OFL.txt", 200, "text/plain; charset=utf-8"},
      {"velmora://app/missing.js", 404, "text/plain; charset=utf-8"},
      {"velmora://app/INDEX.HTML", 404, "text/plain; charset=utf-8"},
      {"velmora://app/fonts/", 404, "text/plain; charset=utf-8"},
      {"velmora://other/index.html", 404, "text/plain; charset=utf-8"},
      {"https://app/index.html", 404, "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) {
    const ServedFile file = kGenerated.serve(c.address);
    EXPECT_EQ(file.status, c.status) << c.address;
    EXPECT_EQ(file.content_type, c.content_type) << c.address;
  }
  // The root address serves index.html's exact bytes, not just its status and type.
  EXPECT_EQ(kGenerated.serve("velmora://app/").body, kGenerated.decode("/index.html").value());
}

TEST(BuiltinFiles, AnEntryThatDoesNotDecodeIsAServerError) {
  static const unsigned char kGarbage[] = {0xFF, 0xFF, 0xFF, 0xFF};
  // The first entry claims a decoded size of 10 from four 0xFF bytes. The second reuses a real
  // entry's data but claims one byte more than it decodes to.
  const gen::EmbeddedFile table[] = {
      {"/broken.txt", kGarbage, sizeof(kGarbage), 10},
      {"/short.txt", gen::kEmbeddedFiles[0].data, gen::kEmbeddedFiles[0].size,
       gen::kEmbeddedFiles[0].raw_size + 1},
  };
  const BuiltinFiles files(table);
  EXPECT_EQ(files.serve("velmora://app/broken.txt").status, 500);
  EXPECT_FALSE(files.decode("/short.txt").ok()) << "a decoded length that differs is an error";
}

}  // namespace
}  // namespace velmora
