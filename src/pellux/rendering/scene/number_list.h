#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/exception.h"
#include "math/vector_types.h"

namespace lumora {

// Splits text at any of the delimiter characters; empty pieces are kept on request.
std::vector<std::string> tokenize(const std::string& text, const std::string& delimiters,
                                  bool keep_empty);

// Comma-separated numbers, each piece read like std::stof ("stof" errors propagate).
std::vector<float> convert_to_float_vector(const std::string& text);

// The length of the number at the start of text (after white space) as the scene format
// reads it, 0 when there is none: a float as std::strtod (and so std::stof and pugixml's
// as_float) reads one, an integer as pugixml's as_int does (decimal, or hexadecimal after
// "0x", with an optional sign). What follows is ignored by those conversions.
std::size_t leading_float_length(const char* text);
std::size_t leading_integer_length(const char* text);

// The text that follows the number of each comma-separated piece of a number list and
// that the conversion ignores (white space alone is not listed), in piece order, paired
// with the number it follows. Pieces without a number are skipped.
struct IgnoredText {
    std::string number;
    std::string rest;
};
std::vector<IgnoredText> ignored_text_of_number_list(const std::string& text);
// The same for a single number of the given length at the start of text; nothing when
// only white space follows it.
std::vector<IgnoredText> ignored_text_after(const std::string& text, std::size_t number_length);

// A number list shorter than a conversion needs. Callers that know the element and
// attribute rethrow it with that context.
class NumberListTooShortException : public Exception {
public:
    using Exception::Exception;
};

VectorType<float, 2> convert_csv_to_vector2f(const std::string& text);
VectorType<float, 3> convert_csv_to_vector3f(const std::string& text);
PointType<float, 2> convert_csv_to_point2f(const std::string& text);
PointType<float, 3> convert_csv_to_point3f(const std::string& text);
// One number v gives (v, v, v); otherwise the first three numbers.
ColorTypeRGB<float, 3> convert_csv_to_color3f(const std::string& text);

}  // namespace lumora
