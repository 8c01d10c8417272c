// Time to serve the largest built-in file, brotli decoding included, as the scheme handler does.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "core/builtin_files.h"

// Times serving the largest built-in file, judged by decoded size, through BuiltinFiles::serve,
// then prints its path, stored and decoded sizes and the mean milliseconds per serve,
// tab-separated.
int main() {
  const velmora::BuiltinFiles files(
      {velmora::gen::kEmbeddedFiles, velmora::gen::kEmbeddedFileCount});
  // Decoded sizes are compared, so the file with the most decoding work wins; on a tie the first
  // entry is kept.
  const auto& largest =
      *std::max_element(files.entries().begin(), files.entries().end(),
                        [](const auto& a, const auto& b) { return a.raw_size < b.raw_size; });
  const std::string address = std::string("velmora://app") + largest.path;
  constexpr int kRounds = 20;
  std::size_t bytes = files.serve(address).body.size();  // warm-up
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) bytes += files.serve(address).body.size();
  const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
  std::printf("serve\t%s\t%zu\t%zu\t%.2f\n", largest.path, largest.size, largest.raw_size,
              spent.count() / kRounds);
  // Summing body sizes keeps the results in use; the exit status is 1 only if every serve gave an
  // empty body.
  return bytes == 0;
}
