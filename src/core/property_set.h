#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/exception.h"
#include "core/object.h"
#include "math/math_format.h"
#include "math/transform.h"
#include "math/vector_types.h"

// A shared object prints as its own description in property messages.
template <>
struct fmt::formatter<std::shared_ptr<lumora::Object>> {
    constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
    template <typename FormatContext>
    auto format(const std::shared_ptr<lumora::Object>& object, FormatContext& ctx) const {
        return fmt::format_to(ctx.out(), "{}", object ? object->to_string() : std::string("null"));
    }
};

namespace lumora {

// The value kinds a property can hold; the index of an alternative is its kind.
using PropertyValue = std::variant<bool, int, float, double, char, std::string, Color3f,
                                   std::shared_ptr<Object>, Point2f, Point3f, Transform44f,
                                   Vector2d, Vector2f, Vector3f, Vector3d>;

namespace detail {
template <typename T>
struct is_shared_object_pointer : std::false_type {};
template <typename U>
struct is_shared_object_pointer<std::shared_ptr<U>> : std::is_base_of<Object, U> {};

// Objects of any plugin class are stored as (and read back as) shared_ptr<Object>.
template <typename T>
using stored_type_t =
    std::conditional_t<is_shared_object_pointer<T>::value, std::shared_ptr<Object>, T>;
}  // namespace detail

// Named, typed configuration of one object. Values are read back only under the
// kind they were stored as; there is no conversion between kinds.
template <typename ValueType>
class PropertySetType {
public:
    template <typename T>
    PropertySetType& add_property(const std::string& name, const T& value) {
        using Stored = detail::stored_type_t<T>;
        const Stored stored = value;
        if (properties_.find(name) != properties_.end()) {
            throw PropertyDoesAlreadyExistException(name, stored);
        }
        properties_.emplace(name, ValueType(std::in_place_type<Stored>, stored));
        return *this;
    }

    template <typename T>
    const T& get_property(const std::string& name) const {
        note_query(name);
        const auto it = properties_.find(name);
        if (it == properties_.end()) {
            throw PropertyDoesNotExistException(name);
        }
        return stored_value<T>(name, it->second);
    }

    template <typename T>
    const T& get_property(const std::string& name, const T& default_value) const {
        note_query(name);
        const auto it = properties_.find(name);
        if (it == properties_.end()) {
            return default_value;
        }
        return stored_value<T>(name, it->second);
    }

    template <typename T>
    void set_property(const std::string& name, const T& value) {
        using Stored = detail::stored_type_t<T>;
        const auto it = properties_.find(name);
        if (it == properties_.end()) {
            throw PropertyDoesNotExistException(name);
        }
        Stored* stored = std::get_if<Stored>(&it->second);
        if (stored == nullptr) {
            throw PropertyWithWrongValueTypeRequested(name);
        }
        *stored = value;
    }

    bool has_property(const std::string& name) const {
        note_query(name);
        return properties_.find(name) != properties_.end();
    }

    // From now on notes every name asked for (get_property, has_property) through this set or
    // any copy made of it afterwards, so that whoever built the set learns what the object
    // constructed from a copy never read. Sets are read once, by constructors, so the note
    // costs nothing where it matters; sets without it noted are never written by reads.
    void note_queries() { queried_ = std::make_shared<std::set<std::string, std::less<>>>(); }

    // The stored names not asked for since note_queries, in name order.
    std::vector<std::string> unqueried_names() const {
        std::vector<std::string> names;
        for (const auto& entry : properties_) {
            if (queried_ && queried_->find(entry.first) == queried_->end()) {
                names.push_back(entry.first);
            }
        }
        return names;
    }

private:
    void note_query(const std::string& name) const {
        if (queried_) {
            queried_->insert(name);
        }
    }

    template <typename T>
    static const T& stored_value(const std::string& name, const ValueType& value) {
        const T* stored = std::get_if<T>(&value);
        if (stored == nullptr) {
            throw PropertyWithWrongValueTypeRequested(name);
        }
        return *stored;
    }

    std::map<std::string, ValueType> properties_;
    // Kept for nested sets; nothing fills it yet.
    std::map<std::string, std::shared_ptr<PropertySetType>> child_property_sets_;
    // Shared by the copies, which the factory hands to constructors.
    std::shared_ptr<std::set<std::string, std::less<>>> queried_;
};

using PropertySet = PropertySetType<PropertyValue>;

}  // namespace lumora
