// The narrow set of operations a windowing backend fills in (GTK today; a WebView2 backend would
// fill the same). Everything else the host does is decided in the core.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

namespace velmora {

// The main window and its web view. Called on the UI thread only.
class Window {
 public:
  virtual ~Window() = default;

  // Runs a script in the page; never awaited, the result is ignored.
  virtual void evaluate_script(std::string_view script) = 0;
  virtual void hide() = 0;
  // A function that asks the UI thread to destroy the window. It may be called from any thread,
  // any time, also after the window is gone (then it does nothing).
  virtual std::function<void()> destroyer() = 0;
  // Whether the window is full screen now; nullopt when that cannot be read.
  virtual std::optional<bool> fullscreen() const = 0;
  virtual void set_fullscreen(bool on) = 0;
  // Un-minimise, show and give the keyboard focus, in that order.
  virtual void bring_to_front() = 0;
  // Loads the page again (after its process died, in a new one).
  virtual void reload() = 0;
  // Tells the student the app could not start; the app ends once they close the message.
  virtual void show_start_failure() = 0;
};

// Work for later on the UI thread: the host's one clock, so its tests can run time themselves.
class Timer {
 public:
  virtual ~Timer() = default;
  // Calls `then` on the UI thread once `delay` has passed.
  virtual void after(std::chrono::milliseconds delay, std::function<void()> then) = 0;
};

// The desktop around the app.
class Desktop {
 public:
  virtual ~Desktop() = default;
  // Opens an address with the default handler for its scheme; true when the desktop accepted it.
  virtual bool open_with_default_handler(std::string_view address) = 0;
};

}  // namespace velmora
