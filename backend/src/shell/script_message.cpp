/*
 * Signs the page script with a key made once per process and checks that key on the messages
 * coming back. with_caller_key() writes it into the script text and from_own_page() compares it
 * with the message's "caller" property; both read the same function-local static, so they agree
 * for the whole run.
 */
#include "shell/script_message.hpp"

#include "base/app_info.hpp"
#include "base/secret_text.hpp"


namespace velmora::shell {
namespace {

// Fresh for every launch, so no page saved from an earlier one knows it.
const std::string& caller_key() {
  static const std::string key = random_hex(24);
  return key;
}

}  // namespace

std::string read_property(JSCValue* message, const char* name, PropertyAs as) {
  g_autoptr(JSCValue) value = jsc_value_object_get_property(message, name);
  g_autofree char* text = nullptr;
  if (as == PropertyAs::kText && jsc_value_is_string(value)) text = jsc_value_to_string(value);
  // A value without a JSON form, such as a function, leaves text null and so reads as "" too.
  if (as == PropertyAs::kJson && !jsc_value_is_undefined(value)) text = jsc_value_to_json(value, 0);
  return text ? std::string(text) : std::string();
}

bool is_own_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri && g_str_has_prefix(uri, std::string(app_info::kStartUrl).c_str());
}

std::string with_caller_key(std::string_view script) {
  std::string out(script);
  // Only the first placeholder is replaced; a script without one comes back unchanged.
  if (const auto at = out.find(kCallerKeyPlaceholder); at != std::string::npos) {
    out.replace(at, kCallerKeyPlaceholder.size(), caller_key());
  }
  return out;
}

bool from_own_page(WebKitWebView* view, JSCValue* message) {
  if (!is_own_page(view) || !jsc_value_is_object(message)) return false;
  const std::string& key = caller_key();
  const std::string given = read_property(message, "caller", PropertyAs::kText);
  return !key.empty() && same_secret(given, key);
}

}  // namespace velmora::shell
