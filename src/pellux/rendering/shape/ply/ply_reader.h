#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "pellux/rendering/shape/ply/ply_element.h"

namespace lumora::miniply {

inline constexpr std::uint32_t kPLYReadBufferSize = 131072;

// Reads a PLY file (ASCII, binary little- or big-endian) element by element through one
// fixed buffer. The header is parsed on construction; then the caller either loads the
// current element (all rows into memory) and extracts what it needs, or moves on and the
// element's data is skipped. Every failure, including data that ends before the counts of
// the header are satisfied, only clears the validity flag and keeps the reason beside it: the
// reader never throws or logs, never reads outside its buffer and never allocates more than
// the file can fill.
class PLYReader {
public:
    explicit PLYReader(const char* path);
    ~PLYReader();
    PLYReader(const PLYReader&) = delete;
    PLYReader& operator=(const PLYReader&) = delete;

    bool valid() const { return valid_; }
    // Why the reader is invalid (the first reason given); empty while it is valid.
    const std::string& error() const { return error_; }
    bool has_element() const { return valid_ && current_element_ < elements_.size(); }
    bool element_is(const char* name) const;
    std::uint32_t num_rows() const;
    // The current element, or null past the last one or when the reader is invalid.
    const PLYElement* element() const;
    PLYFileType file_type() const { return file_type_; }

    // Reads the current element's rows into memory (true at once when already loaded).
    bool load_element();
    // Moves to the next element, releasing the current one's rows or skipping its data.
    void next_element();

    // Property lookup in the current element. Each writes one index per name (kInvalidIndex
    // for a missing one) and answers whether all were found.
    bool find_properties(std::uint32_t* out, std::initializer_list<const char*> names) const;
    bool find_pos(std::uint32_t out[3]) const;
    bool find_normal(std::uint32_t out[3]) const;
    bool find_texcoord(std::uint32_t out[2]) const;
    bool find_indices(std::uint32_t out[1]) const;

    // Extraction from the loaded current element; the caller sizes the destination.
    // n scalar properties of every row, row after row, as values of type (count * n values).
    bool extract_properties(const std::uint32_t* indices, std::uint32_t n, PLYPropertyType type,
                            void* destination) const;
    // The list length of every row, or null when property is not a list of the loaded element.
    const std::uint32_t* get_list_counts(std::uint32_t property) const;
    // All rows' list values back to back as values of type (the sum of the list lengths).
    bool extract_list_property(std::uint32_t property, PLYPropertyType type,
                               void* destination) const;
    // Sum over the rows with more than two values of (length - 2); saturates at 2^32 - 1.
    std::uint32_t num_triangles(std::uint32_t property) const;
    // True when some row's list does not have exactly three values.
    bool requires_triangulation(std::uint32_t property) const;
    // The faces of a list property as triangles (num_triangles * 3 values of type); positions
    // holds three floats per vertex. False, with the destination partly written, when a face
    // has fewer than three corners or a polygon of more than four corners names a vertex
    // outside [0, vertex_count): such files cannot give a consistent triangle list.
    bool extract_triangles(std::uint32_t property, const float* positions,
                           std::uint32_t vertex_count, PLYPropertyType type,
                           void* destination) const;

private:
    // Tokenizer over buffer_ (zero-terminated at buffer_end_).
    bool refill_buffer();
    bool rewind_to_safe_char();
    bool advance();
    bool next_line();
    bool match(const char* text);
    bool keyword(const char* text);
    bool identifier(char* destination, std::size_t capacity);
    bool ascii_value(PLYPropertyType type, void* destination);

    // Header.
    bool parse_header();
    bool parse_elements();
    bool parse_element();
    bool parse_property(std::vector<PLYProperty>& properties);

    // Data.
    bool load_fixed_size_element(PLYElement& element);
    bool load_variable_size_element(PLYElement& element);
    bool load_binary_scalar_property(PLYProperty& property, std::size_t& destination_offset);
    bool load_binary_list_property(PLYProperty& property);
    bool load_binary_list_property_big_endian(PLYProperty& property);
    bool load_ascii_list_property(PLYProperty& property);
    void skip_element(const PLYElement& element);
    // Makes at least bytes unread bytes available at pos_ (one refill); false otherwise.
    bool ensure_buffered(std::uint64_t bytes);
    // Refills the buffer from the given file offset, discarding everything buffered.
    bool reposition(std::int64_t file_offset);
    // File offset of pos_ and the bytes of the file from there to its end.
    std::int64_t file_position() const { return buffer_offset_ + (pos_ - buffer_.get()); }
    std::int64_t bytes_remaining() const { return file_size_ - file_position(); }
    // Fewest bytes that count rows of the element can occupy in the file.
    std::uint64_t minimum_data_size(const PLYElement& element) const;
    // Clears valid_, keeps the reason unless one is already kept, and answers false.
    bool fail(std::string reason = {});
    // The 1-based line of the file that holds the given offset (reads the file again).
    std::uint64_t line_at(std::int64_t offset) const;

    std::FILE* file_ = nullptr;
    std::unique_ptr<char[]> buffer_;  // kPLYReadBufferSize + 1 bytes
    char* buffer_end_ = nullptr;
    char* pos_ = nullptr;
    char* end_ = nullptr;
    bool in_data_section_ = false;
    bool at_eof_ = false;
    // Set while buffer_end_ was moved back to a safe character; the displaced byte is kept in
    // buffer_[kPLYReadBufferSize] until the next refill puts it back.
    bool end_rewound_ = false;
    std::int64_t buffer_offset_ = 0;  // file offset of buffer_[0]
    std::int64_t file_size_ = 0;
    bool valid_ = false;
    std::string error_;
    PLYFileType file_type_ = PLYFileType::ASCII;
    std::int32_t major_version_ = 0;
    std::int32_t minor_version_ = 0;
    std::vector<PLYElement> elements_;
    std::size_t current_element_ = 0;
    bool element_loaded_ = false;
    std::vector<std::uint8_t> element_data_;
    std::unique_ptr<char[]> tmp_buffer_;  // kPLYReadBufferSize + 1 bytes
};

}  // namespace lumora::miniply
