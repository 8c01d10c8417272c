// Serves the built-in files to the web view on the "velmora" scheme (origin velmora://app),
// registered as a secure, CORS-enabled scheme so the page is a secure context.
#pragma once

#include <webkit2/webkit2.h>

#include "../core/builtin_files.h"

namespace velmora::gtk {

// `files` must outlive the context.
void register_builtin_scheme(WebKitWebContext* context, const BuiltinFiles& files);

}  // namespace velmora::gtk
