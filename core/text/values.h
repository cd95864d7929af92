#pragma once
// Rules for reading values out of a JSON request body, shared by every handler.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/text/json.h"

namespace tavolin {

// Empty: null, false, zero (integer or real), "", [] or {}. Everything else is present.
bool is_empty_value(const Json& value);

// Empty when `body` is not an object, lacks `key`, or holds an empty value under it.
bool is_empty(const Json& body, std::string_view key);

// The value under `key`, or `fallback` when the key is absent (a null stays null).
// A body that is not an object throws std::runtime_error.
Json value_or(const Json& body, std::string_view key, const Json& fallback);

// The value under `key`; throws std::out_of_range when it is absent, with the key in quotes
// as its message ("'nome'"), and std::runtime_error when `body` is not an object.
const Json& required(const Json& body, std::string_view key);

// A value read as a whole number the way ids and periods arrive from the pages: an integer as
// itself, a real without its fraction (12.7 is 12), true 1 and false 0, a text holding an
// optionally signed decimal integer with white space around it (" 12 "), single underscores
// between its digits allowed ("1_000"). Throws
// std::invalid_argument for anything else (null, "", "12a", "3.0", lists, objects, values
// beyond 64 bits), its message naming the value ("não é um número inteiro: '12a'").
std::int64_t whole_number(const Json& value);

// The text form of a value, as a user of the pages expects to see it printed:
// a text unchanged, integers in decimal digits, reals as float_text (but "nan", "inf",
// "-inf"), true/false as "True"/"False", null as "None", lists and objects as "['a', 1]" /
// "{'k': 'v'}". Texts inside them are quoted: single quotes, or double quotes when the text
// holds a single quote and no double quote; backslashes and the quote are escaped, \n \r \t
// by name, other invisible characters as \xNN, \uNNNN or \UNNNNNNNN. A binary value throws
// std::invalid_argument.
std::string text_form(const Json& value);

}  // namespace tavolin
