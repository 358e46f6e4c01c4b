/*
 * Turns a Json tree into JavaScript values by recursion, with strings passing through a UTF-8
 * check first. Each call returns a new reference; containers release their own reference to a
 * member once it has been attached.
 */
#include "shell/page_value.hpp"

#include "base/utf8.hpp"

#include <cmath>
#include <string>

namespace velmora::shell {

JSCValue* page_string(JSCContext* context, std::string_view text) {
  const std::size_t valid = valid_utf8_prefix(text);
  if (valid != text.size()) {
    // The engine would make the whole text an empty string.
    const std::string replaced = replace_invalid_utf8(text, valid);
    // Copies the bytes, because the repaired string is local to this block.
    g_autoptr(GBytes) bytes = g_bytes_new(replaced.data(), replaced.size());
    return jsc_value_new_string_from_bytes(context, bytes);
  }
  // Valid text is wrapped without a copy, so `text` must stay alive while the bytes are in use.
  g_autoptr(GBytes) bytes = g_bytes_new_static(text.data(), text.size());
  return jsc_value_new_string_from_bytes(context, bytes);
}

JSCValue* page_value(JSCContext* context, const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return page_string(context, value.get_ref<const std::string&>());
    case Json::value_t::boolean:
      return jsc_value_new_boolean(context, value.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: {
      // Integers beyond 2^53 lose precision here: 9007199254740993 reaches the page as
      // 9007199254740992.
      const double number = value.get<double>();
      return std::isfinite(number) ? jsc_value_new_number(context, number) : jsc_value_new_null(context);
    }
    case Json::value_t::object: {
      JSCValue* object = jsc_value_new_object(context, nullptr, nullptr);
      for (const auto& [name, member] : value.items()) {
        // Setting the property takes its own reference, so this one is dropped at the end of each
        // turn.
        g_autoptr(JSCValue) js = page_value(context, member);
        jsc_value_object_set_property(object, name.c_str(), js);
      }
      return object;
    }
    case Json::value_t::array: {
      // G_TYPE_NONE ends the list of initial items, so the array starts empty and is filled by
      // index.
      JSCValue* array = jsc_value_new_array(context, G_TYPE_NONE);
      guint index = 0;
      for (const Json& item : value) {
        g_autoptr(JSCValue) js = page_value(context, item);
        jsc_value_object_set_property_at_index(array, index++, js);
      }
      return array;
    }
    default:  // null; commands make no binary or discarded values
      return jsc_value_new_null(context);
  }
}

}  // namespace velmora::shell
