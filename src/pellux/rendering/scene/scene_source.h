#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace lumora {

// The text of a scene file, kept so that messages can point into it: byte offsets of
// the parser become "scene.xml:14" (or "scene.xml:14:7" with the column).
class SceneSource {
public:
    SceneSource(std::string path, std::string_view text);

    const std::string& path() const { return path_; }

    // "path:line" of the node's start tag; the path alone when the parser kept no offset.
    std::string position(const pugi::xml_node& node) const;
    // "path:line:column" of a byte offset (columns count bytes from 1).
    std::string position_with_column(std::ptrdiff_t offset) const;

private:
    std::size_t line_of(std::ptrdiff_t offset) const;

    std::string path_;
    std::vector<std::ptrdiff_t> line_starts_;
};

// An element as the scene file writes it, with the attributes that tell it apart:
// <bsdf type="diffuse" id="wall">, <rgb name="albedo" value="1e39">.
std::string describe_element(const pugi::xml_node& node);

}  // namespace lumora
