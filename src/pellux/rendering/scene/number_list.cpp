/*
 * Turns attribute text into numbers. It reads comma-separated float lists and the fixed-size
 * vectors, points and colours built from them, and it checks the text of single numbers. tokenize
 * splits the text, convert_to_float_vector reads each piece with std::stof, and read_at_least
 * raises NumberListTooShortException so that callers can add the element and attribute to the
 * message. The leading_*_length functions measure how much of a text a conversion actually
 * consumes. check_number_text and warn_of_text_after_numbers compare that length with the whole
 * text to refuse or warn.
 */
#include "pellux/rendering/scene/number_list.h"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "core/logging/logging.h"

namespace lumora {
namespace {

// Numbers beyond `count` are kept, and the fixed-size callers ignore them. For example, "1,2,3"
// read as a 2-vector gives (1, 2). The size check comes before any indexing, so callers may use
// v[0] to v[count-1].
std::vector<float> read_at_least(const std::string& text, std::size_t count) {
    std::vector<float> numbers = convert_to_float_vector(text);
    if (numbers.size() < count) {
        throw NumberListTooShortException(fmt::format(
            "expected at least {} comma-separated numbers but found {} in \"{}\"", count,
            numbers.size(), text));
    }
    return numbers;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Hexadecimal letters count only in base 16; for base 10 only '0' to '9' are digits.
bool is_digit(char c, int base) {
    return (c >= '0' && c <= '9') || (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
}

// Warns when more than white space follows the number at the start of `piece` (of
// `length` characters) in the value `text`; `hint` says how to write what was perhaps meant.
void warn_of_text_after(std::string_view where, const std::string& text, const std::string& piece,
                        std::size_t length, std::string_view hint) {
    // `rest` is everything after the consumed number; an empty or all-white-space rest means
    // nothing was dropped, so no warning.
    const std::string rest = piece.substr(length);
    if (std::all_of(rest.begin(), rest.end(), is_space)) {
        return;
    }
    // Skips leading white space so the message quotes the bare number. For " 2.5 cm" strtod
    // consumes " 2.5" (length 4), first is 1, the number shown is "2.5" and the ignored text is "
    // cm".
    std::size_t first = 0;
    while (is_space(piece[first])) {
        ++first;
    }
    log_warning_unlocated(fmt::format("{}: value \"{}\" is read as its number {}: the text \"{}\" after it is ignored{}",
                                      where, text, piece.substr(first, length - first), rest, hint));
}

}  // namespace

// Only the end pointer matters; the parsed value is discarded. strtod counts skipped leading white
// space in the length, so "1.5abc" gives 3 and "abc" gives 0.
std::size_t leading_float_length(const char* text) {
    char* end = nullptr;
    std::strtod(text, &end);
    return static_cast<std::size_t>(end - text);
}

std::size_t leading_integer_length(const char* text) {
    const char* s = text;
    while (is_space(*s)) {
        ++s;
    }
    if (*s == '+' || *s == '-') {
        ++s;
    }
    // Hexadecimal is chosen only when a hex digit follows "0x". For "0xg" the base stays 10, the
    // digit loop takes just "0", and the length is 1, leaving "xg" as trailing text.
    const int base = s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && is_digit(s[2], 16) ? 16 : 10;
    if (base == 16) {
        s += 2;
    }
    const char* digits = s;
    while (is_digit(*s, base)) {
        ++s;
    }
    // White space or a sign with no digit after it gives 0, not the length of what was skipped.
    return s == digits ? 0 : static_cast<std::size_t>(s - text);
}

// For example, "12px" checked as an integer has length 2, so it passes with a warning about "px";
// "px" alone has length 0 and throws.
void check_number_text(std::string_view where, const std::string& text,
                       std::size_t (*leading_length)(const char*), std::string_view kind) {
    const std::size_t length = leading_length(text.c_str());
    if (length == 0) {
        throw Exception(fmt::format("{}: value \"{}\" is not {}", where, text, kind));
    }
    warn_of_text_after(where, text, text, length, "");
}

// Each comma piece is measured on its own; pieces with no number at their start get no warning
// here.
void warn_of_text_after_numbers(std::string_view where, const std::string& text) {
    for (const std::string& piece : tokenize(text, ",", true)) {
        const std::size_t length = leading_float_length(piece.c_str());
        if (length > 0) {
            warn_of_text_after(where, text, piece, length, " (the numbers of a list are separated by commas)");
        }
    }
}

// Every delimiter ends a piece, so "1,,2" with keep_empty gives "1", "", "2", and an empty text
// gives one empty piece. Without keep_empty the same texts give "1", "2" and nothing. With no
// delimiters the whole text is one piece.
std::vector<std::string> tokenize(const std::string& text, const std::string& delimiters,
                                  bool keep_empty) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t pos =
            delimiters.empty() ? std::string::npos : text.find_first_of(delimiters, start);
        std::string piece = text.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
        if (!piece.empty() || keep_empty) {
            pieces.push_back(std::move(piece));
        }
        if (pos == std::string::npos) {
            return pieces;
        }
        // A delimiter at the very end makes start equal to the text size, so the next substr
        // yields the final empty piece.
        start = pos + 1;
    }
}

// Empty pieces are kept, so std::stof throws std::invalid_argument for "1,,2", a trailing comma,
// or an empty text. std::stof skips white space before a number, so "1, 2" reads as 1 and 2.
std::vector<float> convert_to_float_vector(const std::string& text) {
    std::vector<float> numbers;
    for (const std::string& piece : tokenize(text, ",", true)) {
        numbers.push_back(std::stof(piece));
    }
    return numbers;
}

VectorType<float, 2> convert_csv_to_vector2f(const std::string& text) {
    const auto v = read_at_least(text, 2);
    return VectorType<float, 2>(v[0], v[1]);
}

VectorType<float, 3> convert_csv_to_vector3f(const std::string& text) {
    const auto v = read_at_least(text, 3);
    return VectorType<float, 3>(v[0], v[1], v[2]);
}

PointType<float, 2> convert_csv_to_point2f(const std::string& text) {
    const auto v = read_at_least(text, 2);
    return PointType<float, 2>(v[0], v[1]);
}

PointType<float, 3> convert_csv_to_point3f(const std::string& text) {
    const auto v = read_at_least(text, 3);
    return PointType<float, 3>(v[0], v[1], v[2]);
}

// Two numbers fall between the grey case and the full colour, so they are refused.
ColorTypeRGB<float, 3> convert_csv_to_color3f(const std::string& text) {
    const auto v = convert_to_float_vector(text);
    if (v.size() == 1) {
        return ColorTypeRGB<float, 3>(v[0], v[0], v[0]);
    }
    if (v.size() < 3) {
        throw NumberListTooShortException(fmt::format(
            "expected 1 or at least 3 comma-separated numbers but found {} in \"{}\"", v.size(), text));
    }
    return ColorTypeRGB<float, 3>(v[0], v[1], v[2]);
}

}  // namespace lumora
