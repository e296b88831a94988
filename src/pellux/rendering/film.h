#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/object.h"
#include "core/property_set.h"
#include "pellux/rendering/film_tile.h"
#include "pellux/rendering/reconstruction_filter.h"

namespace lumora {

// The render target: a film tile over the whole image (three channels until the
// render loop asks for more), the output file name and the owning reference to
// the reconstruction filter.
class Film : public FilmTile, public Object {
public:
    // Reads "width", "height" (each at least 1), "filter" (a reconstruction
    // filter) and "filename".
    explicit Film(const PropertySet& properties);

    std::string_view filename() const { return filename_; }
    std::shared_ptr<ReconstructionFilterType<float>> filter() const { return owned_filter_; }
    std::string to_string() const override;

    std::string filename_;
    std::shared_ptr<ReconstructionFilterType<float>> owned_filter_;
};

}  // namespace lumora
