/*
 * Parses decimal integer and floating-point literals from zero-terminated text by hand. Each
 * function takes an optional sign, reads digits, then refuses the literal if it runs straight into
 * a letter, an underscore or, for doubles, another digit or dot. On success it stores the value
 * and the end position where the caller asked for them; on failure it writes neither.
 */
#include "pellux/rendering/shape/ply/ply_literals.h"

#include <cmath>

namespace lumora::miniply {
namespace {

constexpr double kDoubleDigits[10] = {0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0};

// Decimal exponents beyond this over- or underflow a double anyway; capping keeps the
// accumulation from overflowing.
constexpr int kMaxExponentDigitsValue = 100000;

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// Example: "-2147483648" reads magnitude 2147483648 into the 64-bit accumulator, whose negation is
// just inside the range; "007" skips both zeros and reads 7.
bool int_literal(const char* text, const char** end, std::int32_t* value) {
    const char* s = text;
    bool negative = false;
    if (*s == '+' || *s == '-') {
        negative = (*s == '-');
        ++s;
    }

    const char* zeros = s;
    while (*s == '0') {
        ++s;
    }
    // A run of zeros alone, as in "0" or "000", is a complete literal with value 0.
    const bool had_zeros = s != zeros;

    const char* digits = s;
    std::int64_t magnitude = 0;
    while (is_digit(*s)) {
        // Checked before each digit is added, so an eleventh significant digit fails; ten digits,
        // up to 9999999999, fit the 64-bit accumulator.
        if (s - digits >= 10) {
            return false;
        }
        magnitude = magnitude * 10 + (*s - '0');
        ++s;
    }
    if (s == digits && !had_zeros) {
        return false;
    }
    if (is_letter(*s) || *s == '_') {
        return false;
    }

    const std::int64_t signed_value = negative ? -magnitude : magnitude;
    if (signed_value < INT32_MIN || signed_value > INT32_MAX) {
        return false;
    }
    if (value != nullptr) {
        *value = static_cast<std::int32_t>(signed_value);
    }
    if (end != nullptr) {
        *end = s;
    }
    return true;
}

bool double_literal(const char* text, const char** end, double* value) {
    const char* s = text;
    bool negative = false;
    if (*s == '+' || *s == '-') {
        negative = (*s == '-');
        ++s;
    }

    // The integer part accumulates as result × 10 + digit; the fraction adds each digit times a
    // place value that shrinks by a factor of 10.
    double result = 0.0;
    bool has_mantissa = false;
    while (is_digit(*s)) {
        result = result * 10.0 + kDoubleDigits[*s - '0'];
        has_mantissa = true;
        ++s;
    }
    if (*s == '.') {
        // A dot needs a digit on at least one side: ".5" and "2." pass, a lone "." fails.
        if (!has_mantissa && !is_digit(s[1])) {
            return false;
        }
        ++s;
        double place = 0.1;
        while (is_digit(*s)) {
            result += kDoubleDigits[*s - '0'] * place;
            place *= 0.1;
            ++s;
        }
        has_mantissa = true;
    }
    if (!has_mantissa) {
        return false;
    }

    if (*s == 'e' || *s == 'E') {
        ++s;
        bool negative_exponent = false;
        if (*s == '+' || *s == '-') {
            negative_exponent = (*s == '-');
            ++s;
        }
        if (!is_digit(*s)) {
            return false;
        }
        int exponent = 0;
        while (is_digit(*s)) {
            // Once the exponent reaches the cap, further digits are consumed but no longer added,
            // so the int cannot overflow.
            if (exponent < kMaxExponentDigitsValue) {
                exponent = exponent * 10 + (*s - '0');
            }
            ++s;
        }
        // Example: "1.5e2" gives mantissa 1.5 and exponent 2, so result is 150.
        result *= std::pow(10.0, negative_exponent ? -exponent : exponent);
    }

    // Rejects text like "1.2.3" or "3x" instead of stopping in the middle of it.
    if (*s == '.' || is_digit(*s) || *s == '_' || is_letter(*s)) {
        return false;
    }
    if (value != nullptr) {
        *value = negative ? -result : result;
    }
    if (end != nullptr) {
        *end = s;
    }
    return true;
}

}  // namespace lumora::miniply
