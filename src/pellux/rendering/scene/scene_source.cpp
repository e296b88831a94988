/*
 * Turns parser byte offsets into line and column positions of a scene file for messages, and
 * formats elements with their identifying attributes. The constructor records each line's start
 * offset once, and line_of binary-searches these.
 */
#include "pellux/rendering/scene/scene_source.h"

#include <algorithm>

#include <fmt/format.h>

namespace lumora {

SceneSource::SceneSource(std::string path, std::string_view text) : path_(std::move(path)) {
    line_starts_.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            line_starts_.push_back(static_cast<std::ptrdiff_t>(i + 1));
        }
    }
}

std::size_t SceneSource::line_of(std::ptrdiff_t offset) const {
    // The last line that starts at or before the offset; line_starts_ begins with 0.
    const auto after = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset);
    return static_cast<std::size_t>(after - line_starts_.begin());
}

std::string SceneSource::position(const pugi::xml_node& node) const {
    const std::ptrdiff_t offset = node.offset_debug();
    if (offset < 0) {
        return path_;
    }
    return fmt::format("{}:{}", path_, line_of(offset));
}

std::string SceneSource::position_with_column(std::ptrdiff_t offset) const {
    const std::size_t line = line_of(std::max<std::ptrdiff_t>(offset, 0));
    return fmt::format("{}:{}:{}", path_, line, std::max<std::ptrdiff_t>(offset, 0) - line_starts_[line - 1] + 1);
}

std::string describe_element(const pugi::xml_node& node) {
    std::string text = std::string("<") + node.name();
    for (const char* attribute : {"type", "id", "name", "value"}) {
        if (const pugi::xml_attribute a = node.attribute(attribute)) {
            text += fmt::format(" {}=\"{}\"", attribute, a.value());
        }
    }
    return text + ">";
}

}  // namespace lumora
