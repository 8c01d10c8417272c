// The window manager's part in the tests under a bare X server:
//   velmora-x11 close <window id>   sends WM_DELETE_WINDOW, as a close button does
//   velmora-x11 colours <window id> prints how many distinct colours the window shows
//   velmora-x11 main-colour <window id>  prints the colour covering most of the window, #rrggbb
//   velmora-x11 wm-state            answers _NET_WM_STATE requests (full screen on or off) as a
//                                   window manager would: sets the window's _NET_WM_STATE, then
//                                   gives it the whole screen or its old place back; prints each
//                                   request as "<window> add|remove|toggle <state atom>"
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace {

// Builds the message a window manager sends when a close button is pressed: WM_PROTOCOLS with
// WM_DELETE_WINDOW in the first long. It is sent straight to the window with no event mask and
// then synced, so the request has reached the server before the tool exits.
int send_close(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
  return 0;
}

// Returns 1 when the window's attributes or its image cannot be read, and 0 after printing the
// count.
int count_colours(Display* display, Window window) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0) return 1;
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return 1;
  std::unordered_set<unsigned long> colours;
  // Samples every second pixel in each direction, a quarter of the image. A 100×80 window gives
  // 50×40 = 2000 samples. Raw pixel values are counted, so two shades that differ in any bit count
  // as two colours.
  for (int y = 0; y < image->height; y += 2) {
    for (int x = 0; x < image->width; x += 2) colours.insert(XGetPixel(image, x, y));
  }
  XDestroyImage(image);
  std::printf("%zu\n", colours.size());
  return 0;
}

int main_colour(Display* display, Window window) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0) return 1;
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return 1;
  std::unordered_map<unsigned long, long> counts;
  for (int y = 0; y < image->height; y += 2) {
    // Only the low 24 bits are kept, which are the six hex digits printed below. Pixels that
    // differ only above them are counted as one colour.
    for (int x = 0; x < image->width; x += 2) ++counts[XGetPixel(image, x, y) & 0xffffff];
  }
  XDestroyImage(image);
  unsigned long best = 0;
  long most = -1;
  for (const auto& [colour, n] : counts) {
    // The strict > keeps the first colour met among equal counts. unordered_map iteration order is
    // unspecified, so a tie can go either way.
    if (n > most) best = colour, most = n;
  }
  std::printf("#%06lx\n", best);
  return 0;
}

// Replaces _NET_WM_STATE as a whole. With on, the property holds just this one state atom; with
// off, it is written with zero elements, so any other state the window listed is dropped too.
void set_state(Display* display, Window window, Atom state, bool on) {
  const Atom net_wm_state = XInternAtom(display, "_NET_WM_STATE", False);
  Atom list[1] = {state};
  XChangeProperty(display, window, net_wm_state, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(list), on ? 1 : 0);
  XFlush(display);
}

// Acts as a minimal window manager for full-screen requests. SubstructureNotify on the root lets
// the tool receive client messages sent to the root with that mask. It prints "ready" so a test
// knows it may start sending, then loops forever and never returns.
int watch_state(Display* display) {
  const Atom net_wm_state = XInternAtom(display, "_NET_WM_STATE", False);
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  std::printf("ready\n");
  std::fflush(stdout);
  // One on flag and one saved rectangle are kept for every window and every state atom together,
  // not one per window or per atom.
  bool on = false;
  struct {
    int x, y;
    unsigned width, height;
  } saved{};
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != ClientMessage || event.xclient.message_type != net_wm_state) continue;
    const long action = event.xclient.data.l[0];  // 0 remove, 1 add, 2 toggle
    const auto state = static_cast<Atom>(event.xclient.data.l[1]);
    char* name = XGetAtomName(display, state);
    std::printf("%lu %s %s\n", event.xclient.window,
                action == 0   ? "remove"
                : action == 1 ? "add"
                              : "toggle",
                name);
    std::fflush(stdout);
    XFree(name);
    const Window window = event.xclient.window;
    const bool was_on = on;
    // Toggle flips the last known state, and any action other than 1 or 2 counts as remove. For
    // example, add then toggle leaves on false and gives the window its old place back.
    on = action == 2 ? !on : action == 1;
    set_state(display, window, state, on);
    // Geometry is saved only on an off-to-on change, so a repeated add does not overwrite the
    // saved place with the full-screen one.
    if (on && !was_on) {
      Window root = 0;
      unsigned border = 0, depth = 0;
      XGetGeometry(display, window, &root, &saved.x, &saved.y, &saved.width, &saved.height, &border,
                   &depth);
      XMoveResizeWindow(display, window, 0, 0, DisplayWidth(display, DefaultScreen(display)),
                        DisplayHeight(display, DefaultScreen(display)));
    } else if (!on && was_on) {
      XMoveResizeWindow(display, window, saved.x, saved.y, saved.width, saved.height);
    }
    XFlush(display);
  }
}

}  // namespace

// Window ids are parsed with base 0, so both decimal and 0x-prefixed hex work. Exit code 2 means
// bad usage, and 1 means no display or an unreadable window.
int main(int argc, char** argv) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  if (argc == 3 && std::strcmp(argv[1], "close") == 0) {
    return send_close(display, std::strtoul(argv[2], nullptr, 0));
  }
  if (argc == 3 && std::strcmp(argv[1], "colours") == 0) {
    return count_colours(display, std::strtoul(argv[2], nullptr, 0));
  }
  if (argc == 3 && std::strcmp(argv[1], "main-colour") == 0) {
    return main_colour(display, std::strtoul(argv[2], nullptr, 0));
  }
  if (argc == 2 && std::strcmp(argv[1], "wm-state") == 0) return watch_state(display);
  std::fprintf(stderr, "usage: %s close|colours|main-colour <window id> | wm-state\n", argv[0]);
  return 2;
}
