#pragma once
// Case folding and trimming for protocol words (schemes, host names, option values, header
// list items): ASCII letters and ASCII white space only, whatever the process's locale says
// about other bytes.
#include <string>
#include <string_view>

namespace velmora {

std::string ascii_lowercase(std::string_view text);
// `text` without the ASCII white space (space, tab, CR, LF, VT, FF) at either end.
std::string_view ascii_trim(std::string_view text);

}  // namespace velmora
