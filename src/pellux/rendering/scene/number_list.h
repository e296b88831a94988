#pragma once

#include <cstddef>
#include <string>
#include <string_view>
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

// A single number's text, named in messages by `where` (as `<sampler>: property
// "sample_count"`): text without a number at its start would read as 0 without a word, so
// it is refused ("is not " + kind); text after the number is ignored by the conversions,
// with a warning naming it. White space around the number is no ignored text.
void check_number_text(std::string_view where, const std::string& text,
                       std::size_t (*leading_length)(const char*), std::string_view kind);
// The same warning for the text after the number of each piece of a number list.
void warn_of_text_after_numbers(std::string_view where, const std::string& text);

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
