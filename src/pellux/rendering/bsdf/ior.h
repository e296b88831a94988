#pragma once

#include <string>

namespace lumora {

// A named medium and its index of refraction.
struct IORTableEntry {
    const char* name;
    float ior;
};

// Known media in lower case, closed by an entry without a name.
extern const IORTableEntry ior_data[];

// Index of refraction of a medium, its name compared ignoring case. An unknown
// name throws an Exception that lists the valid choices.
float lookup_ior(const std::string& name);

}  // namespace lumora
