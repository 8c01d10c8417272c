// The application's fixed configuration: identity, window and built-in origin. Changing the
// identifier or the origin moves the student's stored data out of reach, so both stay fixed.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace velmora::config {

inline constexpr std::string_view kProductName = "فلمورا";
inline constexpr std::string_view kVersion = "0.21.0-beta";
inline constexpr std::string_view kIdentifier = "iq.velmora.app";
inline constexpr std::string_view kWindowLabel = "main";
inline constexpr std::string_view kWindowTitle = kProductName;
inline constexpr std::string_view kStartFailure = "فلمورا could not start";

struct Size {
  int width;
  int height;
};
inline constexpr Size kInitialSize{1200, 740};  // logical pixels, inner size
inline constexpr Size kMinimumSize{380, 560};   // logical pixels, inner size

struct Colour {
  std::uint8_t red, green, blue, alpha;
};
inline constexpr Colour kBackground{250, 249, 246, 255};  // #FAF9F6, the page's light background

// The built-in files are served on this origin. IndexedDB and localStorage are bound to it.
inline constexpr std::string_view kScheme = "velmora";
inline constexpr std::string_view kOriginHost = "app";
inline constexpr std::string_view kOrigin = "velmora://app";
inline constexpr std::string_view kStartPage = "velmora://app/index.html";

// The page's name for the command channel and the command object it sees.
inline constexpr std::string_view kMessageHandler = "velmora";

// Time the page gets to save its state between the close-time pause and the window's end.
inline constexpr std::chrono::milliseconds kCloseDelay{900};

// A second death of the page's process within this time of the first gives up instead of
// reloading again.
inline constexpr std::chrono::seconds kWebProcessRetryWindow{60};

}  // namespace velmora::config
