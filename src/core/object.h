#pragma once

#include <boost/noncopyable.hpp>
#include <string>

namespace lumora {

// Base of every plugin the factory can create. Plugins are shared, never copied.
class Object : private boost::noncopyable {
public:
    virtual ~Object() = default;

    // Hook for objects that accept nested objects; nothing does so far.
    virtual void add_child(Object* child);

    virtual std::string to_string() const;
};

}  // namespace lumora
