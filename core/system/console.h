#pragma once
// Diagnostics: lines on standard output, error traces on standard error.

#include <exception>
#include <string>
#include <string_view>

namespace tavolin {

// Writes `line` and a line end to standard output in one piece and flushes, so lines of
// different threads never mix.
void print_line(std::string_view line);

// The text of an error: what() of a std::exception, else "unknown error".
std::string error_text(const std::exception_ptr& error);

// Writes the error's trace to standard error: "Traceback: " + its type + ": " + its text.
void print_error_trace(const std::exception_ptr& error);

}  // namespace tavolin
