#pragma once
// Text inserted into HTML pages.

#include <string>
#include <string_view>

namespace tavolin {

// `text` with "&", "<", ">", '"' and "'" written as character references, so it is safe
// both between tags and inside a quoted attribute value.
std::string html_escape(std::string_view text);

}  // namespace tavolin
