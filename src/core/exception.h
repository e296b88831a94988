#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace lumora {

// The general error of the system: a fixed English text, complete at construction.
class Exception : public std::exception {
public:
    explicit Exception(std::string_view message) : message_(message) {}
    const char* what() const noexcept override { return message_.c_str(); }
    // Adds context (such as where in a scene file the error arose) after the message.
    void append_to_message(std::string_view text) { message_ += text; }

private:
    std::string message_;
};

// Errors of property sets. The message is set by the subclass.
class PropertyException : public std::exception {
public:
    PropertyException() = default;
    const char* what() const noexcept override { return message_.c_str(); }
    void append_to_message(std::string_view text) { message_ += text; }

protected:
    std::string message_;
};

class PropertyDoesNotExistException : public PropertyException {
public:
    explicit PropertyDoesNotExistException(std::string_view name) {
        message_ = fmt::format("Property with name '{}' does not exist", name);
    }
};

class PropertyWithWrongValueTypeRequested : public PropertyException {
public:
    explicit PropertyWithWrongValueTypeRequested(std::string_view name) {
        message_ = fmt::format(
            "Existing Property with name '{}' was requested but wrong type was specified", name);
    }
};

class PropertyDoesAlreadyExistException : public PropertyException {
public:
    // The value is printed through its fmt formatter (see property_value_format.h).
    template <typename T>
    PropertyDoesAlreadyExistException(std::string_view name, const T& value) {
        message_ = fmt::format("Property with name '{}' does already exist and its value is '{}'",
                               name, value);
    }
};

// Errors of the object factory. The message is set by the subclass.
class ObjectFactoryException : public std::exception {
public:
    ObjectFactoryException() = default;
    const char* what() const noexcept override { return message_.c_str(); }
    void append_to_message(std::string_view text) { message_ += text; }

protected:
    std::string message_;
};

class ObjectFactoryClassDoesNotExist : public ObjectFactoryException {
public:
    explicit ObjectFactoryClassDoesNotExist(std::string_view name) {
        message_ = fmt::format("Class with name '{}' is not registered", name);
    }
    // Also lists the names that are registered for the kind of object wanted.
    ObjectFactoryClassDoesNotExist(std::string_view name, std::string_view kind,
                                   const std::vector<std::string>& registered) {
        message_ = fmt::format("Class with name '{}' is not registered; registered {} types:", name, kind);
        for (std::size_t i = 0; i < registered.size(); ++i) {
            message_ += i == 0 ? " " : ", ";
            message_ += registered[i];
        }
        if (registered.empty()) {
            message_ += " none";
        }
    }
};

class ObjectFactoryClassAlreadyRegisteredException : public ObjectFactoryException {
public:
    explicit ObjectFactoryClassAlreadyRegisteredException(std::string_view name) {
        message_ = fmt::format("Class with name '{}' was already registered", name);
    }
};

}  // namespace lumora
