// Velmora's desktop host: the window, the web view and the built-in page.
#include "core/embedded_files.h"
#include "gtk/app.h"

int main(int argc, char** argv) {
  return velmora::gtk::run_app(argc, argv,
                               {velmora::gen::kEmbeddedFiles, velmora::gen::kEmbeddedFileCount});
}
