/*
 * Builds a 4x4 transform from the child elements of a scene file's transform element. Each step
 * element becomes a matrix through a helper that reads its attributes: an absent number is 0, text
 * without a number is refused, and trailing text draws a warning. read_transform left-multiplies
 * each step onto the running transform, so later steps act after earlier ones. A matrix step
 * replaces the running result. Non-element nodes such as text or comments are skipped, and
 * unrecognised elements go to the caller's callback.
 */
#include "pellux/rendering/scene/read_transform.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "core/exception.h"
#include "math/constants.h"
#include "math/vector_types.h"
#include "pellux/rendering/scene/number_list.h"
#include "pellux/rendering/scene/scene_source.h"

namespace lumora {
namespace {

std::string describe_attribute(const pugi::xml_node& node, const char* name) {
    return fmt::format("{}: attribute \"{}\"", describe_element(node), name);
}

// An absent attribute is 0; a present one must hold a number.
float attribute_float(const pugi::xml_node& node, const char* name) {
    const pugi::xml_attribute attribute = node.attribute(name);
    if (!attribute.empty()) {
        check_number_text(describe_attribute(node, name), attribute.as_string(""), leading_float_length, "a number");
    }
    return attribute.as_float(0);
}

// Builds the rotation matrix of the unit quaternion (cos h, axis·sin h), where h is half the angle
// in radians. For the z axis at 90 degrees, s = w = √½ and qz = √½, so m(0,1) = -1 and m(1,0) = 1,
// which maps x onto y. A zero axis gives qx = qy = qz = 0, and the result is the identity.
Transform44f rotate_step(const pugi::xml_node& node) {
    const Vector3f axis = normalize_or_zero(
        Vector3f(attribute_float(node, "x"), attribute_float(node, "y"), attribute_float(node, "z")));
    const float h = attribute_float(node, "angle") * kRadiansPerDegree<float> * 0.5f;
    const float s = std::sin(h);
    const float w = std::cos(h);
    const float qx = axis.x() * s;
    const float qy = axis.y() * s;
    const float qz = axis.z() * s;
    Transform44f::Matrix44 m = Transform44f::Matrix44::Identity();
    m(0, 0) = 1 - 2 * (qy * qy + qz * qz);
    m(0, 1) = 2 * (qx * qy - w * qz);
    m(0, 2) = 2 * (qx * qz + w * qy);
    m(1, 0) = 2 * (qx * qy + w * qz);
    m(1, 1) = 1 - 2 * (qx * qx + qz * qz);
    m(1, 2) = 2 * (qy * qz - w * qx);
    m(2, 0) = 2 * (qx * qz - w * qy);
    m(2, 1) = 2 * (qy * qz + w * qx);
    m(2, 2) = 1 - 2 * (qx * qx + qy * qy);
    return Transform44f(m);
}

Transform44f translate_step(const pugi::xml_node& node) {
    return translate(attribute_float(node, "x"), attribute_float(node, "y"), attribute_float(node, "z"));
}

// An absent x or y scales that axis to 0, while an absent z keeps a factor of 1.
Transform44f scale_step(const pugi::xml_node& node) {
    return scale(attribute_float(node, "x"), attribute_float(node, "y"),
                 node.attribute("z").empty() ? 1.f : attribute_float(node, "z"));
}

// A short list is rethrown with the attribute's name. std::stof errors pass through unchanged, so
// an absent attribute (read as "") ends in std::invalid_argument.
template <typename Convert>
auto lookat_attribute(const pugi::xml_node& node, const char* name, Convert convert) {
    try {
        const std::string text = node.attribute(name).as_string("");
        auto value = convert(text);
        warn_of_text_after_numbers(describe_attribute(node, name), text);
        return value;
    } catch (const NumberListTooShortException& e) {
        throw Exception(fmt::format("<lookat>: attribute \"{}\": {}", name, e.what()));
    }
}

Transform44f lookat_step(const pugi::xml_node& node) {
    const Point3f origin = lookat_attribute(node, "origin", convert_csv_to_point3f);
    const Point3f target = lookat_attribute(node, "target", convert_csv_to_point3f);
    const Vector3f up = lookat_attribute(node, "up", convert_csv_to_vector3f);
    return look_at(origin, target, up);
}

// Splitting on both comma and space and dropping empty pieces lets "1, 0, 0" and "1 0 0" both
// count as three values. Values fill the matrix row by row: piece 7 lands at row 1, column 3.
Transform44f matrix_step(const pugi::xml_node& node) {
    const std::vector<std::string> pieces =
        tokenize(node.attribute("value").as_string(""), ", ", false);
    if (pieces.size() != 16) {
        throw std::runtime_error("matrix: expected 16 values");
    }
    Transform44f::Matrix44 m;
    for (int k = 0; k < 16; ++k) {
        try {
            m(k / 4, k % 4) = std::stof(pieces[k]);
        } catch (const std::exception&) {
            throw std::runtime_error("could not parse floating point value");
        }
    }
    return Transform44f(m);
}

}  // namespace

template <>
Transform44Type<float> read_transform<3>(const pugi::xml_node& node, const UnknownTransformStep& unknown_step) {
    Transform44f transform;
    for (const pugi::xml_node& step : node.children()) {
        if (step.type() != pugi::node_element) {
            continue;
        }
        const std::string name = step.name();
        if (name == "rotate") {
            // The new step multiplies from the left, so it acts after all earlier steps. A
            // translate followed by a scale moves a point first and then scales it.
            transform = rotate_step(step) * transform;
        } else if (name == "rotate_x") {
            transform = rotate_x(attribute_float(step, "angle") * kRadiansPerDegree<float>) * transform;
        } else if (name == "rotate_z") {
            transform = rotate_z(attribute_float(step, "angle") * kRadiansPerDegree<float>) * transform;
        } else if (name == "translate") {
            transform = translate_step(step) * transform;
        } else if (name == "scale") {
            transform = scale_step(step) * transform;
        } else if (name == "lookat") {
            transform = lookat_step(step) * transform;
        } else if (name == "matrix") {
            transform = matrix_step(step);
        } else if (unknown_step) {
            unknown_step(step);
        }
    }
    return transform;
}

}  // namespace lumora
