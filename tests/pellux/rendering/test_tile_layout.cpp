/*
 * Tests TileLayout by checking the tile count, the reported tile size and the origin and size of
 * chosen tiles for several film sizes, with tiles numbered row by row. A final sum confirms that
 * the tile sizes add up to the film's pixel count.
 */
#include <gtest/gtest.h>

#include <vector>

#include "pellux/rendering/tile_layout.h"

namespace lumora {
namespace {

TEST(TileLayout, TilesCoverTheFilmRowByRow) {
    struct Tile {
        int index;
        Point2i origin;
        Vector2i size;
    };
    struct Case {
        int width;
        int height;
        int tile_count;
        Vector2i reported;
        std::vector<Tile> tiles;
    };
    // 100 x 50 gives columns 40, 40, 20 and rows 40, 10, so 6 tiles; index 4 is row 1, column 1. A
    // narrow film reports its own width, and a film of width 0 has no tiles yet still reports 40 x
    // 40.
    const Case cases[] = {
        {100, 50, 6, {40, 40}, {{0, {0, 0}, {40, 40}}, {2, {80, 0}, {20, 40}}, {4, {40, 40}, {40, 10}}, {5, {80, 40}, {20, 10}}}},
        {30, 100, 3, {30, 40}, {{0, {0, 0}, {30, 40}}, {1, {0, 40}, {30, 40}}, {2, {0, 80}, {30, 20}}}},
        {80, 40, 2, {40, 40}, {{1, {40, 0}, {40, 40}}}},
        {1, 1, 1, {1, 1}, {{0, {0, 0}, {1, 1}}}},
        {0, 50, 0, {40, 40}, {}},
    };
    for (const Case& c : cases) {
        const TileLayout layout(c.width, c.height);
        EXPECT_EQ(layout.tile_count(), c.tile_count) << c.width << "x" << c.height;
        EXPECT_EQ(layout.reported_tile_size(), c.reported) << c.width << "x" << c.height;
        for (const Tile& t : c.tiles) {
            EXPECT_EQ(layout.origin(t.index), t.origin) << c.width << "x" << c.height << " tile " << t.index;
            EXPECT_EQ(layout.size(t.index), t.size) << c.width << "x" << c.height << " tile " << t.index;
        }
        // The areas must add up to width * height, so a missing tile or one of the wrong size
        // shows up here.
        int area = 0;
        for (int i = 0; i < layout.tile_count(); ++i) {
            area += layout.size(i).prod();
        }
        EXPECT_EQ(area, c.width * c.height);
    }
}

}  // namespace
}  // namespace lumora
