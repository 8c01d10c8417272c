// The GTK + WebKitGTK side of the core's ports: the main window with its web view, and the
// desktop reached through GIO.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "../core/ports.h"

namespace velmora::gtk {

class GtkMainWindow final : public Window {
 public:
  GtkMainWindow(GtkWindow* window, WebKitWebView* view) : window_(window), view_(view) {}

  void evaluate_script(std::string_view script) override;
  void hide() override;
  std::function<void()> destroyer() override;
  std::optional<bool> fullscreen() const override;
  void set_fullscreen(bool on) override;
  void bring_to_front() override;
  void reload() override;
  void show_start_failure() override;

 private:
  GtkWindow* window_;
  WebKitWebView* view_;
};

// GLib's main-loop timeouts.
class GlibTimer final : public Timer {
 public:
  void after(std::chrono::milliseconds delay, std::function<void()> then) override;
};

class GioDesktop final : public Desktop {
 public:
  bool open_with_default_handler(std::string_view address) override;
};

}  // namespace velmora::gtk
