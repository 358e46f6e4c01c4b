#include "shell/script_message.hpp"

namespace velmora::shell {

std::string read_property(JSCValue* message, const char* name, PropertyAs as) {
  g_autoptr(JSCValue) value = jsc_value_object_get_property(message, name);
  g_autofree char* text = nullptr;
  if (as == PropertyAs::kText && jsc_value_is_string(value)) text = jsc_value_to_string(value);
  if (as == PropertyAs::kJson && !jsc_value_is_undefined(value)) text = jsc_value_to_json(value, 0);
  return text ? std::string(text) : std::string();
}

}  // namespace velmora::shell
