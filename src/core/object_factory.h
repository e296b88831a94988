#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/exception.h"
#include "core/object.h"
#include "core/property_set.h"

namespace lumora {

// The one registry from scene-file type name to a creator. Registrations are
// made by a callback that runs at the first use after it was set.
template <typename PropertySetT>
class ObjectFactory {
public:
    using Creator = std::function<std::shared_ptr<Object>(PropertySetT)>;

    virtual ~ObjectFactory() = default;

    static ObjectFactory& instance() {
        static ObjectFactory factory;  // thread-safe first construction
        if (registration_callback_ && !registration_done_) {
            registration_done_ = true;  // set first: the callback calls instance() itself
            registration_callback_();
        }
        return factory;
    }

    template <typename T>
    void register_class(const std::string& name) {
        if (registry_.find(name) != registry_.end()) {
            throw ObjectFactoryClassAlreadyRegisteredException(name);
        }
        registry_.emplace(name, [](PropertySetT properties) -> std::shared_ptr<Object> {
            return std::make_shared<T>(properties);
        });
    }

    std::shared_ptr<Object> create_instance(std::string_view name,
                                            const PropertySetT& properties) const {
        const auto it = registry_.find(name);
        if (it == registry_.end()) {
            throw ObjectFactoryClassDoesNotExist(name);
        }
        return it->second(properties);
    }

    static void set_registration_callback(std::function<void()> callback) {
        if (registration_callback_) {
            instance().registry_.clear();
            registration_done_ = false;
        }
        registration_callback_ = std::move(callback);
    }

private:
    ObjectFactory() = default;

    std::map<std::string, Creator, std::less<>> registry_;
    static inline std::function<void()> registration_callback_;
    static inline bool registration_done_ = false;
};

using ObjectFactoryType = ObjectFactory<PropertySet>;

}  // namespace lumora
