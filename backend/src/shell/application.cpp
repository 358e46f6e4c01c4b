#include "shell/application.hpp"

#include "base/app_info.hpp"
#include "base/log.hpp"
#include "shell/app_scheme.hpp"
#include "shell/downloads.hpp"
#include "shell/web_view.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace velmora::shell {
namespace {

struct Shell {
  CommandService commands;
  ViewOptions options;
  GtkApplication* app = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitNetworkSession* session = nullptr;
};

[[noreturn]] void die(const std::string& failure) {
  std::fprintf(stderr, "%s: fatal: %s\n", std::string(app_info::kProductName).c_str(), failure.c_str());
  std::fflush(stdout);
  std::_Exit(app_info::kFatalExitStatus);
}

WebKitWebView* open_window(Shell* shell) {
  WebKitWebView* view =
      create_web_view(shell->context, shell->session, shell->commands, shell->options);
  if (!view) die("the web engine could not create a web view");

  GtkWidget* window = gtk_application_window_new(shell->app);
  gtk_widget_set_name(window, std::string(app_info::kWindowLabel).c_str());
  gtk_window_set_title(GTK_WINDOW(window), std::string(app_info::kWindowTitle).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), app_info::kWindowWidth, app_info::kWindowHeight);
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
  gtk_window_set_icon_name(GTK_WINDOW(window), std::string(app_info::kApplicationId).c_str());
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(GTK_WIDGET(view));
  return view;
}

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

void on_activate(GtkApplication* app, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  shell->app = app;
  shell->context = webkit_web_context_get_default();
  shell->session = webkit_network_session_get_default();
  if (!shell->context || !shell->session) die("the web engine could not be started");
  register_app_scheme(shell->context);
  install_download_handler(shell->session);

  if (shell->options.automation) {
    // The window comes when the WebDriver session asks for a view.
    webkit_web_context_set_automation_allowed(shell->context, TRUE);
    g_signal_connect(shell->context, "automation-started", G_CALLBACK(on_automation_started), shell);
    g_application_hold(G_APPLICATION(app));
    log::get(log::kShell)->info("Waiting for a WebDriver session");
    return;
  }
  WebKitWebView* view = open_window(shell);
  webkit_web_view_load_uri(view, std::string(app_info::kStartUrl).c_str());
}

bool has_flag(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], flag) == 0) return true;
  }
  return false;
}

}  // namespace

int run_application(int argc, char** argv, const CommandService& commands) {
  if (!gtk_init_check()) die("cannot open the window: no display could be opened (is DISPLAY set?)");

  static Shell shell{commands, {}};
  const char* devtools = std::getenv("VELMORA_DEVTOOLS");
  shell.options.developer_tools = devtools && std::strcmp(devtools, "1") == 0;
  shell.options.automation = has_flag(argc, argv, "--automation");

  GtkApplication* app =
      gtk_application_new(std::string(app_info::kApplicationId).c_str(), G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), &shell);
  char* plain_argv[] = {argv[0], nullptr};  // our flags are not GApplication's
  const int status = g_application_run(G_APPLICATION(app), 1, plain_argv);
  return status;
}

}  // namespace velmora::shell
