/*
 * Tests FilmTile, which splats weighted samples into per-pixel sums and weights over its rectangle
 * widened by the filter radius and clipped to the film. It also tests Film, which reads its size,
 * filter and file name from properties, and check_film_size, which refuses films that exceed
 * memory or the image index range. The splatting tests compare add_sample against a plain
 * per-pixel reference splat, bit for bit. They also compare merged tiles against direct splatting,
 * a reset tile against a fresh one, and reallocated channels against the sums already collected.
 * Images divide each pixel's sums by its weight, channel by channel, starting at a given channel.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/usable_memory.h"
#include "pellux/rendering/box_filter.h"
#include "pellux/rendering/constant_sampler.h"
#include "pellux/rendering/film.h"
#include "pellux/rendering/film_size.h"
#include "pellux/rendering/film_tile.h"
#include "pellux/rendering/gaussian_filter.h"
#include "pellux/rendering/independent_sampler.h"
#include "pellux/rendering/tent_filter.h"
#include "pellux/rendering/tile_layout.h"

namespace lumora {
namespace {

using Bounds = AxisAlignedBoundingBoxType<int, 2>;

// Builds a box filter with the same radius on both axes.
std::shared_ptr<ReconstructionFilterType<float>> box_filter(float radius) {
    PropertySet properties;
    properties.add_property("radius", Vector2f(radius, radius));
    return std::make_shared<BoxFilterType<float>>(properties);
}

PropertySet film_properties(int width, int height, std::shared_ptr<Object> filter) {
    PropertySet properties;
    properties.add_property("width", width);
    properties.add_property("height", height);
    properties.add_property("filter", filter);
    properties.add_property("filename", std::string("out.exr"));
    return properties;
}

// The upper corner is exclusive, so (max - min).prod() is the pixel count, 100 × 50 = 5000 for the
// film read below.
Bounds film_bounds(int width, int height) {
    return Bounds(Point2i(0, 0), Point2i(width, height));
}

TEST(FilmTile, BoundsAreWidenedByTheRadiusAndClippedToTheFilm) {
    const auto radius2 = std::make_shared<GaussianFilterType<float>>(PropertySet{});
    const auto radius_half = box_filter(0.5f);
    // A finite radius beyond the int range must clip to the film, not overflow. Filters
    // refuse such a radius, so it is set on a built one.
    const auto radius_huge = box_filter(2.f);
    // radius_ is written directly on a filter that has already been built, because the filter
    // would refuse this value at construction.
    radius_huge->radius_ = Vector2f(2.2e9f, 2.2e9f);
    struct Case {
        Point2i origin;
        Vector2i size;
        const ReconstructionFilterType<float>* filter;
        Bounds film;
        Bounds expected;
    };
    // The default Gaussian widens by 2: x 40..80 becomes 38..82, and y 0..40 becomes 0 (clipped)
    // to 42. The second case clips its upper edge to 100 × 50. A half-pixel box grows only the
    // upper side, 40..80 to 40..81. The huge radius clips to the whole film.
    const Case cases[] = {
        {{40, 0}, {40, 40}, radius2.get(), film_bounds(100, 50), Bounds({38, 0}, {82, 42})},
        {{80, 40}, {20, 10}, radius2.get(), film_bounds(100, 50), Bounds({78, 38}, {100, 50})},
        {{40, 40}, {40, 40}, radius_half.get(), film_bounds(1000, 1000), Bounds({40, 40}, {81, 81})},
        {{40, 40}, {40, 40}, radius_huge.get(), film_bounds(100, 50), Bounds({0, 0}, {100, 50})},
    };
    for (const Case& c : cases) {
        const FilmTile tile(c.origin, c.size, 3, c.filter, c.film);
        EXPECT_EQ(tile.tile_bounds_.min_point, c.expected.min_point);
        EXPECT_EQ(tile.tile_bounds_.max_point, c.expected.max_point);
        const auto area = static_cast<std::size_t>((c.expected.max_point - c.expected.min_point).prod());
        EXPECT_EQ(tile.weights_.size(), area);
        EXPECT_EQ(tile.image_tensor_.size(), area * 3);
    }
    const FilmTile first(Point2i(40, 0), Vector2i(40, 40), 3, radius2.get(), film_bounds(100, 50));
    // 44 columns × 42 rows = 1848 pixels for the first case above.
    EXPECT_EQ(first.weights_.size(), 1848u);

    // Samples far outside the film or NaN splat nowhere instead of converting out of range.
    FilmTile huge(Point2i(0, 0), Vector2i(4, 4), 3, radius_huge.get(), film_bounds(4, 4));
    const float values[3] = {1.f, 1.f, 1.f};
    huge.add_sample(Point2f(1.f, 1.f), values);
    // One sample lies billions of pixels outside the film and one has a NaN coordinate. Neither
    // may break the tile, which still produces its 4-wide image.
    huge.add_sample(Point2f(-3e9f, 5e9f), values);
    huge.add_sample(Point2f(std::nanf(""), 1.f), values);
    EXPECT_EQ(huge.image(0)->width(), 4);
}

TEST(FilmTile, BoxSampleAtPixelCentreReachesOnlyThatPixel) {
    const auto filter = box_filter(0.5f);
    FilmTile film(Point2i(0, 0), Vector2i(30, 30), 3, filter.get(), film_bounds(30, 30));
    const float colour[3] = {1.f, 2.f, 3.f};
    film.add_sample(Point2f(10.5f, 20.5f), colour);
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 30; ++x) {
            const float w = film.weights_[static_cast<std::size_t>(y * 30 + x)];
            // A sample at the centre of pixel (10, 20) with radius 0.5 reaches only that pixel.
            // The box adds 4 there, which the sums and the image below also depend on.
            EXPECT_EQ(w, (x == 10 && y == 20) ? 4.f : 0.f) << x << ", " << y;
        }
    }
    // The tensor is indexed (row, column, channel): 3 × 4 = 12.
    EXPECT_EQ(film.image_tensor_(20, 10, 2), 12.f);
    const auto image = film.image(0);
    // The image divides the sums by the weight, so 12 / 4 gives back 3, and a pixel with no weight
    // reads 0.
    EXPECT_EQ(image->get_pixel(10, 20), Color3f(1.f, 2.f, 3.f));
    EXPECT_EQ(image->get_pixel(11, 20), Color3f(0.f, 0.f, 0.f));
}

TEST(FilmTile, ConstantRadianceGivesThatRadianceWhereverWeightArrived) {
    const auto filter = std::make_shared<GaussianFilterType<float>>(PropertySet{});
    FilmTile film(Point2i(0, 0), Vector2i(12, 9), 3, filter.get(), film_bounds(12, 9));
    IndependentSamplerType<float> sampler{PropertySet{}};
    const float colour[3] = {0.25f, 0.5f, 4.f};
    for (int i = 0; i < 400; ++i) {
        const Point2f u = sampler.next_2d();
        film.add_sample(Point2f(u.x() * 12.f, u.y() * 9.f), colour);
    }
    const auto image = film.image(0);
    for (int y = 0; y < 9; ++y) {
        for (int x = 0; x < 12; ++x) {
            // Only pixels that received weight are checked. Where the weight is zero the division
            // has nothing to recover.
            if (film.weights_[static_cast<std::size_t>(y * 12 + x)] > 0.f) {
                EXPECT_NEAR(image->get_pixel(x, y).x(), 0.25f, 1e-5f);
                // The tolerance grows with the value, since 4 carries more rounding than 0.25.
                EXPECT_NEAR(image->get_pixel(x, y).z(), 4.f, 1e-4f);
            }
        }
    }
}

// Splatting every sample into its tile and merging the tiles gives the film
// that splatting straight into it gives.
TEST(FilmTile, MergedTilesEqualDirectSplatting) {
    const auto filter = std::make_shared<GaussianFilterType<float>>(PropertySet{});
    constexpr int width = 100;
    constexpr int height = 50;
    FilmTile direct(Point2i(0, 0), Vector2i(width, height), 3, filter.get(), film_bounds(width, height));
    FilmTile merged(Point2i(0, 0), Vector2i(width, height), 3, filter.get(), film_bounds(width, height));
    const TileLayout layout(width, height);
    PropertySet deterministic;
    deterministic.add_property("deterministic_seed", true);
    IndependentSamplerType<float> sampler(deterministic);
    for (int i = 0; i < layout.tile_count(); ++i) {
        // Every tile clips against the whole film, as the direct tile does. Samples fall inside
        // the tile's own rectangle but reach neighbouring tiles' pixels through the radius, and
        // add_tile adds them back in.
        FilmTile tile(layout.origin(i), layout.size(i), 3, filter.get(), direct.tile_bounds());
        for (int k = 0; k < 300; ++k) {
            const Point2f u = sampler.next_2d();
            const Point2f p(static_cast<float>(layout.origin(i).x()) + u.x() * static_cast<float>(layout.size(i).x()),
                            static_cast<float>(layout.origin(i).y()) + u.y() * static_cast<float>(layout.size(i).y()));
            const float colour[3] = {p.x(), p.y(), 1.f};
            tile.add_sample(p, colour);
            direct.add_sample(p, colour);
        }
        merged.add_tile(tile);
    }
    const FilmTile empty(Point2i(40, 0), Vector2i(40, 40), 3, filter.get(), direct.tile_bounds());
    // Merging a tile that holds no samples must leave every sum unchanged.
    merged.add_tile(empty);
    for (std::size_t i = 0; i < direct.weights_.size(); ++i) {
        // The tolerance is relative, because summing in tiles changes the order of additions.
        ASSERT_NEAR(merged.weights_[i], direct.weights_[i], 1e-4f * (1.f + direct.weights_[i]));
    }
    for (std::size_t i = 0; i < direct.image_tensor_.size(); ++i) {
        ASSERT_NEAR(merged.image_tensor_.data()[i], direct.image_tensor_.data()[i],
                    1e-4f * (1.f + std::abs(direct.image_tensor_.data()[i])));
    }
}

// The straightforward splat: one filter evaluation per pixel of the footprint.
void splat_pixel_by_pixel(FilmTile& tile, const Point2f& p, const float* values) {
    // Worked example: p.x = 10.5 with r = 0.5 gives x0 = int(10.5) = 10 and x1 = int(11.5) = 11,
    // so only column 10. The lower end is clamped at 0 and the upper at the film edge.
    const Vector2f r = tile.filter_->radius_;
    const int x0 = std::max(0, static_cast<int>(p.x() - r.x() + 0.5f));
    const int x1 = std::min(tile.film_bounds_.max_point.x(), static_cast<int>(p.x() + r.x() - 0.5f + 1.0f));
    const int y0 = std::max(0, static_cast<int>(p.y() - r.y() + 0.5f));
    const int y1 = std::min(tile.film_bounds_.max_point.y(), static_cast<int>(p.y() + r.y() - 0.5f + 1.0f));
    const Bounds b = tile.tile_bounds_;
    const int columns = b.max_point.x() - b.min_point.x();
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const float w = tile.filter_->evaluate(
                Point2f(static_cast<float>(x) + 0.5f - p.x(), static_cast<float>(y) + 0.5f - p.y()));
            // Pixels where the filter is zero are skipped, so no sum picks up a -0 or a product
            // with 0.
            if (w > 0.f) {
                const int pixel = (y - b.min_point.y()) * columns + (x - b.min_point.x());
                tile.weights_[static_cast<std::size_t>(pixel)] += w;
                for (unsigned c = 0; c < tile.channel_count_; ++c) {
                    tile.image_tensor_.data()[pixel * tile.channel_count_ + c] += values[c] * w;
                }
            }
        }
    }
}

// add_sample (per-axis filter terms) leaves exactly the sums and weights of
// the straightforward splat, for every filter, at film borders and corners,
// with three channels and with more.
TEST(FilmTile, AddSampleEqualsPixelByPixelSplatBitForBit) {
    PropertySet wide_gaussian;
    wide_gaussian.add_property("radius", Vector2f(3.f, 1.5f));
    wide_gaussian.add_property("standard_deviation", 0.9f);
    PropertySet narrow_tent;
    narrow_tent.add_property("radius", Vector2f(0.7f, 1.2f));
    const std::shared_ptr<ReconstructionFilterType<float>> filters[] = {
        std::make_shared<GaussianFilterType<float>>(PropertySet{}),
        std::make_shared<GaussianFilterType<float>>(wide_gaussian),
        std::make_shared<TentFilterType<float>>(PropertySet{}),
        std::make_shared<TentFilterType<float>>(narrow_tent),
        box_filter(2.f),
        box_filter(0.5f),
    };
    constexpr int width = 37;
    constexpr int height = 23;
    for (const unsigned channels : {3u, 5u}) {
        for (const auto& filter : filters) {
            FilmTile fast(Point2i(0, 0), Vector2i(width, height), channels, filter.get(), film_bounds(width, height));
            FilmTile reference(Point2i(0, 0), Vector2i(width, height), channels, filter.get(),
                               film_bounds(width, height));
            PropertySet deterministic;
            deterministic.add_property("deterministic_seed", true);
            IndependentSamplerType<float> sampler(deterministic);
            // Samples are placed at the film's corner, just inside the opposite corner, at the
            // lower edge and at the centre, before the random ones.
            std::vector<Point2f> positions = {{0.f, 0.f}, {36.99999f, 22.99999f}, {0.25f, 22.5f}, {18.5f, 11.5f}};
            for (int k = 0; k < 400; ++k) {
                const Point2f u = sampler.next_2d();
                positions.emplace_back(u.x() * width, u.y() * height);
            }
            for (const Point2f& p : positions) {
                // Five values are given, and a tile with three channels reads only the first
                // three.
                const float values[5] = {p.x(), p.y(), 1.f, -2.f, 0.125f};
                fast.add_sample(p, values);
                splat_pixel_by_pixel(reference, p, values);
            }
            // Equality is exact: the per-axis evaluation must reproduce the per-pixel sums to the
            // last bit.
            ASSERT_EQ(fast.weights_, reference.weights_) << filter->to_string() << ", " << channels << " channels";
            ASSERT_TRUE(fast.image_tensor_ == reference.image_tensor_)
                << filter->to_string() << ", " << channels << " channels";
        }
    }
}

// A reused tile (holding the previous rectangle's sample) is a fresh tile of its new rectangle.
TEST(FilmTile, ResetTileEqualsNewTile) {
    const auto filter = std::make_shared<GaussianFilterType<float>>(PropertySet{});
    const Bounds film = film_bounds(100, 50);
    const TileLayout layout(100, 50);
    FilmTile reused(layout.origin(0), layout.size(0), 4, filter.get(), film);
    const float values[4] = {1.f, 2.f, 3.f, 4.f};
    // The rectangles are visited out of order, so the reused tile both shrinks and grows between
    // resets.
    for (const int index : {0, 5, 2, 4, 1}) {
        reused.reset(layout.origin(index), layout.size(index));
        FilmTile fresh(layout.origin(index), layout.size(index), 4, filter.get(), film);
        EXPECT_EQ(reused.tile_bounds_.min_point, fresh.tile_bounds_.min_point) << index;
        EXPECT_EQ(reused.tile_bounds_.max_point, fresh.tile_bounds_.max_point) << index;
        const Point2f p(static_cast<float>(layout.origin(index).x()) + 0.3f,
                        static_cast<float>(layout.origin(index).y()) + 0.7f);
        reused.add_sample(p, values);
        fresh.add_sample(p, values);
        EXPECT_EQ(reused.weights_, fresh.weights_) << index;
        ASSERT_TRUE(reused.image_tensor_ == fresh.image_tensor_) << index;
    }
}

TEST(FilmTile, ChannelsAreReallocatedAndImageChannelsChecked) {
    const auto filter = box_filter(0.5f);
    FilmTile film(Point2i(0, 0), Vector2i(4, 4), 3, filter.get(), film_bounds(4, 4));
    const float colour[3] = {1.f, 1.f, 1.f};
    film.add_sample(Point2f(1.5f, 1.5f), colour);
    // Reallocating to 9 channels resizes the sums to 4 × 4 × 9 but keeps the weights. Pixel (1, 1)
    // at index 5 still holds 4.
    film.allocate_image_tensor_memory(9);
    EXPECT_EQ(film.channel_count(), 9u);
    EXPECT_EQ(film.image_tensor_.size(), 4u * 4u * 9u);
    EXPECT_EQ(film.weights_[5], 4.f);  // weights are kept
    const float aovs[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    film.add_sample(Point2f(2.5f, 2.5f), aovs);
    // Image 6 reads channels 6 to 8, which hold 7, 8 and 9.
    EXPECT_EQ(film.image(6)->get_pixel(2, 2), Color3f(7.f, 8.f, 9.f));
    // Image 7 would need channels 7 to 9, past the ninth, and a negative start is refused too.
    EXPECT_THROW(film.image(7), Exception);
    EXPECT_THROW(film.image(-1), Exception);
}

TEST(Film, ReadsItsProperties) {
    const auto filter = box_filter(1.f);
    const Film film(film_properties(100, 50, filter));
    EXPECT_EQ(film.size_, Vector2i(100, 50));
    EXPECT_EQ(film.channel_count(), 3u);
    EXPECT_EQ(film.filename(), "out.exr");
    EXPECT_EQ(film.filter(), filter);
    // filter() returns the shared filter while filter_ keeps its raw pointer, and both must be the
    // object that was passed in.
    EXPECT_EQ(film.filter_, filter.get());
    EXPECT_EQ(film.tile_bounds().max_point, Point2i(100, 50));
    EXPECT_EQ(film.weights_.size(), 5000u);
    EXPECT_EQ(film.to_string(), "Film");
    EXPECT_EQ(static_cast<const Object&>(film).to_string(), "Film");
    const auto image = film.image(0);
    EXPECT_EQ(image->width(), 100);
    EXPECT_EQ(image->height(), 50);
}

TEST(Film, RefusesBadProperties) {
    const auto filter = box_filter(1.f);
    EXPECT_THROW(Film{film_properties(0, 10, filter)}, Exception);
    EXPECT_THROW(Film{film_properties(10, -3, filter)}, Exception);
    // An object that is not a reconstruction filter.
    EXPECT_THROW(Film{film_properties(10, 10, std::make_shared<ConstantSamplerType<float>>(PropertySet{}))},
                 Exception);
    EXPECT_THROW(Film{film_properties(10, 10, nullptr)}, Exception);

    PropertySet missing_filter;
    missing_filter.add_property("width", 10);
    missing_filter.add_property("height", 10);
    missing_filter.add_property("filename", std::string("x.png"));
    EXPECT_THROW(Film{missing_filter}, PropertyDoesNotExistException);
    PropertySet float_width;
    float_width.add_property("width", 10.f);
    // A float width is refused by the type of its value, before the missing height, filter or file
    // name are looked up.
    EXPECT_THROW(Film{float_width}, PropertyWithWrongValueTypeRequested);
}

// Returns the error text of check_film_size, or "accepted" when it throws nothing.
std::string film_size_error(int width, int height, unsigned int channels, std::uint64_t available) {
    try {
        check_film_size(width, height, channels, available);
    } catch (const Exception& e) {
        return e.what();
    }
    return "accepted";
}

// A film too large for the machine is refused by its size before any allocation, and
// one whose image or tile counts would leave the int range is refused even where the
// memory is unknown or plentiful.
TEST(Film, SizeIsBoundedByMemoryAndByTheImageIndexRange) {
    constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
    const std::string prefix = "<film>: properties \"width\" and \"height\": film ";
    struct Case {
        int width;
        int height;
        unsigned int channels;
        std::uint64_t available;
        std::string message;
    };
    const std::string memory = " and the final image, more than the ";
    // With 3 channels a pixel needs 16 bytes of sums and weight plus 12 for the image, so 28 in
    // all. For example, 20000² × 28 = 11.2e9 bytes, which is 10.43 GiB.
    const std::vector<Case> cases = {
        {20000, 20000, 3, 8 * kGiB,
         prefix + "20000 × 20000 needs 10.43 GiB for its sums and weights" + memory +
             "8.00 GiB of memory this process may use"},
        // At the store the film's sums and weights (16 bytes a pixel) and the final image (12)
        // are alive together: an 8000 × 8000 film does not fit 1 GiB although its sums do.
        {8000, 8000, 3, kGiB,
         prefix + "8000 × 8000 needs 1.67 GiB for its sums and weights" + memory +
             "1.00 GiB of memory this process may use"},
        // Exactly the available bytes fit; one more pixel does not.
        {1024, 1024, 3, 28 * 1024 * 1024, "accepted"},
        {1025, 1024, 3, 28 * 1024 * 1024,
         prefix + "1025 × 1024 needs 28.0 MiB for its sums and weights" + memory +
             "28.0 MiB of memory this process may use"},
        // AOV channels count as well.
        {1024, 1024, 7, 28 * 1024 * 1024,
         prefix + "1024 × 1024 needs 44.0 MiB for its sums and weights" + memory +
             "28.0 MiB of memory this process may use"},
        {1024, 1024, 7, 44 * 1024 * 1024, "accepted"},
        // The largest width and height: no overflow in the pixel count; the image bound holds
        // whatever the memory.
        {2147483647, 2147483647, 3, 16 * kGiB,
         prefix + "2147483647 × 2147483647 has 4611686014132420609 pixels, more than an image holds (715827882)"},
        // Three values per pixel must stay inside the int range of an image.
        {2147483647, 1, 3, 0, prefix + "2147483647 × 1 has 2147483647 pixels, more than an image holds (715827882)"},
        {1, 2147483647, 3, 1024 * kGiB,
         prefix + "1 × 2147483647 has 2147483647 pixels, more than an image holds (715827882)"},
        {715827882, 1, 3, 0, "accepted"},
        {715827883, 1, 3, 0, prefix + "715827883 × 1 has 715827883 pixels, more than an image holds (715827882)"},
        {26755, 26755, 3, 0, prefix + "26755 × 26755 has 715830025 pixels, more than an image holds (715827882)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(film_size_error(c.width, c.height, c.channels, c.available), c.message)
            << c.width << " x " << c.height;
    }
    // The memory this process may use must be known and positive here.
    EXPECT_GT(usable_memory_bytes(), 0u);
}

}  // namespace
}  // namespace lumora
