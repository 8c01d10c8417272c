// The desktop host with a test page and an observation channel, for the tests under Xvfb. It runs
// the same core and GTK backend as the shipped host; only this file is test-only. It prints one
// tab-separated line per observation on stdout:
//   window <X window id>         the main window exists
//   loaded <address>             the web view finished loading a page
//   title <text>                 the page's title changed
//   result <id> <JSON>           the answer of an "eval" request
//   error <id> <message>         an "eval" request threw or rejected
// and reads requests on stdin, one a line:
//   eval <id> <function body>    runs the body as an async function in the page
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "core/embedded_files.h"
#include "gtk/app.h"

namespace {

WebKitWebView* g_view = nullptr;
std::string g_pending;

void print(const std::string& kind, const std::string& text) {
  std::string line = kind + "\t" + text;
  for (char& c : line) {
    if (c == '\n') c = ' ';
  }
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void evaluate(const std::string& id, const std::string& body) {
  webkit_web_view_call_async_javascript_function(
      g_view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        const std::string id = *static_cast<std::string*>(data);
        delete static_cast<std::string*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, &error);
        if (value == nullptr) {
          print("error", id + "\t" + (error != nullptr ? error->message : "?"));
          g_clear_error(&error);
          return;
        }
        g_autofree char* json =
            jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
        print("result", id + "\t" + (json != nullptr ? json : "null"));
        g_object_unref(value);
      },
      new std::string(id));
}

gboolean on_stdin(int fd, GIOCondition, gpointer) {
  char buffer[65536];
  const ssize_t n = read(fd, buffer, sizeof(buffer));
  if (n <= 0) return G_SOURCE_REMOVE;
  g_pending.append(buffer, static_cast<std::size_t>(n));
  for (std::size_t end; (end = g_pending.find('\n')) != std::string::npos;) {
    const std::string line = g_pending.substr(0, end);
    g_pending.erase(0, end + 1);
    const std::size_t a = line.find('\t');
    const std::size_t b = line.find('\t', a + 1);
    if (a == std::string::npos || b == std::string::npos || line.substr(0, a) != "eval") continue;
    evaluate(line.substr(a + 1, b - a - 1), line.substr(b + 1));
  }
  return G_SOURCE_CONTINUE;
}

gboolean attach(gpointer) {
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    GtkWidget* window = GTK_WIDGET(item->data);
    GtkWidget* child = GTK_IS_BIN(window) ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
    if (g_strcmp0(gtk_widget_get_name(window), "main") != 0 || !WEBKIT_IS_WEB_VIEW(child)) continue;
    g_view = WEBKIT_WEB_VIEW(child);
  }
  g_list_free(windows);
  if (g_view == nullptr) return G_SOURCE_CONTINUE;

  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(g_view));
  print("window", std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(window))));
  g_signal_connect(g_view, "notify::title", G_CALLBACK(+[](WebKitWebView* view, GParamSpec*) {
                     const char* title = webkit_web_view_get_title(view);
                     print("title", title != nullptr ? title : "");
                   }),
                   nullptr);
  g_signal_connect(g_view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event) {
                     if (event == WEBKIT_LOAD_FINISHED)
                       print("loaded", webkit_web_view_get_uri(view));
                   }),
                   nullptr);
  g_unix_fd_add(0, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_stdin, nullptr);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  g_idle_add(attach, nullptr);
  return velmora::gtk::run_app(argc, argv,
                               {velmora::gen::kEmbeddedFiles, velmora::gen::kEmbeddedFileCount});
}
