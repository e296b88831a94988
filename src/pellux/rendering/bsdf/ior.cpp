/*
 * Maps a medium's name to its index of refraction by a linear scan of a fixed table. The table's
 * last entry has a null name, and that entry ends every loop over it.
 */
#include "pellux/rendering/bsdf/ior.h"

#include <cctype>

#include "core/exception.h"

namespace lumora {

const IORTableEntry ior_data[] = {
    {"vacuum", 1.0f},
    {"helium", 1.000036f},
    {"hydrogen", 1.000132f},
    {"air", 1.000277f},
    {"carbon dioxide", 1.00045f},
    {"water", 1.333f},
    {"acetone", 1.36f},
    {"ethanol", 1.361f},
    {"carbon tetrachloride", 1.461f},
    {"glycerol", 1.4729f},
    {"benzene", 1.501f},
    {"silicone oil", 1.52045f},
    {"bromine", 1.661f},
    {"water ice", 1.31f},
    {"fused quartz", 1.458f},
    {"pyrex", 1.47f},
    {"acrylic glass", 1.49f},
    {"polypropylene", 1.49f},
    {"bk7", 1.5046f},
    {"sodium chloride", 1.544f},
    {"amber", 1.55f},
    {"pet", 1.575f},
    {"diamond", 2.419f},
    {nullptr, 0.0f},
};

float lookup_ior(const std::string& name) {
    // The name is lowered before the scan, so "Water" becomes "water" and yields 1.333. The error
    // message quotes this lowered name, not the one the caller gave.
    std::string lowered = name;
    for (char& c : lowered) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    for (const IORTableEntry* entry = ior_data; entry->name != nullptr; ++entry) {
        if (lowered == entry->name) {
            return entry->ior;
        }
    }
    std::string message = "Unable to find an IOR value for \"" + lowered + "\"! Valid choices are:";
    for (const IORTableEntry* entry = ior_data; entry->name != nullptr; ++entry) {
        // Every name after the first gets a ", " before it, so the list has no leading separator.
        if (entry != ior_data) {
            message += ", ";
        }
        message += entry->name;
    }
    throw Exception(message);
}

}  // namespace lumora
