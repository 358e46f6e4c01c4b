#include "shell/main_window.hpp"

#include "base/app_info.hpp"
#include "base/log.hpp"
#include "shell/page_background.hpp"
#include "shell/page_events.hpp"
#include "shell/screen_area.hpp"
#include "shell/window_state.hpp"

#include <algorithm>
#include <filesystem>
#include <string>

namespace velmora::shell {
namespace {

// Small enough for a 1600x1000 screen at scale 2 with a title bar and a panel (1280x880 device
// pixels); the screens are laid out to fit it.
constexpr int kMinimumWidth = 640;
constexpr int kMinimumHeight = 440;
constexpr guint kCloseAckTimeoutMs = 3000;
constexpr guint kSaveDelayMs = 500;  // a drag resizes many times; the file is written once
constexpr const char* kStateKey = "velmora-main-window";

struct WindowShell {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  bool live = false;
  bool closing = false;  // the next close request passes
  guint close_timer = 0;
  guint save_timer = 0;
  WindowState state;  // width and height are the size the user chose, while not maximised
  WindowSize fitted;  // the size the window opened with, cut to the screen
};

WindowShell* shell_of(GtkWindow* window) {
  return window ? static_cast<WindowShell*>(g_object_get_data(G_OBJECT(window), kStateKey)) : nullptr;
}

std::filesystem::path state_file() {
  return std::filesystem::path(g_get_user_state_dir()) / app_info::kCompany / "window.ini";
}

void save_state(WindowShell* shell) {
  if (shell->save_timer) g_source_remove(shell->save_timer);
  shell->save_timer = 0;
  if (!write_window_state(state_file(), shell->state)) {
    log::get(log::kShell)->warn("Could not save the window size in {}", state_file().string());
  }
}

void on_size_changed(GtkWindow* window, GParamSpec*, gpointer data) {
  auto* shell = static_cast<WindowShell*>(data);
  WindowState now{shell->state.width, shell->state.height, gtk_window_is_maximized(window) != FALSE};
  if (!now.maximized && !gtk_window_is_fullscreen(window)) gtk_window_get_default_size(window, &now.width, &now.height);
  shell->state = kept_window_state(shell->state, shell->fitted, now);
  if (shell->save_timer) g_source_remove(shell->save_timer);
  shell->save_timer = g_timeout_add(
      kSaveDelayMs,
      [](gpointer data) -> gboolean {
        auto* shell = static_cast<WindowShell*>(data);
        shell->save_timer = 0;
        save_state(shell);
        return G_SOURCE_REMOVE;
      },
      shell);
}

void restore_state(WindowShell* shell) {
  const auto stored = read_window_state(state_file());
  const WindowState fallback{app_info::kWindowWidth, app_info::kWindowHeight, false};
  const WindowSize minimum{kMinimumWidth, kMinimumHeight};
  shell->state = chosen_window_state(stored, fallback, minimum);
  const WindowState fitted = fit_window_state(stored, fallback, minimum, screen_work_area());
  shell->fitted = {fitted.width, fitted.height};
  gtk_window_set_default_size(shell->window, fitted.width, fitted.height);
  if (fitted.maximized) gtk_window_maximize(shell->window);
}

// The window's own background is the page's, for the moment before the web view first paints.
void paint_background_as_page(GtkWindow* window) {
  static const std::string css = std::string("window.velmora-main { background-color: ") + kPageBackgroundCss + "; }";
  g_autoptr(GtkCssProvider) provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.c_str(), -1);
  gtk_style_context_add_provider_for_display(gtk_widget_get_display(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(provider),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_widget_add_css_class(GTK_WIDGET(window), "velmora-main");
}

// The document's own title is not the window's: the page names the window with "Velmora" or
// "<machine> - Velmora".
std::string window_title_for(const char* page_title) {
  const std::string product(app_info::kWindowTitle);
  const std::string title = page_title ? page_title : "";
  const std::string suffix = " - " + product;
  const bool names_window =
      title == product || (title.size() > suffix.size() && title.ends_with(suffix));
  return names_window ? title : product;
}

void on_page_title(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* shell = static_cast<WindowShell*>(data);
  gtk_window_set_title(shell->window, window_title_for(webkit_web_view_get_title(view)).c_str());
}

// The engine's menu (Back, Reload, ...) belongs to a browser; in a text field it is cut/copy/paste.
// In a session none opens, however asked for (the Menu key, Shift+F10, a click): its keys belong
// to the remote machine, and a menu would take their releases.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, WebKitHitTestResult* hit, gpointer data) {
  const auto* shell = static_cast<const WindowShell*>(data);
  return shell->live || !webkit_hit_test_result_context_is_editable(hit);
}

gboolean on_close_timeout(gpointer data) {
  auto* shell = static_cast<WindowShell*>(data);
  shell->close_timer = 0;
  log::get(log::kShell)->warn("The page did not acknowledge the close request in time; closing");
  close_for_real(shell->window);
  return G_SOURCE_REMOVE;
}

gboolean on_close_request(GtkWindow*, gpointer data) {
  auto* shell = static_cast<WindowShell*>(data);
  if (!shell->live || shell->closing) {
    if (shell->close_timer) g_source_remove(shell->close_timer);
    shell->close_timer = 0;
    save_state(shell);
    return FALSE;
  }
  log::get(log::kShell)->info("Close requested during a live session; asking the page");
  dispatch_page_event(shell->view, kCloseRequestEvent);
  if (!shell->close_timer) shell->close_timer = g_timeout_add(kCloseAckTimeoutMs, on_close_timeout, shell);
  return TRUE;
}

}  // namespace

GtkWindow* create_main_window(GtkApplication* app, WebKitWebView* view) {
  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(app));
  auto* shell = new WindowShell{.window = window, .view = view};
  g_object_set_data_full(G_OBJECT(window), kStateKey, shell, [](gpointer data) {
    auto* shell = static_cast<WindowShell*>(data);
    if (shell->close_timer) g_source_remove(shell->close_timer);
    if (shell->save_timer) g_source_remove(shell->save_timer);
    delete shell;
  });

  gtk_widget_set_name(GTK_WIDGET(window), std::string(app_info::kWindowLabel).c_str());
  gtk_window_set_title(window, std::string(app_info::kWindowTitle).c_str());
  gtk_widget_set_size_request(GTK_WIDGET(window), kMinimumWidth, kMinimumHeight);
  gtk_window_set_resizable(window, TRUE);
  paint_background_as_page(window);
  gtk_window_set_icon_name(window, std::string(app_info::kApplicationId).c_str());
  restore_state(shell);
  gtk_window_set_child(window, GTK_WIDGET(view));

  g_signal_connect(window, "notify::default-width", G_CALLBACK(on_size_changed), shell);
  g_signal_connect(window, "notify::default-height", G_CALLBACK(on_size_changed), shell);
  g_signal_connect(window, "notify::maximized", G_CALLBACK(on_size_changed), shell);
  g_signal_connect(window, "close-request", G_CALLBACK(on_close_request), shell);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_page_title), shell);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), shell);
  return window;
}

GtkWindow* window_of(WebKitWebView* view) {
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(view));
  return root && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
}

void set_close_guard(GtkWindow* window, bool live) {
  if (WindowShell* shell = shell_of(window)) shell->live = live;
}

void acknowledge_close(GtkWindow* window) {
  WindowShell* shell = shell_of(window);
  if (!shell || !shell->close_timer) return;
  g_source_remove(shell->close_timer);
  shell->close_timer = 0;
}

void close_for_real(GtkWindow* window) {
  WindowShell* shell = shell_of(window);
  if (!shell) return;
  shell->closing = true;
  gtk_window_close(window);
}

}  // namespace velmora::shell
