#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumora::miniply {

// Value types of PLY properties. Signed and unsigned integers of one size differ only in the
// lowest bit (v and v ^ 1).
enum class PLYPropertyType : std::uint8_t {
    Char = 0,
    UChar = 1,
    Short = 2,
    UShort = 3,
    Int = 4,
    UInt = 5,
    Float = 6,
    Double = 7,
    None = 8,  // the count type of a scalar (non-list) property
};

// Byte size of each value type, indexed by PLYPropertyType (None has no size).
inline constexpr std::uint32_t kPLYPropertySize[] = {1, 1, 2, 2, 4, 4, 4, 8, 0};

inline constexpr std::uint32_t property_size(PLYPropertyType type) {
    return kPLYPropertySize[static_cast<std::uint32_t>(type)];
}

struct PLYTypeAlias {
    const char* name;
    PLYPropertyType type;
};

// Type names accepted in a header, in the order they are tried.
inline constexpr PLYTypeAlias kTypeAliases[] = {
    {"char", PLYPropertyType::Char},      {"uchar", PLYPropertyType::UChar},
    {"short", PLYPropertyType::Short},    {"ushort", PLYPropertyType::UShort},
    {"int", PLYPropertyType::Int},        {"uint", PLYPropertyType::UInt},
    {"float", PLYPropertyType::Float},    {"double", PLYPropertyType::Double},
    {"uint8", PLYPropertyType::UChar},    {"uint16", PLYPropertyType::UShort},
    {"uint32", PLYPropertyType::UInt},    {"int8", PLYPropertyType::Char},
    {"int16", PLYPropertyType::Short},    {"int32", PLYPropertyType::Int},
    {"float32", PLYPropertyType::Float},  {"float64", PLYPropertyType::Double},
    {nullptr, PLYPropertyType::None},
};

enum class PLYFileType : std::uint8_t {
    ASCII = 0,
    Binary = 1,  // little-endian
    BinaryBigEndian = 2,
};

// Encoding names of the "format" line, indexed by PLYFileType.
inline constexpr const char* kPLYFileTypes[] = {"ascii", "binary_little_endian",
                                                "binary_big_endian", nullptr};

inline constexpr const char* kPLYVertexElement = "vertex";
inline constexpr const char* kPLYFaceElement = "face";

// Marks a property lookup that found nothing.
inline constexpr std::uint32_t kInvalidIndex = 0xFFFFFFFFu;

struct PLYProperty {
    std::string name;
    PLYPropertyType type = PLYPropertyType::None;
    PLYPropertyType count_type = PLYPropertyType::None;  // None: a scalar property
    std::uint32_t offset = 0;  // of a scalar value within one packed row
    std::uint32_t stride = 0;
    // List properties only: every row's values back to back (host byte order), and the
    // length of each row's list.
    std::vector<std::uint8_t> list_data;
    std::vector<std::uint32_t> row_count;

    bool is_list() const { return count_type != PLYPropertyType::None; }
};

struct PLYElement {
    std::string name;
    std::vector<PLYProperty> properties;
    std::uint32_t count = 0;  // rows
    bool fixed_size = true;   // no list properties
    std::uint32_t row_stride = 0;  // bytes of one packed row of scalar values

    // Sets fixed_size and lays the scalar properties out back to back in header order.
    void calculate_offsets();

    // Index of the first property called name, or kInvalidIndex.
    std::uint32_t find_property(const char* name) const;
};

}  // namespace lumora::miniply
