#pragma once
// Reading UTF-8 text one character at a time, tolerant of bad bytes.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavolin {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// The character that starts at `pos` in `text`; advances `pos` past it. A byte that does not
// start a well-formed sequence (stray continuation byte, truncated or overlong sequence,
// surrogate, value beyond U+10FFFF) reads as U+FFFD and advances `pos` by that one byte.
// `pos` must be less than text.size().
char32_t next_code_point(std::string_view text, std::size_t& pos);

// `text` with U+FFFD in place of each byte that does not belong to a well-formed sequence,
// as the JSON writers do: outside bytes made fit for the console.
std::string valid_utf8(std::string_view text);

// Appends the UTF-8 bytes of `c` (a valid code point, not a surrogate).
void append_utf8(std::string& out, char32_t c);

// Appends `value` as `width` lower-case hexadecimal digits (for \u and \x escapes).
void append_hex(std::string& out, char32_t value, int width);

}  // namespace tavolin
