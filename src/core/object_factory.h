#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
        ObjectFactory& factory = the_factory();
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
        registry_.emplace(name, Entry{[](PropertySetT properties) -> std::shared_ptr<Object> {
                                          return std::make_shared<T>(properties);
                                      },
                                      [] { throw static_cast<T*>(nullptr); }});
    }

    // The names registered for classes derived from Interface, in name order; for
    // error messages that list the choices.
    template <typename Interface>
    std::vector<std::string> registered_names() const {
        std::vector<std::string> names;
        for (const auto& [name, entry] : registry_) {
            // A handler for Interface* catches a thrown T* exactly when T derives
            // from Interface, so no object has to be created to learn its kind.
            try {
                entry.throw_class_pointer();
            } catch (Interface*) {
                names.push_back(name);
            } catch (...) {
            }
        }
        return names;
    }

    bool is_registered(std::string_view name) const { return registry_.find(name) != registry_.end(); }

    std::shared_ptr<Object> create_instance(std::string_view name,
                                            const PropertySetT& properties) const {
        const auto it = registry_.find(name);
        if (it == registry_.end()) {
            throw ObjectFactoryClassDoesNotExist(name);
        }
        return it->second.create(properties);
    }

    // Empties the registry and installs the new callback. A callback still pending
    // is dropped unrun: its registrations would be thrown away at once, and a
    // throwing one must not keep the new callback from being installed.
    static void set_registration_callback(std::function<void()> callback) {
        if (registration_callback_) {
            the_factory().registry_.clear();
            registration_done_ = false;
        }
        registration_callback_ = std::move(callback);
    }

private:
    ObjectFactory() = default;

    static ObjectFactory& the_factory() {
        static ObjectFactory factory;  // thread-safe first construction
        return factory;
    }

    struct Entry {
        Creator create;
        void (*throw_class_pointer)();
    };

    std::map<std::string, Entry, std::less<>> registry_;
    static inline std::function<void()> registration_callback_;
    static inline bool registration_done_ = false;
};

using ObjectFactoryType = ObjectFactory<PropertySet>;

}  // namespace lumora
