#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <xtensor/xarray.hpp>

#include "core/property_set.h"
#include "imaging/image.h"
#include "math/aabb.h"
#include "math/vector_types.h"
#include "pellux/rendering/reconstruction_filter.h"

namespace lumora {

// Filter-weighted pixel sums of one rectangle of the image: per pixel a sum per
// channel and the sum of the filter weights. Its arrays cover the rectangle
// widened by the filter radius (clipped to the film), so every sample taken
// inside the rectangle splats only into this tile.
//
// A tile is used by one task at a time; the film (a tile over the whole image)
// is written only by add_tile under the render call's lock.
class FilmTile {
public:
    // A tile of the image: its own rectangle (origin, size), the channels per
    // pixel, the filter (not owned) and the pixel bounds of the whole film.
    FilmTile(const Point2i& origin, const Vector2i& size, unsigned int channel_count,
             const ReconstructionFilterType<float>* filter,
             const AxisAlignedBoundingBoxType<int, 2>& film_bounds);
    // The whole image, from "width", "height" and "filter".
    FilmTile(const PropertySet& properties, unsigned int channel_count);
    virtual ~FilmTile() = default;

    FilmTile(const FilmTile&) = delete;
    FilmTile& operator=(const FilmTile&) = delete;

    // Turns this tile into a fresh one (zero sums and weights) of another
    // rectangle of the same film, keeping the channel count and filter and
    // reusing the storage where it is large enough.
    void reset(const Point2i& origin, const Vector2i& size);

    // The pixels that samples of this tile can reach (min inclusive, max exclusive).
    AxisAlignedBoundingBoxType<int, 2> tile_bounds() const;

    // Splats one sample at raster position p; values holds one float per channel.
    void add_sample(const Point2f& p, const float* values);

    // Adds the sums of a finished tile. This tile must be film-like (origin and
    // tile bounds starting at (0, 0)) and cover the other tile's bounds.
    void add_tile(const FilmTile& other);

    // Sets the channel count and replaces the sums by zeros; weights are kept.
    void allocate_image_tensor_memory(int channel_count);

    // The weighted means of channels first_channel .. first_channel + 2 over the
    // tile's own rectangle; pixels without weight are black. Logs a warning with the
    // number of pixels that are not finite, if any.
    std::shared_ptr<Image3f> image(int first_channel) const;

    unsigned int channel_count() const { return channel_count_; }

    // Weighted sums, shape [rows][columns][channels] over tile_bounds_.
    xt::xarray<float> image_tensor_;
    std::uint32_t channel_count_ = 3;
    // Weight sums over tile_bounds_, row-major.
    std::vector<float> weights_;
    Point2i origin_;
    Vector2i size_;
    const ReconstructionFilterType<float>* filter_ = nullptr;
    AxisAlignedBoundingBoxType<int, 2> tile_bounds_;
    AxisAlignedBoundingBoxType<int, 2> film_bounds_;

private:
    // The extent of tile_bounds_, which the sums and weights cover.
    std::ptrdiff_t bounds_columns() const { return tile_bounds_.max_point.x() - tile_bounds_.min_point.x(); }
    std::ptrdiff_t bounds_rows() const { return tile_bounds_.max_point.y() - tile_bounds_.min_point.y(); }

    void initialize_storage();
    // Zero weights and axis-term scratch sized for tile_bounds_.
    void clear_weights();

    // Scratch for the filter's per-axis terms of one sample: one per column, then one per row.
    std::vector<float> axis_terms_;
};

}  // namespace lumora
