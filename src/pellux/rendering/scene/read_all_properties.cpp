#include "pellux/rendering/scene/read_all_properties.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "pellux/rendering/scene/number_list.h"
#include "pellux/rendering/scene/scene_source.h"

namespace lumora {
namespace {

// How messages name a property element of node: `<sampler>: property "sample_count"`.
std::string describe_property(const pugi::xml_node& node, const pugi::xml_node& element) {
    return fmt::format("{}: property \"{}\"", describe_element(node), element.attribute("name").as_string(""));
}

// Runs a number-list conversion, naming the element, property and value when the list
// is short or a piece is no float; the conversion's own "stof" stays the message's start.
template <typename Convert>
auto convert_value(const pugi::xml_node& node, const pugi::xml_node& element, Convert convert) {
    try {
        const std::string text = element.attribute("value").as_string("");
        auto value = convert(text);
        warn_of_text_after_numbers(describe_property(node, element), text);
        return value;
    } catch (const NumberListTooShortException& e) {
        throw Exception(fmt::format("<{} name=\"{}\">: attribute \"value\": {}", element.name(),
                                    element.attribute("name").as_string(""), e.what()));
    } catch (const std::out_of_range& e) {
        throw std::out_of_range(fmt::format("{}: {}: a number is outside the float range", e.what(),
                                            describe_element(element)));
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(fmt::format("{}: {}: a comma-separated piece is not a number",
                                                e.what(), describe_element(element)));
    }
}

template <typename Value>
bool is_finite(const Value& value) {
    if constexpr (std::is_floating_point_v<Value>) {
        return std::isfinite(value);
    } else if constexpr (std::is_same_v<Value, bool> || std::is_same_v<Value, int> ||
                         std::is_same_v<Value, std::string>) {
        return true;
    } else {
        return value.allFinite();
    }
}

// A NaN or infinite number passes every range check (NaN compares false) and
// renders as NaN or black pixels, so no property may hold one.
void require_finite(const pugi::xml_node& node, const pugi::xml_node& element, bool finite) {
    if (!finite) {
        throw Exception(fmt::format("{}: value \"{}\" is not a finite number", describe_property(node, element),
                                    element.attribute("value").as_string("")));
    }
}

// The occlusion ray's length of ambient occlusion: infinite means "occluded at
// any distance", which the integrator handles. Everywhere else infinity breaks.
template <typename Value>
bool is_meaningful_infinity(const pugi::xml_node& node, const pugi::xml_node& element, const Value& value) {
    if constexpr (std::is_floating_point_v<Value>) {
        return value > 0 && std::isinf(value) && std::string_view(node.name()) == "integrator" &&
               std::string_view(node.attribute("type").as_string("")) == "ambient_occlusion" &&
               std::string_view(element.attribute("name").as_string("")) == "length";
    } else {
        return false;
    }
}

template <typename Read>
void read_group(const pugi::xml_node& node, const char* element_name, PropertySet& properties,
                Read read) {
    for (const pugi::xml_node& element : node.children(element_name)) {
        const std::string name = element.attribute("name").as_string("");
        const auto value = read(element);
        require_finite(node, element, is_finite(value) || is_meaningful_infinity(node, element, value));
        properties.add_property(name, value);
    }
}

// An integer or float value is read as the number it starts with; an absent value is the
// documented 0.
void check_value_text(const pugi::xml_node& node, const pugi::xml_node& element,
                      std::size_t (*leading_length)(const char*), std::string_view kind) {
    const pugi::xml_attribute value = element.attribute("value");
    if (!value.empty()) {
        check_number_text(describe_property(node, element), value.as_string(""), leading_length, kind);
    }
}

// pugixml clamps an integer outside the int range to its limit, which would then
// pass for a real value (a width of 2147483647).
int read_integer(const pugi::xml_node& node, const pugi::xml_node& element) {
    check_value_text(node, element, leading_integer_length, "an integer");
    const long long value = element.attribute("value").as_llong(0);
    if (value < INT_MIN || value > INT_MAX) {
        throw Exception(fmt::format("{}: value \"{}\" is outside the integer range [{}, {}]",
                                    describe_property(node, element), element.attribute("value").as_string(""),
                                    INT_MIN, INT_MAX));
    }
    return static_cast<int>(value);
}

}  // namespace

PropertySet read_all_properties(const pugi::xml_node& node) {
    PropertySet properties;
    read_all_properties(node, properties);
    return properties;
}

void read_all_properties(const pugi::xml_node& node, PropertySet& properties) {
    read_group(node, "integer", properties,
               [&node](const pugi::xml_node& e) { return read_integer(node, e); });
    read_group(node, "float", properties, [&node](const pugi::xml_node& e) {
        check_value_text(node, e, leading_float_length, "a number");
        return e.attribute("value").as_float(0);
    });
    read_group(node, "boolean", properties,
               [](const pugi::xml_node& e) { return e.attribute("value").as_bool(false); });
    read_group(node, "string", properties, [](const pugi::xml_node& e) {
        return std::string(e.attribute("value").as_string(""));
    });
    for (const pugi::xml_node& element : node.children("point")) {
        const std::string name = element.attribute("name").as_string("");
        const std::vector<float> v = convert_value(node, element, convert_to_float_vector);
        require_finite(node, element, v.size() < 2 || v.size() > 3 || std::all_of(v.begin(), v.end(), [](float x) {
                                          return std::isfinite(x);
                                      }));
        if (v.size() == 2) {
            properties.add_property(name, PointType<float, 2>(v[0], v[1]));
        } else if (v.size() == 3) {
            properties.add_property(name, PointType<float, 3>(v[0], v[1], v[2]));
        } else {
            throw std::runtime_error("Point should have 2 or 3 components");
        }
    }
    read_group(node, "vector", properties, [&node](const pugi::xml_node& e) {
        return convert_value(node, e, convert_csv_to_vector2f);
    });
    read_group(node, "rgb", properties, [&node](const pugi::xml_node& e) {
        return convert_value(node, e, convert_csv_to_color3f);
    });
}

}  // namespace lumora
