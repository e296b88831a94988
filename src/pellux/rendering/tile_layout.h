#pragma once

#include "math/vector_types.h"

namespace lumora {

// Side length of the square tiles of the parallel render loops, in pixels.
inline constexpr int kTileSize = 40;

// Row-major grid of kTileSize tiles over a width x height film; the tiles of
// the last column and row are cut to the film.
class TileLayout {
public:
    TileLayout(int width, int height)
        : width_(width),
          height_(height),
          tiles_x_(width / kTileSize + (width % kTileSize != 0 ? 1 : 0)),
          tiles_y_(height / kTileSize + (height % kTileSize != 0 ? 1 : 0)) {}

    int tiles_x() const { return tiles_x_; }
    int tiles_y() const { return tiles_y_; }
    int tile_count() const { return tiles_x_ * tiles_y_; }

    Point2i origin(int index) const {
        return Point2i((index % tiles_x_) * kTileSize, (index / tiles_x_) * kTileSize);
    }

    Vector2i size(int index) const {
        const Point2i o = origin(index);
        return Vector2i(index % tiles_x_ == tiles_x_ - 1 ? width_ - o.x() : kTileSize,
                        index / tiles_x_ == tiles_y_ - 1 ? height_ - o.y() : kTileSize);
    }

    // The tile size the render header reports: the film's extent where a single
    // tile spans it, else kTileSize.
    Vector2i reported_tile_size() const {
        return Vector2i(tiles_x_ == 1 ? width_ : kTileSize, tiles_y_ == 1 ? height_ : kTileSize);
    }

private:
    int width_;
    int height_;
    int tiles_x_;
    int tiles_y_;
};

}  // namespace lumora
