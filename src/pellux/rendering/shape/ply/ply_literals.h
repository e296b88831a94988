#pragma once

#include <cstdint>

namespace lumora::miniply {

// Number literals of PLY headers and ASCII data, independent of the process locale. Both read
// from a zero-terminated text, never past its terminator, and on success set end one past
// the literal.

// An optional sign, then decimal digits (leading zeros skipped, at most ten significant
// digits). The byte after the digits must not be an ASCII letter or underscore. Values
// outside the signed 32-bit range are refused. value may be null.
bool int_literal(const char* text, const char** end, std::int32_t* value);

// An optional sign, digits with an optional fraction (".5" and "2." are accepted) and an
// optional exponent. The byte after the literal must not be ".", a digit, an underscore or
// an ASCII letter. value may be null.
bool double_literal(const char* text, const char** end, double* value);

}  // namespace lumora::miniply
