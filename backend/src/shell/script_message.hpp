#pragma once
// Reading the page's script messages: one reader for every property the bridges look at.
#include <jsc/jsc.h>

#include <string>

namespace velmora::shell {

enum class PropertyAs {
  kText,  // a string property's text; any other type reads as ""
  kJson,  // any defined property as JSON text; undefined reads as ""
};

std::string read_property(JSCValue* message, const char* name, PropertyAs as);

}  // namespace velmora::shell
