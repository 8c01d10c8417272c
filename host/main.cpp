// Velmora's desktop host: the window, the web view and the built-in page.
#include <cstdio>
#include <exception>
#include <string>

#include "core/config.h"
#include "core/embedded_files.h"
#include "gtk/app.h"

int main(int argc, char** argv) {
  // Nothing the launch meets (an argument, the desktop, a full disk) may end in an abort: the
  // student gets the start failure's message and its exit code instead.
  try {
    return velmora::gtk::run_app(argc, argv,
                                 {velmora::gen::kEmbeddedFiles, velmora::gen::kEmbeddedFileCount});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", std::string(velmora::config::kStartFailure).c_str(), e.what());
  } catch (...) {
    std::fprintf(stderr, "%s\n", std::string(velmora::config::kStartFailure).c_str());
  }
  return 1;
}
