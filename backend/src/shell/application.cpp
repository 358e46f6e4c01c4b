/*
 * Brings up GTK and WebKit, opens the viewer window and runs the main loop until the application
 * ends. Startup prepares the shared web context and network session, and activation then opens the
 * window or presents the one already there. In automation mode activation opens nothing, and the
 * window is built when a WebDriver session asks for a view. Both routes go through the same
 * window-building function, and one state object travels to the signal handlers as their user
 * data.
 */
#include "shell/application.hpp"

#include "base/app_info.hpp"
#include "base/log.hpp"
#include "shell/app_scheme.hpp"
#include "shell/downloads.hpp"
#include "shell/fullscreen_escape.hpp"
#include "shell/keyboard_capture.hpp"
#include "shell/network_watch.hpp"
#include "shell/main_window.hpp"
#include "shell/rendering.hpp"
#include "shell/web_view.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace velmora::shell {
namespace {

// The context and session are WebKit's process-wide defaults, borrowed rather than owned. They
// stay null until on_startup fills them, so open_window must not run before it.
struct Shell {
  CommandService commands;
  ViewOptions options;
  GtkApplication* app = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitNetworkSession* session = nullptr;
  GtkWindow* window = nullptr;  // cleared when the window goes
};

// _Exit skips exit handlers, static destructors and stdio flushing, hence the explicit flush of
// stdout; stderr is unbuffered.
[[noreturn]] void die(const std::string& failure) {
  std::fprintf(stderr, "%s: fatal: %s\n", std::string(app_info::kProductName).c_str(), failure.c_str());
  std::fflush(stdout);
  std::_Exit(app_info::kFatalExitStatus);
}

WebKitWebView* open_window(Shell* shell) {
  WebKitWebView* view =
      create_web_view(shell->context, shell->session, shell->commands, shell->options);
  if (!view) die("the web engine could not create a web view");
  // A WebDriver session gives the view a network session of its own; downloads start there.
  install_download_handler(webkit_web_view_get_network_session(view));

  GtkWindow* window = create_main_window(shell->app, view);
  follow_keyboard_capture(window, view);
  route_escape_in_fullscreen(window, view);
  watch_network_for_page(window, view);
  shell->window = window;
  // GObject nulls shell->window when the window is disposed. Without this, on_activate would test
  // and present a dangling pointer.
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&shell->window));
  gtk_window_present(window);
  gtk_widget_grab_focus(GTK_WIDGET(view));
  return view;
}

// WebKit drives the view returned here. No start URL is loaded, since navigation is left to the
// WebDriver client.
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  return open_window(static_cast<Shell*>(data));
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(app_info::kCompany).c_str());
  webkit_application_info_set_version(info, app_info::kVersionMajor, app_info::kVersionMinor,
                                      app_info::kVersionMicro);
  webkit_automation_session_set_application_info(session, info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}

// Once, in the instance that owns the window; a second launch only asks it to activate.
void on_startup(GApplication* app, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  shell->app = GTK_APPLICATION(app);
  shell->context = webkit_web_context_get_default();
  shell->session = webkit_network_session_get_default();
  if (!shell->context || !shell->session) die("the web engine could not be started");
  // Chosen before any view exists, because open_window hands these options to create_web_view.
  shell->options.rendering = choose_rendering_for_display();
  register_app_scheme(shell->context, shell->commands);
  install_download_handler(shell->session);

  if (shell->options.automation) {
    // The window comes when the WebDriver session asks for a view.
    webkit_web_context_set_automation_allowed(shell->context, TRUE);
    g_signal_connect(shell->context, "automation-started", G_CALLBACK(on_automation_started), shell);
    // With no window and no hold, the application's use count would drop to zero after activation
    // and g_application_run would return before a session could connect.
    g_application_hold(app);
    log::get(log::kShell)->info("Waiting for a WebDriver session");
  }
}

void on_activate(GtkApplication*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (shell->window) {
    log::get(log::kShell)->info("Launched again; bringing the window forward");
    gtk_window_present(shell->window);
    return;
  }
  // Activation is also emitted in automation mode; opening a window here would put a second one
  // beside the driver's.
  if (shell->options.automation) return;
  WebKitWebView* view = open_window(shell);
  webkit_web_view_load_uri(view, std::string(app_info::kStartUrl).c_str());
}

// Matches whole arguments only, from index 1 to skip the program name: "--automation" counts,
// "--automation=1" does not.
bool has_flag(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], flag) == 0) return true;
  }
  return false;
}

}  // namespace

int run_application(int argc, char** argv, const CommandService& commands) {
  if (!gtk_init_check()) die("cannot open the window: no display could be opened (is DISPLAY set?)");
  log::get(log::kShell)->info("Display: {}", G_OBJECT_TYPE_NAME(gdk_display_get_default()));
#ifdef GDK_WINDOWING_X11
  // The window's class is the application id, which the desktop entry names for docks to group.
  GdkDisplay* display = gdk_display_get_default();
  // A build with X11 support can still run on Wayland, so the display's type is checked at run
  // time. The class has to be set before the first window is created.
  if (GDK_IS_X11_DISPLAY(display)) {
    gdk_x11_display_set_program_class(display, std::string(app_info::kApplicationId).c_str());
  }
#endif

  // Static because the signal handlers and the registered scheme keep pointers into it, and
  // WebKit's default context can outlive this call.
  static Shell shell{commands, {}};
  const char* devtools = std::getenv("VELMORA_DEVTOOLS");
  // Only the exact value "1" turns the tools on; unset, "0" and "true" all leave them off.
  shell.options.developer_tools = devtools && std::strcmp(devtools, "1") == 0;
  shell.options.automation = has_flag(argc, argv, "--automation");

  // One window per user: a second launch brings it forward. Each WebDriver session gets a
  // process of its own.
  GtkApplication* app = gtk_application_new(std::string(app_info::kApplicationId).c_str(),
                                            shell.options.automation ? G_APPLICATION_NON_UNIQUE
                                                                     : G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app, "startup", G_CALLBACK(on_startup), &shell);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), &shell);
  char* plain_argv[] = {argv[0], nullptr};  // our flags are not GApplication's
  const int status = g_application_run(G_APPLICATION(app), 1, plain_argv);
  return status;
}

}  // namespace velmora::shell
