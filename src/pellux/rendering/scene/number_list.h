#pragma once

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
