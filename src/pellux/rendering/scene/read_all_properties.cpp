#include "pellux/rendering/scene/read_all_properties.h"

#include <stdexcept>

#include "pellux/rendering/scene/number_list.h"

namespace lumora {
namespace {

// Runs a number-list conversion, naming the element and attribute when the list is short.
template <typename Convert>
auto convert_value(const pugi::xml_node& element, Convert convert) {
    try {
        return convert(element.attribute("value").as_string(""));
    } catch (const NumberListTooShortException& e) {
        throw Exception(fmt::format("<{} name=\"{}\">: attribute \"value\": {}", element.name(),
                                    element.attribute("name").as_string(""), e.what()));
    }
}

template <typename Read>
void read_group(const pugi::xml_node& node, const char* element_name, PropertySet& properties,
                Read read) {
    for (const pugi::xml_node& element : node.children(element_name)) {
        const std::string name = element.attribute("name").as_string("");
        properties.add_property(name, read(element));
    }
}

}  // namespace

PropertySet read_all_properties(const pugi::xml_node& node) {
    PropertySet properties;
    read_all_properties(node, properties);
    return properties;
}

void read_all_properties(const pugi::xml_node& node, PropertySet& properties) {
    read_group(node, "integer", properties,
               [](const pugi::xml_node& e) { return e.attribute("value").as_int(0); });
    read_group(node, "float", properties,
               [](const pugi::xml_node& e) { return e.attribute("value").as_float(0); });
    read_group(node, "boolean", properties,
               [](const pugi::xml_node& e) { return e.attribute("value").as_bool(false); });
    read_group(node, "string", properties, [](const pugi::xml_node& e) {
        return std::string(e.attribute("value").as_string(""));
    });
    for (const pugi::xml_node& element : node.children("point")) {
        const std::string name = element.attribute("name").as_string("");
        const std::vector<float> v = convert_to_float_vector(element.attribute("value").as_string(""));
        if (v.size() == 2) {
            properties.add_property(name, PointType<float, 2>(v[0], v[1]));
        } else if (v.size() == 3) {
            properties.add_property(name, PointType<float, 3>(v[0], v[1], v[2]));
        } else {
            throw std::runtime_error("Point should have 2 or 3 components");
        }
    }
    read_group(node, "vector", properties, [](const pugi::xml_node& e) {
        return convert_value(e, convert_csv_to_vector2f);
    });
    read_group(node, "rgb", properties, [](const pugi::xml_node& e) {
        return convert_value(e, convert_csv_to_color3f);
    });
}

}  // namespace lumora
