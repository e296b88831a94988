#pragma once

namespace lumora {

// Registers every plugin class under its scene-file type name(s), in a fixed order.
void register_pellux_plugins();

}  // namespace lumora
