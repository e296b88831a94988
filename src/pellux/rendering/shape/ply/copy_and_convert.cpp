/*
 * Converts one PLY value between any two value types. First, read_source widens it into a 64-bit
 * integer or a double. Then copy_and_convert narrows that into the destination type. Integer
 * destinations keep the low bits of the wide integer. Floating-point sources first pass through
 * range-checked truncation, so out-of-range and NaN inputs yield a fixed minimum instead of an
 * undefined conversion.
 */
#include "pellux/rendering/shape/ply/copy_and_convert.h"

#include <cstring>

namespace lumora::miniply {
namespace {

// memcpy copies at any alignment, so a value may sit at any byte offset of its buffer.
template <typename T>
T load(const void* source) {
    T value;
    std::memcpy(&value, source, sizeof(T));
    return value;
}

template <typename T>
void store(void* destination, T value) {
    std::memcpy(destination, &value, sizeof(T));
}

// Truncation toward zero with the out-of-range and NaN results defined (the minimum of the
// target type), so that hostile files cannot reach undefined conversions.
std::int32_t truncate_to_int32(double value) {
    // Both bounds lie just outside the range: 3.9 gives 3 and -3.9 gives -3, while 3e9 and NaN
    // (which fails both comparisons) give INT32_MIN.
    if (value > -2147483649.0 && value < 2147483648.0) {
        return static_cast<std::int32_t>(value);
    }
    return INT32_MIN;
}

std::int64_t truncate_to_int64(double value) {
    if (value > -9223372036854775808.0 && value < 9223372036854775808.0) {
        return static_cast<std::int64_t>(value);
    }
    return INT64_MIN;
}

// A source value either as an integer (sign- or zero-extended) or as a floating-point value.
struct SourceValue {
    // The defaults describe a signed integer; read_source changes them only for unsigned or
    // floating-point sources.
    bool is_integer = true;
    bool is_unsigned = false;
    std::int64_t integer = 0;
    double real = 0.0;
};

// Returns false for None and for any value outside the enumerators, so the caller writes nothing.
bool read_source(const void* source, PLYPropertyType type, SourceValue& out) {
    switch (type) {
        case PLYPropertyType::Char: out.integer = load<std::int8_t>(source); return true;
        case PLYPropertyType::UChar:
            out.integer = load<std::uint8_t>(source);
            out.is_unsigned = true;
            return true;
        case PLYPropertyType::Short: out.integer = load<std::int16_t>(source); return true;
        case PLYPropertyType::UShort:
            out.integer = load<std::uint16_t>(source);
            out.is_unsigned = true;
            return true;
        case PLYPropertyType::Int: out.integer = load<std::int32_t>(source); return true;
        case PLYPropertyType::UInt:
            out.integer = load<std::uint32_t>(source);
            out.is_unsigned = true;
            return true;
        case PLYPropertyType::Float:
            out.is_integer = false;
            out.real = load<float>(source);
            return true;
        case PLYPropertyType::Double:
            out.is_integer = false;
            out.real = load<double>(source);
            return true;
        case PLYPropertyType::None: return false;
    }
    return false;
}

}  // namespace

void copy_and_convert(void* destination, PLYPropertyType destination_type, const void* source,
                      PLYPropertyType source_type) {
    SourceValue value;
    if (!read_source(source, source_type, value)) {
        return;
    }
    switch (destination_type) {
        case PLYPropertyType::Char:
        case PLYPropertyType::UChar: {
            const std::int64_t v = value.is_integer ? value.integer : truncate_to_int32(value.real);
            // Keeps the low eight bits of the two's-complement value: -1 stores 0xFF, 300 stores
            // 44, and a float 300.7 truncates to 300 and also stores 44.
            store(destination, static_cast<std::uint8_t>(static_cast<std::uint64_t>(v)));
            return;
        }
        case PLYPropertyType::Short:
        case PLYPropertyType::UShort: {
            const std::int64_t v = value.is_integer ? value.integer : truncate_to_int32(value.real);
            store(destination, static_cast<std::uint16_t>(static_cast<std::uint64_t>(v)));
            return;
        }
        case PLYPropertyType::Int: {
            const std::int64_t v = value.is_integer ? value.integer : truncate_to_int32(value.real);
            store(destination, static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
            return;
        }
        case PLYPropertyType::UInt: {
            // Truncating through int64 lets floats in the unsigned range survive: 4e9 becomes
            // 4000000000, where the int32 path would give INT32_MIN and store 0x80000000.
            const std::int64_t v = value.is_integer ? value.integer : truncate_to_int64(value.real);
            store(destination, static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
            return;
        }
        case PLYPropertyType::Float:
            if (value.is_integer) {
                store(destination, value.is_unsigned
                                       ? static_cast<float>(static_cast<std::uint64_t>(value.integer))
                                       : static_cast<float>(value.integer));
            } else {
                store(destination, static_cast<float>(value.real));
            }
            return;
        case PLYPropertyType::Double:
            // Every source integer has at most 32 bits, so its double is exact.
            store(destination, value.is_integer ? static_cast<double>(value.integer) : value.real);
            return;
        case PLYPropertyType::None: return;
    }
}

// result starts at 0, so a None source returns 0.
template <>
std::int32_t copy_and_convert_to<std::int32_t>(const void* source, PLYPropertyType source_type) {
    std::int32_t result = 0;
    copy_and_convert(&result, PLYPropertyType::Int, source, source_type);
    return result;
}

}  // namespace lumora::miniply
