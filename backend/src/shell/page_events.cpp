#include "shell/page_events.hpp"

#include <string>

namespace velmora::shell {

void dispatch_page_event(WebKitWebView* view, const char* name, const Json& detail) {
  // JSON text is a JavaScript literal; the name is one of ours.
  const std::string script = std::string("window.dispatchEvent(new CustomEvent(\"") + name + "\", {detail: " +
                             detail.dump(-1, ' ', false, Json::error_handler_t::replace) + "}));";
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace velmora::shell
