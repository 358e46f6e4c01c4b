/*
 * Builds the web view and decides what it may load, open and ask for. The page script gets its
 * caller key and is added to a content manager, the view is constructed around that manager, and
 * then the bridges and signal handlers are attached. Everything is in place before the caller gets
 * the view, so the first page it loads already runs under these rules.
 */
#include "shell/web_view.hpp"

#include "base/app_info.hpp"
#include "base/log.hpp"
#include "shell/app_scheme.hpp"
#include "shell/command_bridge.hpp"
#include "shell/credentials.hpp"
#include "shell/page_background.hpp"
#include "shell/page_script.hpp"
#include "shell/rendering.hpp"
#include "shell/script_message.hpp"
#include "shell/shell_facility.hpp"

#include <string>

namespace velmora::shell {
namespace {

// Prefix matching lets through each path below the start address, and "blob:" followed by that
// address; a blob made by another origin carries that origin in its address and does not match.
bool is_allowed_address(const char* uri) {
  if (!uri) return false;
  // Our page, and blob: addresses it made itself (recordings being saved).
  static const std::string page(app_info::kStartUrl);
  static const std::string page_blob = "blob:" + page;
  return g_str_has_prefix(uri, page.c_str()) || g_str_has_prefix(uri, page_blob.c_str()) ||
         g_strcmp0(uri, "about:blank") == 0;
}

// Returning TRUE tells WebKit the decision has been made here, so each refusal calls ignore first;
// FALSE leaves it to the default handler.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!is_allowed_address(uri)) {
      log::get(log::kShell)->warn("Navigation refused: {}", uri ? uri : "(none)");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  // The page has no frames; a frame's document never loads, whatever its address.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE &&
      !webkit_response_policy_decision_is_main_frame_main_resource(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
    log::get(log::kShell)->warn("Frame refused");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;  // WebKit's default: show what it can, download what it cannot
}

// A null answer tells WebKit that no view was made for the request, so window.open() in the page
// gets no window.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Each request is answered at once. The clipboard is granted only while the view shows our page;
// other kinds, such as camera or location, are denied even there.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request) && is_own_page(view)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  log::get(log::kShell)->error("Web process terminated ({})",
                               reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "exceeded its memory limit");
}

// The engine reads key bindings through a hidden text widget of its own, whose Cut/Copy/Paste
// menu Shift+F10 and the Menu key would open over the page, taking the keys' releases with it.
void disable_hidden_text_menu(WebKitWebView* view) {
  // Looks at direct children only, and needs the view to be constructed already, since the
  // engine's widget is one of them.
  for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(view)); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (GTK_IS_TEXT_VIEW(child) || GTK_IS_TEXT(child)) gtk_widget_action_set_enabled(child, "menu.popup", FALSE);
  }
}

// The caller owns the returned settings and must release them.
WebKitSettings* make_settings(const ViewOptions& options) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, options.developer_tools);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Works together with the "autoplay" policy given to the view, so that media can start without a
  // click.
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  apply_rendering(settings, options.rendering);
  return settings;
}

}  // namespace

WebKitWebView* create_web_view(WebKitWebContext* context, WebKitNetworkSession* session,
                               const CommandService& commands, const ViewOptions& options) {
  g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
  // The key has to be filled in before the script object is made, because that object keeps its
  // own copy of the text.
  const std::string page = with_caller_key(
      page_script(options.rendering == Rendering::kSoftware, std::string(kStreamFeedPath), commands.page_socket_origin,
                  commands.page_socket_protocol));
  // Top frame only, since the script carries the caller key that from_own_page() relies on.
  // Document start puts it ahead of the page's own scripts, which can then count on what it sets
  // up.
  g_autoptr(WebKitUserScript) script =
      webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);

  g_autoptr(WebKitSettings) settings = make_settings(options);
  g_autoptr(WebKitWebsitePolicies) policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  // The context, session, content manager, policies and automation flag can only be set during
  // construction, hence g_object_new with properties. The view takes its own references to them,
  // so the g_autoptr variables may release theirs on return. As with other new GTK widgets, the
  // result is a floating reference that the container it is put into takes over.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "network-session", session,
                                            "user-content-manager", content, "settings", settings,
                                            "website-policies", policies, "is-controlled-by-automation",
                                            options.automation ? TRUE : FALSE, nullptr));
  if (!view) return nullptr;
  webkit_web_view_set_background_color(view, &kPageBackground);
  disable_hidden_text_menu(view);

  install_command_bridge(view, content, commands);
  install_credential_facility(view, content);
  install_shell_facility(view, content);

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  return view;
}

}  // namespace velmora::shell
