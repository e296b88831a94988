/*
 * Builds the whole-image film from scene properties, holding its output file name and a shared
 * reference that keeps the reconstruction filter alive.
 */
#include "pellux/rendering/film.h"

namespace lumora {

Film::Film(const PropertySet& properties)
    : FilmTile(properties, 3),
      filename_(properties.get_property<std::string>("filename")),
      owned_filter_(std::dynamic_pointer_cast<ReconstructionFilterType<float>>(
          properties.get_property<std::shared_ptr<Object>>("filter"))) {}

std::string Film::to_string() const {
    return "Film";
}

}  // namespace lumora
