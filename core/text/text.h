#pragma once
// Character-level text rules for request values: Unicode white space and lengths counted in
// characters (code points), not bytes.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavolin {

// White space as Unicode counts it for trimming: tab to carriage return, the four
// information separators U+001C to U+001F, the blank, U+0085, the no-break space, U+1680,
// U+2000 to U+200A, the line and paragraph separators, U+202F, U+205F and U+3000.
bool is_unicode_space(char32_t c);

// `text` without leading and trailing white space; a view into `text`.
std::string_view strip_space(std::string_view text);

// `text` with the ASCII letters in lower case (header names, media types, extensions).
std::string ascii_lower(std::string_view text);

// Whether `a` and `b` are equal when ASCII letters are compared without case.
bool ascii_iequals(std::string_view a, std::string_view b);

// The number of characters of a UTF-8 text; a byte that is not well-formed counts as one.
std::size_t code_point_count(std::string_view text);

// The first `count` characters of `text` (all of it when it is shorter); a view into `text`
// that never cuts a character in two.
std::string_view code_point_prefix(std::string_view text, std::size_t count);

}  // namespace tavolin
