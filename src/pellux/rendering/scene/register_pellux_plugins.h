#pragma once

#include <span>
#include <string_view>

namespace lumora {

// What a scene file can make of a type name; decides where the name may stand.
enum class PluginKind {
    sampler,
    intersector,
    integrator,
    shape,
    bsdf,
    emitter,
    texture,
    reconstruction_filter,
};

// The kind as error messages and the README name it, e.g. "reconstruction filter".
std::string_view plugin_kind_name(PluginKind kind);

// One type name of the scene file and the function that registers its class. A function
// that registers a class under two names (the triangle mesh: "obj" and "ply") stands on
// two neighbouring rows.
struct PluginRegistration {
    std::string_view type_name;
    PluginKind kind;
    void (*register_class)();
};

// Every plugin of the system, in registration order.
std::span<const PluginRegistration> pellux_plugins();

// Registers every plugin class under its scene-file type name(s), in the order of
// pellux_plugins(), calling each registration function once.
void register_pellux_plugins();

}  // namespace lumora
