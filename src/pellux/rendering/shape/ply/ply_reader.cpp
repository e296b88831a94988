#include "pellux/rendering/shape/ply/ply_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "pellux/rendering/shape/ply/copy_and_convert.h"
#include "pellux/rendering/shape/ply/ply_literals.h"

namespace lumora::miniply {
namespace {

// Bytes at which the buffer may end without splitting a token: control characters and the
// space, but neither the newline (a line must start inside the buffer) nor 0.
inline bool is_safe_char(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 1 && u <= 9) || (u >= 11 && u <= 32) || u == 127;
}

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
inline bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_identifier_char(char c) {
    return is_letter(c) || (c >= '0' && c <= '9') || c == '_';
}

// Turns one big-endian value into host order in place; callers pass each value's own size, so a
// row is swapped value by value, never as a whole.
inline void reverse_bytes(std::uint8_t* value, std::uint32_t size) {
    std::reverse(value, value + size);
}

// Pipes, devices and files fstat cannot describe report 0, which the constructor later reports as
// an empty file when the header fails.
std::int64_t regular_file_size(std::FILE* file) {
    struct stat status {};
    if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) {
        return 0;
    }
    return static_cast<std::int64_t>(status.st_size);
}

}  // namespace

// Each buffer holds one byte more than kPLYReadBufferSize: the spare slot keeps the zero that
// stops scans, or the byte hidden by rewind_to_safe_char.
PLYReader::PLYReader(const char* path)
    : buffer_(new char[kPLYReadBufferSize + 1]), tmp_buffer_(new char[kPLYReadBufferSize + 1]) {
    buffer_[kPLYReadBufferSize] = '\0';
    tmp_buffer_[kPLYReadBufferSize] = '\0';
    // An empty buffer at file offset 0.
    pos_ = end_ = buffer_end_ = buffer_.get();
    *buffer_end_ = '\0';

    file_ = std::fopen(path, "rb");
    if (file_ == nullptr) {
        error_ = fmt::format("cannot open the file: {}", std::strerror(errno));
        return;
    }
    file_size_ = regular_file_size(file_);

    valid_ = true;
    // The header parser expects data in the buffer before its first match.
    refill_buffer();
    if (!parse_header()) {
        // Everything consumed at end of file means the header simply stopped; otherwise the parser
        // stopped on a line it refused, which line_at numbers.
        if (pos_ >= buffer_end_ && at_eof_) {
            fail(file_size_ == 0 ? "the file is empty" : "truncated header (no end_header line)");
        } else {
            fail(fmt::format("bad header line {}", line_at(file_position())));
        }
        return;
    }
    // Set before any further refill so that binary data is no longer cut back to a safe character.
    in_data_section_ = true;
    // Consumes the newline that parse_header matched after end_header, leaving pos_ at the first
    // data byte.
    pos_ = end_;
    if (file_type_ == PLYFileType::ASCII) {
        // ASCII data may begin with blanks; advance leaves pos_ on the first value.
        advance();
    }
    // Runs once each property list is complete and before any data is read, since the loaders use
    // row_stride, offset and fixed_size.
    for (PLYElement& element : elements_) {
        element.calculate_offsets();
    }
}

PLYReader::~PLYReader() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

// Returns false so that callers can write return fail(...); a later failure never replaces the
// first message.
bool PLYReader::fail(std::string reason) {
    valid_ = false;
    if (error_.empty()) {
        error_ = std::move(reason);
    }
    return false;
}

std::uint64_t PLYReader::line_at(std::int64_t offset) const {
    std::uint64_t line = 1;
    if (file_ == nullptr || std::fseek(file_, 0, SEEK_SET) != 0) {
        return line;
    }
    std::int64_t left = offset;
    while (left > 0) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::int64_t>(left, kPLYReadBufferSize));
        const std::size_t read = std::fread(tmp_buffer_.get(), 1, wanted, file_);
        if (read == 0) {
            break;
        }
        line += static_cast<std::uint64_t>(std::count(tmp_buffer_.get(), tmp_buffer_.get() + read, '\n'));
        left -= static_cast<std::int64_t>(read);
    }
    return line;
}

bool PLYReader::element_is(const char* name) const {
    const PLYElement* current = element();
    return current != nullptr && current->name == name;
}

std::uint32_t PLYReader::num_rows() const {
    const PLYElement* current = element();
    return current != nullptr ? current->count : 0;
}

const PLYElement* PLYReader::element() const {
    return has_element() ? &elements_[current_element_] : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Buffering and tokens

bool PLYReader::refill_buffer() {
    if (file_ == nullptr || at_eof_) {
        return false;
    }
    char* const start = buffer_.get();
    // A previous rewind hid one byte under the zero at buffer_end_; putting it back restores the
    // full buffer before the tail is measured.
    if (end_rewound_) {
        *buffer_end_ = buffer_[kPLYReadBufferSize];
        buffer_[kPLYReadBufferSize] = '\0';
        buffer_end_ = start + kPLYReadBufferSize;
        end_rewound_ = false;
    }
    const std::size_t keep = static_cast<std::size_t>(buffer_end_ - pos_);
    if (keep == kPLYReadBufferSize) {
        return false;  // one unfinished token fills the buffer: no room can be made
    }
    // The unread tail from pos_ on moves to the front; bytes before pos_ are dropped.
    if (keep > 0 && pos_ > start) {
        std::memmove(start, pos_, keep);
    }
    // buffer_offset_ stays the file offset of the buffer's first byte, so it grows by exactly the
    // bytes dropped.
    buffer_offset_ += pos_ - start;
    // end_ keeps its distance from pos_, so a token being scanned survives the move.
    end_ = start + (end_ - pos_);
    pos_ = start;

    const std::size_t read = std::fread(start + keep, 1, kPLYReadBufferSize - keep, file_);
    // A short read means the file is exhausted; a full read leaves at_eof_ false even if nothing
    // follows, and the next refill then reads 0 bytes and sets it.
    at_eof_ = keep + read < kPLYReadBufferSize;
    buffer_end_ = start + keep + read;

    // Binary values may contain any byte, so no safe character is searched; only the terminating
    // zero is written.
    if (in_data_section_ && file_type_ != PLYFileType::ASCII) {
        *buffer_end_ = '\0';
        return true;
    }
    return rewind_to_safe_char();
}

bool PLYReader::rewind_to_safe_char() {
    // Only a buffer that is not the file's last, has new bytes past end_ and ends on a token byte
    // is cut back. Example: a buffer ending "1.25 3.7" finds the blank before "3", ends just after
    // it, parks "3" in the spare slot and rereads "3.7" after the next refill.
    if (!at_eof_ && buffer_end_ > end_ && !is_safe_char(buffer_end_[-1])) {
        const std::ptrdiff_t lowest = end_ - buffer_.get();
        std::ptrdiff_t i = (buffer_end_ - buffer_.get()) - 2;
        while (i >= lowest && !is_safe_char(buffer_[i])) {
            --i;
        }
        char* new_end = nullptr;
        if (i >= lowest) {
            new_end = buffer_.get() + i + 1;
        } else {
            // Without any blank (e.g. ASCII rows of one value each) end the buffer at the last
            // newline instead: the token before it is complete, and the newline comes back
            // with the next refill.
            std::ptrdiff_t j = (buffer_end_ - buffer_.get()) - 1;
            while (j > lowest && buffer_[j] != '\n') {
                --j;
            }
            if (j <= lowest) {
                // A single token longer than the buffer cannot be read.
                pos_ = end_ = buffer_end_;
                *buffer_end_ = '\0';
                valid_ = false;
                return false;
            }
            new_end = buffer_.get() + j;
        }
        buffer_[kPLYReadBufferSize] = *new_end;
        buffer_end_ = new_end;
        end_rewound_ = true;
    }
    *buffer_end_ = '\0';
    return true;
}

// Skips spaces, tabs and carriage returns from end_ and puts pos_ on the next token; a newline is
// not blank, so it stops at a line end. It fails only when the buffer is used up and cannot be
// refilled.
bool PLYReader::advance() {
    for (;;) {
        while (is_blank(*end_)) {
            ++end_;
        }
        if (end_ != buffer_end_) {
            pos_ = end_;
            return true;
        }
        pos_ = end_;
        if (!refill_buffer()) {
            return false;
        }
    }
}

// Moves past the next newline and leaves pos_ and end_ at the start of the following line, passing
// over lines that begin with comment or obj_info.
bool PLYReader::next_line() {
    for (;;) {
        for (;;) {
            const void* newline = std::memchr(end_, '\n', static_cast<std::size_t>(buffer_end_ - end_));
            if (newline != nullptr) {
                end_ = static_cast<char*>(const_cast<void*>(newline)) + 1;
                break;
            }
            // No newline in the buffer: all of it is discarded and the search goes on in fresh
            // data.
            pos_ = end_ = buffer_end_;
            if (!refill_buffer()) {
                return false;
            }
        }
        pos_ = end_;
        if (match("comment") || match("obj_info")) {
            continue;
        }
        // match moved end_; putting it back at pos_ leaves the line unread.
        end_ = pos_;
        return true;
    }
}

// Compares text with the bytes at pos_ without moving pos_; end_ ends after the matched bytes, so
// a caller can consume the match by moving pos_ there.
bool PLYReader::match(const char* text) {
    end_ = pos_;
    while (*text != '\0' && end_ < buffer_end_ && *end_ == *text) {
        ++end_;
        ++text;
    }
    return *text == '\0';
}

// The byte after the match must not continue an identifier: "element" does not match "elements".
bool PLYReader::keyword(const char* text) { return match(text) && !is_identifier_char(*end_); }

// The name must start with a letter or underscore; its length must stay below capacity so the
// terminator fits. pos_ does not move; end_ ends after the name.
bool PLYReader::identifier(char* destination, std::size_t capacity) {
    if (!is_letter(*pos_) && *pos_ != '_') {
        return false;
    }
    end_ = pos_ + 1;
    while (is_identifier_char(*end_)) {
        ++end_;
    }
    const auto length = static_cast<std::size_t>(end_ - pos_);
    if (length >= capacity) {
        return false;
    }
    std::memcpy(destination, pos_, length);
    destination[length] = '\0';
    return true;
}

// Parses the literal at pos_, stores property_size(type) bytes at destination, then moves past the
// literal and its trailing blanks. All integer types go through a 32-bit parse and keep only their
// low bytes.
bool PLYReader::ascii_value(PLYPropertyType type, void* destination) {
    const char* literal_end = nullptr;
    switch (type) {
        case PLYPropertyType::Char:
        case PLYPropertyType::UChar:
        case PLYPropertyType::Short:
        case PLYPropertyType::UShort:
        case PLYPropertyType::Int:
        case PLYPropertyType::UInt: {
            std::int32_t value = 0;
            if (!int_literal(pos_, &literal_end, &value)) {
                return fail();
            }
            // Little-endian host: the low bytes come first.
            std::memcpy(destination, &value, property_size(type));
            break;
        }
        case PLYPropertyType::Float: {
            double value = 0.0;
            if (!double_literal(pos_, &literal_end, &value)) {
                return fail();
            }
            const auto single = static_cast<float>(value);
            std::memcpy(destination, &single, sizeof(single));
            break;
        }
        case PLYPropertyType::Double: {
            double value = 0.0;
            if (!double_literal(pos_, &literal_end, &value)) {
                return fail();
            }
            std::memcpy(destination, &value, sizeof(value));
            break;
        }
        case PLYPropertyType::None: return fail();
    }
    // Gives end_ the address of literal_end without casting away its const.
    end_ = pos_ + (literal_end - pos_);
    advance();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Header

bool PLYReader::parse_header() {
    // Expects "ply", then "format <type> <major>.<minor>", then element and property lines, then
    // "end_header" and a newline.
    if (!keyword("ply") || !next_line()) {
        return false;
    }
    if (!keyword("format") || !advance()) {
        return false;
    }
    bool known_format = false;
    // The table index becomes the PLYFileType value, so the table order has to follow the enum.
    for (std::uint8_t i = 0; kPLYFileTypes[i] != nullptr; ++i) {
        if (keyword(kPLYFileTypes[i])) {
            file_type_ = static_cast<PLYFileType>(i);
            known_format = true;
            break;
        }
    }
    if (!known_format || !advance()) {
        return false;
    }
    const char* literal_end = nullptr;
    if (!int_literal(pos_, &literal_end, &major_version_)) {
        return false;
    }
    end_ = pos_ + (literal_end - pos_);
    // Blanks may surround the dot: "1.0" and "1 . 0" both give major 1, minor 0.
    if (!advance() || !match(".") || !advance()) {
        return false;
    }
    if (!int_literal(pos_, &literal_end, &minor_version_)) {
        return false;
    }
    end_ = pos_ + (literal_end - pos_);
    if (!next_line()) {
        return false;
    }
    // Its result is always true; a failure inside is read from valid_.
    parse_elements();
    if (!valid_) {
        return false;
    }
    // Blanks may come before the newline, so a "\r\n" line ending is accepted because the carriage
    // return counts as blank.
    return keyword("end_header") && advance() && match("\n");
}

bool PLYReader::parse_elements() {
    elements_.reserve(4);
    // Each element line starts one element; the loop ends at the first line that does not begin
    // with the keyword.
    while (valid_ && keyword("element")) {
        parse_element();
    }
    return true;
}

bool PLYReader::parse_element() {
    if (!keyword("element") || !advance() ||
        !identifier(tmp_buffer_.get(), kPLYReadBufferSize) || !advance()) {
        return fail();
    }
    std::int32_t count = 0;
    const char* literal_end = nullptr;
    if (!int_literal(pos_, &literal_end, &count)) {
        return fail();
    }
    end_ = pos_ + (literal_end - pos_);
    if (!next_line()) {
        return fail();
    }
    if (count < 0) {
        return false;
    }

    // The element is appended before its properties, which join it in header order on the lines
    // that follow.
    PLYElement& element = elements_.emplace_back();
    element.name = tmp_buffer_.get();
    element.count = static_cast<std::uint32_t>(count);
    element.properties.reserve(10);
    while (valid_ && keyword("property")) {
        parse_property(element.properties);
    }
    return true;
}

bool PLYReader::parse_property(std::vector<PLYProperty>& properties) {
    // Scans kTypeAliases up to its null name; the first alias that matches as a whole word sets
    // the type.
    const auto type_keyword = [this](PLYPropertyType& type) {
        for (const PLYTypeAlias* alias = kTypeAliases; alias->name != nullptr; ++alias) {
            if (keyword(alias->name)) {
                type = alias->type;
                return true;
            }
        }
        return false;
    };

    if (!keyword("property") || !advance()) {
        return fail();
    }
    // Stays None for a scalar property; only "list" sets a count type.
    PLYPropertyType count_type = PLYPropertyType::None;
    if (keyword("list")) {
        if (!advance() || !type_keyword(count_type) || !advance()) {
            return fail();
        }
    }
    PLYPropertyType type = PLYPropertyType::None;
    if (!type_keyword(type) || !advance() ||
        !identifier(tmp_buffer_.get(), kPLYReadBufferSize) || !next_line()) {
        return fail();
    }
    PLYProperty& property = properties.emplace_back();
    property.name = tmp_buffer_.get();
    property.type = type;
    property.count_type = count_type;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Data

std::uint64_t PLYReader::minimum_data_size(const PLYElement& element) const {
    const std::uint64_t rows = element.count;
    if (rows == 0) {
        return 0;
    }
    if (file_type_ == PLYFileType::ASCII) {
        // Every value (a list's count included) takes a character and is separated from the
        // next by one; every row takes at least its line.
        const std::uint64_t per_row = std::max<std::uint64_t>(1, 2 * element.properties.size());
        return rows * per_row - 1;
    }
    // In binary data each row needs its packed scalars plus every list's count field; a list may
    // be empty, so its values add nothing to the bound.
    std::uint64_t per_row = element.row_stride;
    for (const PLYProperty& property : element.properties) {
        if (property.is_list()) {
            per_row += property_size(property.count_type);
        }
    }
    return rows * per_row;
}

// Loads the current element once; repeated calls return true until next_element moves on.
bool PLYReader::load_element() {
    if (!has_element()) {
        return false;
    }
    if (element_loaded_) {
        return true;
    }
    PLYElement& element = elements_[current_element_];
    // Counts from the header are checked against the data present before anything is
    // allocated from them.
    const std::int64_t remaining = std::max<std::int64_t>(0, bytes_remaining());
    if (minimum_data_size(element) > static_cast<std::uint64_t>(remaining)) {
        return fail(fmt::format("element \"{}\" counts {} rows, more than the {} bytes left in the file hold",
                                element.name, element.count, remaining));
    }
    const bool loaded = element.fixed_size ? load_fixed_size_element(element)
                                           : load_variable_size_element(element);
    if (!loaded) {
        fail(fmt::format("the data of element \"{}\" is truncated or malformed", element.name));
    }
    return loaded;
}

// A single refill can hold at most kPLYReadBufferSize bytes from pos_, so any request larger than
// the buffer fails.
bool PLYReader::ensure_buffered(std::uint64_t bytes) {
    if (static_cast<std::uint64_t>(buffer_end_ - pos_) >= bytes) {
        return true;
    }
    end_ = pos_;
    if (!refill_buffer()) {
        return false;
    }
    return static_cast<std::uint64_t>(buffer_end_ - pos_) >= bytes;
}

// Fills element_data_ with count × row_stride bytes: ASCII values are parsed row by row in
// property order, while binary bytes are copied straight across as many refills as needed.
bool PLYReader::load_fixed_size_element(PLYElement& element) {
    const std::size_t total = static_cast<std::size_t>(element.count) * element.row_stride;
    element_data_.resize(total);

    if (file_type_ == PLYFileType::ASCII) {
        std::uint8_t* destination = element_data_.data();
        for (std::uint32_t row = 0; row < element.count; ++row) {
            for (const PLYProperty& property : element.properties) {
                if (!ascii_value(property.type, destination)) {
                    return fail();
                }
                destination += property_size(property.type);
            }
            // Moves to the start of the next row's line.
            next_line();
        }
        element_loaded_ = true;
        return true;
    }

    std::uint8_t* destination = element_data_.data();
    std::size_t left = total;
    while (left > 0) {
        const std::size_t chunk = std::min(left, static_cast<std::size_t>(buffer_end_ - pos_));
        std::memcpy(destination, pos_, chunk);
        destination += chunk;
        left -= chunk;
        pos_ += chunk;
        end_ = pos_;
        // A refill only happens while bytes are still missing, so the last chunk may end exactly
        // at buffer_end_.
        if (left > 0 && !refill_buffer()) {
            return fail();
        }
    }
    // The whole element is already packed, so each value is swapped in place at its offset.
    if (file_type_ == PLYFileType::BinaryBigEndian) {
        for (std::uint32_t row = 0; row < element.count; ++row) {
            std::uint8_t* row_data = element_data_.data() + std::size_t(row) * element.row_stride;
            for (const PLYProperty& property : element.properties) {
                reverse_bytes(row_data + property.offset, property_size(property.type));
            }
        }
    }
    element_loaded_ = true;
    return true;
}

// Scalars are packed into element_data_ at a running offset, while each list appends its values to
// list_data and its per-row count to row_count.
bool PLYReader::load_variable_size_element(PLYElement& element) {
    element_data_.resize(static_cast<std::size_t>(element.count) * element.row_stride);
    const auto remaining = static_cast<std::uint64_t>(std::max<std::int64_t>(0, bytes_remaining()));
    for (PLYProperty& property : element.properties) {
        if (property.is_list()) {
            // Room for three values per row (triangles), but never more than the rest of the
            // file can fill.
            const std::uint64_t size = property_size(property.type);
            // Example: 1000 rows of 4-byte indices reserve min(12000, remaining × 4) bytes.
            property.list_data.reserve(std::min<std::uint64_t>(std::uint64_t(element.count) * size * 3,
                                                               remaining * size));
            property.row_count.reserve(element.count);
        }
    }

    std::size_t offset = 0;
    for (std::uint32_t row = 0; row < element.count; ++row) {
        for (PLYProperty& property : element.properties) {
            bool ok = false;
            switch (file_type_) {
                case PLYFileType::Binary:
                    ok = property.is_list() ? load_binary_list_property(property)
                                            : load_binary_scalar_property(property, offset);
                    break;
                case PLYFileType::BinaryBigEndian:
                    if (property.is_list()) {
                        ok = load_binary_list_property_big_endian(property);
                    } else {
                        ok = load_binary_scalar_property(property, offset);
                        if (ok) {
                            const std::uint32_t size = property_size(property.type);
                            // The offset has already moved past the value, so the value starts
                            // size bytes back.
                            reverse_bytes(element_data_.data() + offset - size, size);
                        }
                    }
                    break;
                case PLYFileType::ASCII:
                    if (property.is_list()) {
                        ok = load_ascii_list_property(property);
                    } else {
                        ok = ascii_value(property.type, element_data_.data() + offset);
                        offset += property_size(property.type);
                    }
                    break;
            }
            // The first failure ends the load: a later row's success must not make a
            // half-read element look valid.
            if (!ok) {
                return fail();
            }
        }
        if (file_type_ == PLYFileType::ASCII) {
            next_line();
        }
    }
    element_loaded_ = true;
    return true;
}

// Copies one binary value from the buffer into element_data_ at destination_offset and moves both
// past it.
bool PLYReader::load_binary_scalar_property(PLYProperty& property, std::size_t& destination_offset) {
    const std::uint32_t size = property_size(property.type);
    if (!ensure_buffered(size)) {
        return fail();
    }
    std::memcpy(element_data_.data() + destination_offset, pos_, size);
    pos_ += size;
    end_ = pos_;
    destination_offset += size;
    return true;
}

bool PLYReader::load_binary_list_property(PLYProperty& property) {
    const std::uint32_t count_size = property_size(property.count_type);
    if (!ensure_buffered(count_size)) {
        return fail();
    }
    // The count is widened to int32 from its declared type; negative results are refused before
    // any bytes are taken.
    const std::int32_t count = copy_and_convert_to<std::int32_t>(pos_, property.count_type);
    if (count < 0) {
        return fail();
    }
    pos_ += count_size;
    end_ = pos_;
    const std::uint64_t bytes = std::uint64_t(count) * property_size(property.type);
    if (!ensure_buffered(bytes)) {
        return fail();
    }
    // The row count is recorded only after its values are known to be in the buffer, so row_count
    // and list_data stay in step.
    property.row_count.push_back(static_cast<std::uint32_t>(count));
    property.list_data.insert(property.list_data.end(), reinterpret_cast<const std::uint8_t*>(pos_),
                              reinterpret_cast<const std::uint8_t*>(pos_) + bytes);
    pos_ += bytes;
    end_ = pos_;
    return true;
}

bool PLYReader::load_binary_list_property_big_endian(PLYProperty& property) {
    const std::uint32_t count_size = property_size(property.count_type);
    if (!ensure_buffered(count_size)) {
        return fail();
    }
    std::uint8_t count_bytes[8];
    std::memcpy(count_bytes, pos_, count_size);
    reverse_bytes(count_bytes, count_size);
    const std::int32_t count = copy_and_convert_to<std::int32_t>(count_bytes, property.count_type);
    if (count < 0) {
        return fail();
    }
    pos_ += count_size;
    end_ = pos_;
    const std::uint32_t value_size = property_size(property.type);
    const std::uint64_t bytes = std::uint64_t(count) * value_size;
    if (!ensure_buffered(bytes)) {
        return fail();
    }
    property.row_count.push_back(static_cast<std::uint32_t>(count));
    const std::size_t first = property.list_data.size();
    property.list_data.insert(property.list_data.end(), reinterpret_cast<const std::uint8_t*>(pos_),
                              reinterpret_cast<const std::uint8_t*>(pos_) + bytes);
    // Only the values just appended are swapped, each by its own size.
    for (std::size_t i = first; i < property.list_data.size(); i += value_size) {
        reverse_bytes(property.list_data.data() + i, value_size);
    }
    pos_ += bytes;
    end_ = pos_;
    return true;
}

bool PLYReader::load_ascii_list_property(PLYProperty& property) {
    // Only types ordered before Float in PLYPropertyType are accepted as list counts.
    if (static_cast<std::uint32_t>(property.count_type) >=
        static_cast<std::uint32_t>(PLYPropertyType::Float)) {
        return fail();
    }
    std::int32_t count = 0;
    const char* literal_end = nullptr;
    if (!int_literal(pos_, &literal_end, &count)) {
        return fail();
    }
    end_ = pos_ + (literal_end - pos_);
    advance();
    // Every value takes at least a character of the file: a larger count cannot be satisfied
    // and must not size an allocation.
    if (count < 0 || count > bytes_remaining()) {
        return fail();
    }
    property.row_count.push_back(static_cast<std::uint32_t>(count));
    const std::uint32_t size = property_size(property.type);
    const std::size_t first = property.list_data.size();
    property.list_data.resize(first + std::size_t(count) * size);
    for (std::int32_t i = 0; i < count; ++i) {
        if (!ascii_value(property.type, property.list_data.data() + first + std::size_t(i) * size)) {
            return fail();
        }
    }
    return true;
}

// Seeks to an absolute offset and fills the buffer fresh from there; any byte parked by an earlier
// rewind is dropped along with the old contents.
bool PLYReader::reposition(std::int64_t file_offset) {
    if (fseeko(file_, static_cast<off_t>(file_offset), SEEK_SET) != 0) {
        return fail();
    }
    char* const start = buffer_.get();
    end_rewound_ = false;
    buffer_[kPLYReadBufferSize] = '\0';
    buffer_offset_ = file_offset;
    const std::size_t read = std::fread(start, 1, kPLYReadBufferSize, file_);
    at_eof_ = read < kPLYReadBufferSize;
    buffer_end_ = start + read;
    *buffer_end_ = '\0';
    pos_ = end_ = start;
    return true;
}

// Passes over the current element's data without keeping it: ASCII goes line by line, fixed-size
// binary skips in the buffer or seeks, and variable-size binary reads each list count to learn how
// far its row reaches.
void PLYReader::skip_element(const PLYElement& element) {
    if (file_type_ == PLYFileType::ASCII) {
        for (std::uint32_t row = 0; row < element.count; ++row) {
            if (!next_line()) {
                // Only the file's last row may end without a newline.
                if (row + 1 < element.count) {
                    fail();
                }
                return;
            }
        }
        return;
    }

    if (element.fixed_size) {
        const std::uint64_t size = std::uint64_t(element.count) * element.row_stride;
        // Data already in the buffer is skipped by moving pos_ alone.
        if (size <= static_cast<std::uint64_t>(buffer_end_ - pos_)) {
            pos_ += size;
            end_ = pos_;
            return;
        }
        // Beyond the buffered data: seek, but never past the end of the file.
        const std::int64_t remaining = std::max<std::int64_t>(0, bytes_remaining());
        if (size > static_cast<std::uint64_t>(remaining)) {
            fail();
            return;
        }
        reposition(file_position() + static_cast<std::int64_t>(size));
        return;
    }

    for (std::uint32_t row = 0; row < element.count; ++row) {
        for (const PLYProperty& property : element.properties) {
            std::uint64_t size = property_size(property.type);
            if (property.is_list()) {
                const std::uint32_t count_size = property_size(property.count_type);
                if (!ensure_buffered(count_size)) {
                    fail();
                    return;
                }
                std::uint8_t count_bytes[8];
                std::memcpy(count_bytes, pos_, count_size);
                if (file_type_ == PLYFileType::BinaryBigEndian) {
                    reverse_bytes(count_bytes, count_size);
                }
                const std::int32_t count =
                    copy_and_convert_to<std::int32_t>(count_bytes, property.count_type);
                if (count < 0) {
                    fail();
                    return;
                }
                // Example: a uchar count of 4 with int values covers 1 + 4 × 4 = 17 bytes.
                size = count_size + std::uint64_t(count) * size;
            }
            // The count bytes are still at pos_, so the count field and the values are skipped
            // together; a row larger than the buffer fails here.
            if (!ensure_buffered(size)) {
                fail();
                return;
            }
            pos_ += size;
            end_ = pos_;
        }
    }
}

// Moves to the next element: a loaded element has its data freed, while an unloaded one has its
// bytes skipped so the file position reaches the next element.
void PLYReader::next_element() {
    if (!has_element()) {
        return;
    }
    PLYElement& element = elements_[current_element_];
    // The reference to the old element stays valid because elements_ itself is not changed.
    ++current_element_;
    if (element_loaded_) {
        for (PLYProperty& property : element.properties) {
            // Swapping with an empty vector releases the capacity, which clear would keep.
            std::vector<std::uint8_t>().swap(property.list_data);
            std::vector<std::uint32_t>().swap(property.row_count);
        }
        std::vector<std::uint8_t>().swap(element_data_);
        element_loaded_ = false;
        return;
    }
    skip_element(element);
}

}  // namespace lumora::miniply
