#pragma once
// A command's answer as a value of the page's JavaScript, built member by member: no JSON text
// is written and parsed again, so a large answer (a batch of stream messages) costs the main
// thread one copy of its strings.
#include "commands/command_types.hpp"

#include <jsc/jsc.h>

#include <string_view>

namespace velmora::shell {

// With its length, so a text holding a NUL reaches the page whole; what is not UTF-8 becomes
// U+FFFD (the engine would drop the whole text). The caller owns the value.
JSCValue* page_string(JSCContext* context, std::string_view text);

// Numbers become doubles, as JSON.parse makes them; a number that is not finite becomes null,
// as JSON text would write it. The caller owns the value.
JSCValue* page_value(JSCContext* context, const Json& value);

}  // namespace velmora::shell
