/*
 * Fills the core's Window, Timer and Desktop ports with GTK, WebKitGTK, GLib and GIO calls.
 * GtkMainWindow works on the one window and web view it was built with. GlibTimer schedules
 * one-shot callbacks on the main loop. GioDesktop passes addresses to GIO's default-handler
 * launch. The destroyer alone may leave the UI thread: it reaches the window only through a weak
 * reference on an idle callback.
 */
#include "gtk_ports.h"

#include <cstdio>
#include <memory>
#include <string>

#include "../core/config.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace velmora::gtk {

namespace {

// Wraps a GWeakRef so it is initialised and cleared exactly once. Copying is deleted, so it is
// shared only through a shared_ptr.
struct WeakWindow {
  GWeakRef ref;
  explicit WeakWindow(GtkWindow* window) { g_weak_ref_init(&ref, window); }
  ~WeakWindow() { g_weak_ref_clear(&ref); }
  WeakWindow(const WeakWindow&) = delete;
  WeakWindow& operator=(const WeakWindow&) = delete;
};

// The newest server time, so that a window manager with focus-stealing prevention lets the
// hand-over raise the window.
guint32 event_time(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) {
    // On X11 the X server's current time is used instead of the last event's time.
    return gdk_x11_get_server_time(gdk_window);
  }
#endif
  // On other backends, or before the window exists, the current event time is used, which may be
  // zero.
  return gtk_get_current_event_time();
}

}  // namespace

void GtkMainWindow::evaluate_script(std::string_view script) {
  // The explicit length lets a string_view without a terminator be passed.
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkMainWindow::hide() { gtk_widget_hide(GTK_WIDGET(window_)); }

std::function<void()> GtkMainWindow::destroyer() {
  // Every call of the returned function shares this one weak reference.
  auto weak = std::make_shared<WeakWindow>(window_);
  return [weak] {
    // g_idle_add is the one GLib call safe from any thread: the destroy itself runs on the UI
    // thread, and only if the window is still there.
    auto* held = new std::shared_ptr<WeakWindow>(weak);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* window = static_cast<GtkWidget*>(
              g_weak_ref_get(&(*static_cast<std::shared_ptr<WeakWindow>*>(data))->ref));
          if (window != nullptr) {
            gtk_widget_destroy(window);
            // Releases the strong reference taken above.
            g_object_unref(window);
          }
          return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<std::shared_ptr<WeakWindow>*>(data); });
  };
}

std::optional<bool> GtkMainWindow::fullscreen() const {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  // nullopt before the window is realised, when it has no GdkWindow.
  if (gdk_window == nullptr) return std::nullopt;
  return (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

void GtkMainWindow::set_fullscreen(bool on) {
  if (on) {
    gtk_window_fullscreen(window_);
  } else {
    gtk_window_unfullscreen(window_);
  }
}

void GtkMainWindow::bring_to_front() {
  gtk_window_deiconify(window_);
  gtk_widget_show(GTK_WIDGET(window_));
  // The server time lets the raise get through focus-stealing prevention.
  gtk_window_present_with_time(window_, event_time(window_));
}

void GtkMainWindow::reload() { webkit_web_view_reload(view_); }

void GtkMainWindow::show_start_failure() {
  const std::string message(config::kStartFailure);
  std::fprintf(stderr, "%s\n", message.c_str());
  // The dialog is modal over the main window.
  GtkWidget* dialog = gtk_message_dialog_new(window_, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_CLOSE, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(config::kProductName).c_str());
  // Closing the message (its button or the window's close) ends the app.
  g_signal_connect_swapped(dialog, "response", G_CALLBACK(gtk_widget_destroy), window_);
  gtk_widget_show_all(dialog);
}

void GlibTimer::after(std::chrono::milliseconds delay, std::function<void()> then) {
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // Each callback runs once; the destroy notify then frees the stored function.
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(then)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool GioDesktop::open_with_default_handler(std::string_view address) {
  const std::string uri(address);
  GError* error = nullptr;
  const gboolean opened = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
  g_clear_error(&error);  // the page decides what to say; the host stays silent
  // True only when GIO reports the launch succeeded.
  return opened != FALSE;
}

}  // namespace velmora::gtk
