#pragma once
// Addresses as they may appear in a log line or an error text.
#include <string>
#include <string_view>

namespace velmora {

inline constexpr std::string_view kHiddenText = "***";

// The URL with any user name and password before its host replaced by "***", also when the
// scheme is missing: "http://alice:pw@host/x" becomes "http://***@host/x".
std::string without_user_info(std::string url);

}  // namespace velmora
