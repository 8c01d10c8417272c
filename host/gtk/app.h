// The desktop app on GTK + WebKitGTK: one window labelled "main" with one web view showing the
// built-in page.
#pragma once

#include <span>

#include "../core/embedded_files.h"

namespace velmora::gtk {

// Runs the app to its end and returns the process exit code: 0 after a normal close or a
// hand-over to the running instance; non-zero, with the start-failure message on stderr, when
// the app could not start or its page's process died twice within a minute.
int run_app(int argc, char** argv, std::span<const gen::EmbeddedFile> files);

}  // namespace velmora::gtk
