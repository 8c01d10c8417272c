/*
 * Starts and runs the desktop app. It checks the built-in page and claims the single instance,
 * then picks the renderer before GTK is initialised. It then builds the WebKit context, window and
 * web view, and wires them to a Host through the port objects, the command channel and GTK
 * signals. All of these objects live on run_app's stack until gtk_main returns, which happens when
 * the window's destroy signal fires. The exit code then reflects host.failed().
 */
#include "app.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "../core/builtin_files.h"
#include "../core/clock_offset.h"
#include "../core/config.h"
#include "../core/host.h"
#include "../core/renderer.h"
#include "builtin_scheme.h"
#include "command_channel.h"
#include "gtk_ports.h"
#include "single_instance.h"

// From the generated resource bundle (the window icon).
extern "C" void velmora_register_resource(void);

namespace velmora::gtk {

namespace {

// Kept as a std::string so its c_str can be passed to the GLib path builders.
const std::string kIdentifier(config::kIdentifier);

int start_failure() {
  // Used before GTK is up, so the message can only go to stderr.
  std::fprintf(stderr, "%s\n", std::string(config::kStartFailure).c_str());
  return 1;
}

// Picks the renderer before GTK starts (see core/renderer.h); a user's own settings stay.
RendererChoice set_up_renderer() {
  bool render_node = false;
  if (GDir* dri = g_dir_open("/dev/dri", 0, nullptr)) {
    while (const char* name = g_dir_read_name(dri)) {
      // Every entry is read to the end so the directory is fully consumed before it is closed.
      render_node = render_node || g_str_has_prefix(name, "renderD");
    }
    g_dir_close(dri);
  }
  const char* disabled = g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  // A user value of "0" does not count as disabling.
  const RendererChoice choice =
      choose_renderer(render_node, disabled != nullptr && g_strcmp0(disabled, "0") != 0,
                      g_getenv("WEBKIT_DMABUF_RENDERER_FORCE_SHM") != nullptr);
  // With overwrite FALSE, a user's own "0" stays in place even when the choice is to disable.
  if (choice.disable_dmabuf) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  return choice;
}

GdkRGBA background() {
  constexpr auto c = config::kBackground;
  // Channels in 0–255 scale to GDK's 0–1, so 255 becomes 1.0.
  return {c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0};
}

// The page's IndexedDB and localStorage live in the user's data folder for the identifier; the
// cache beside the other caches. XDG_DATA_HOME and XDG_CACHE_HOME move them.
WebKitWebContext* make_context() {
  g_autofree char* data = g_build_filename(g_get_user_data_dir(), kIdentifier.c_str(), nullptr);
  g_autofree char* cache = g_build_filename(g_get_user_cache_dir(), kIdentifier.c_str(), nullptr);
  WebKitWebsiteDataManager* store = webkit_website_data_manager_new(
      "base-data-directory", data, "base-cache-directory", cache, nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(store);
  // Only this function's reference to the data manager is dropped here.
  g_object_unref(store);
  return context;
}

GtkWindow* make_window() {
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  const std::string label(config::kWindowLabel);
  gtk_widget_set_name(GTK_WIDGET(window), label.c_str());
  gtk_window_set_role(window, label.c_str());
  gtk_window_set_title(window, std::string(config::kWindowTitle).c_str());
  gtk_window_set_default_size(window, config::kInitialSize.width, config::kInitialSize.height);
  GdkGeometry minimum{};
  minimum.min_width = config::kMinimumSize.width;
  minimum.min_height = config::kMinimumSize.height;
  // Only the minimum size is hinted; the first argument leaves the hint on the window itself.
  gtk_window_set_geometry_hints(window, nullptr, &minimum, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);

  // The window's own colour shows before the web view paints: the page's background, no white.
  GtkCssProvider* css = gtk_css_provider_new();
  // The "#main" selector matches the widget name set from the window label above.
  gtk_css_provider_load_from_data(css, "window#main { background-color: #FAF9F6; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                 GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  // The resource bundle has to be registered before the icon can be loaded from it. A missing icon
  // leaves the window without one.
  velmora_register_resource();
  GdkPixbuf* icon = gdk_pixbuf_new_from_resource("/iq/velmora/app/icons/icon.png", nullptr);
  if (icon != nullptr) {
    gtk_window_set_icon(window, icon);
    // Also set as the default, so later windows such as the start-failure dialog show it.
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }
  return window;
}

WebKitWebView* make_web_view(WebKitWebContext* context, const RendererChoice& renderer) {
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  const GdkRGBA colour = background();
  webkit_web_view_set_background_color(view, &colour);
  if (!renderer.view_transitions) {
    // Before the first load: the page then finds no document.startViewTransition and switches
    // its look at once.
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    WebKitFeatureList* features = webkit_settings_get_all_features();
    // Every feature is searched by identifier; if none matches, nothing is switched off.
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
      WebKitFeature* feature = webkit_feature_list_get(features, i);
      if (g_strcmp0(webkit_feature_get_identifier(feature), "ViewTransitions") == 0) {
        webkit_settings_set_feature_enabled(settings, feature, FALSE);
      }
    }
    webkit_feature_list_unref(features);
  }
  return view;
}

// Window events go to the host as they come; the host answers what to do.
void wire_window(GtkWindow* window, WebKitWebView* view, Host& host) {
  // Returning FALSE lets GTK go on with its own focus handling.
  g_signal_connect(window, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, Host* h) {
                     h->on_focus_lost();
                     return FALSE;
                   }),
                   &host);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, Host* h) {
                     h->on_focus_gained();
                     return FALSE;
                   }),
                   &host);
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, Host* h) {
                     // FALSE lets the close go ahead and destroy the window; TRUE keeps it open
                     // when the host refuses.
                     return h->on_close_requested() ? FALSE : TRUE;
                   }),
                   &host);
  // Destroying the window ends gtk_main, and with it run_app.
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  // The page's process died (out of memory, an engine crash): the host decides between a reload
  // and giving up.
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, Host* h) {
                     h->on_web_process_terminated(std::chrono::steady_clock::now());
                   }),
                   &host);

  // "velmora-links": every top-level navigation and every new-window request passes the
  // navigation policy. The page has one window, so a new window is never opened inside it.
  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, Host* h) -> gboolean {
                     // Response decisions fall through to WebKit's default handling.
                     if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
                     auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
                     WebKitNavigationAction* action =
                         webkit_navigation_policy_decision_get_navigation_action(navigation);
                     const char* target =
                         webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     // A missing URI goes to the host as an empty string, which matches no allowed
                     // origin.
                     const bool allow = h->on_navigation(target != nullptr ? target : "");
                     // A new-window request is ignored even when the host allows the address, so
                     // only a plain navigation is ever used.
                     if (allow && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
                       webkit_policy_decision_use(decision);
                     } else {
                       webkit_policy_decision_ignore(decision);
                     }
                     // TRUE tells WebKit the decision has been made here.
                     return TRUE;
                   }),
                   &host);
}

}  // namespace

int run_app(int argc, char** argv, std::span<const gen::EmbeddedFile> table) {
  const BuiltinFiles files(table);
  // Without the built-in start page, the app fails before it claims the instance or touches GTK.
  if (files.find("/index.html") == nullptr) return start_failure();

  SingleInstance instance;
  const std::vector<std::string> args(argv, argv + argc);
  // The running instance got this launch, so this process ends at once with success.
  if (instance.claim(config::kIdentifier, args) == SingleInstance::Role::handed_over) return 0;

  // The renderer variables are set before GTK and WebKit start.
  const RendererChoice renderer = set_up_renderer();
  g_set_prgname("velmora");
  g_set_application_name(std::string(config::kProductName).c_str());
  if (!gtk_init_check(&argc, &argv)) return start_failure();

  WebKitWebContext* context = make_context();
  register_builtin_scheme(context, files);
  GtkWindow* window = make_window();
  WebKitWebView* view = make_web_view(context, renderer);
  // The view was created from the context, so this function's own reference can go.
  g_object_unref(context);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  // The ports and Host are stack objects, and their addresses are handed to signals and the
  // command channel. They must stay alive until gtk_main returns.
  GtkMainWindow port(window, view);
  GioDesktop desktop;
  GlibTimer timer;
  Host host(port, desktop, timer);
  install_command_channel(webkit_web_view_get_user_content_manager(view), host.commands());
  // When the environment variable parses as a clock offset, a script for it runs at document start
  // in the top frame.
  if (const auto offset = parse_clock_offset(g_getenv(std::string(kClockOffsetVariable).c_str()))) {
    WebKitUserScript* script = webkit_user_script_new(
        clock_offset_script(*offset).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
    webkit_user_script_unref(script);
  }
  wire_window(window, view, host);
  // Listening starts only after the host is wired, so a second launch always finds it ready.
  instance.listen([&host] { host.on_second_launch(); });

  // The start page begins loading before the window is shown and the view gets focus.
  webkit_web_view_load_uri(view, std::string(config::kStartPage).c_str());
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_widget_grab_focus(GTK_WIDGET(view));
  gtk_window_present(window);
  gtk_main();
  // 1 when the host ended in failure, as after repeated page-process deaths.
  return host.failed() ? 1 : 0;
}

}  // namespace velmora::gtk
