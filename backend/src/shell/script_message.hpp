#pragma once
// Reading the page's script messages: one reader for every property the bridges look at.
#include <jsc/jsc.h>
#include <webkit/webkit.h>

#include <string>
#include <string_view>

namespace velmora::shell {

enum class PropertyAs {
  kText,  // a string property's text; any other type reads as ""
  kJson,  // any defined property as JSON text; undefined reads as ""
};

std::string read_property(JSCValue* message, const char* name, PropertyAs as);

// Stands in the page script for this launch's caller key; with_caller_key() fills it in.
inline constexpr std::string_view kCallerKeyPlaceholder = "@CALLER_KEY@";
std::string with_caller_key(std::string_view script);

// Whether the view shows our own page (an app://localhost/ address).
bool is_own_page(WebKitWebView* view);

// Whether a message was posted by our page's own script in the top frame: the view shows our
// page and the message carries the caller key. The engine does not say which frame posted a
// script message, but the script that knows the key is injected into the top frame only, so a
// frame inside the page (or any other script calling the handlers directly) cannot sign.
bool from_own_page(WebKitWebView* view, JSCValue* message);

}  // namespace velmora::shell
