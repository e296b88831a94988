#include "pellux/rendering/film_tile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <new>

#include <fmt/format.h>

#include "core/exception.h"
#include "core/logging/logging.h"
#include "core/memory_account.h"
#include "pellux/rendering/film_size.h"

namespace lumora {
namespace {

// Truncation toward zero of a pixel coordinate, bounded to [low, high] in float
// first: a huge filter radius or a NaN must not reach an undefined conversion.
int truncate_to_int(float value, int low, int high) {
    if (!(value > static_cast<float>(low))) {
        return low;
    }
    if (value >= static_cast<float>(high)) {
        return high;
    }
    return std::clamp(static_cast<int>(value), low, high);
}

const ReconstructionFilterType<float>* filter_from_properties(const PropertySet& properties) {
    const auto& object = properties.get_property<std::shared_ptr<Object>>("filter");
    const auto* filter = dynamic_cast<const ReconstructionFilterType<float>*>(object.get());
    if (filter == nullptr) {
        throw Exception(fmt::format(
            "The film's 'filter' property must hold a reconstruction filter, but holds '{}'",
            object ? object->to_string() : std::string("nothing")));
    }
    return filter;
}

// A std::bad_alloc says neither what nor how much; the run's error line should.
[[noreturn]] void throw_out_of_memory(const char* what, std::size_t columns, std::size_t rows,
                                      std::size_t channels) {
    const double bytes = static_cast<double>(columns) * static_cast<double>(rows) *
                         static_cast<double>(channels) * sizeof(float);
    throw Exception(fmt::format("Out of memory: could not allocate the film's {} ({} × {} pixels × {} "
                                "channels, {:.1f} MiB)",
                                what, columns, rows, channels, bytes / (1024.0 * 1024.0)));
}

Vector2i film_size_from_properties(const PropertySet& properties) {
    const int width = properties.get_property<int>("width");
    const int height = properties.get_property<int>("height");
    if (width < 1 || height < 1) {
        throw Exception(fmt::format(
            "The film must be at least 1 pixel wide and high, but is {} x {} pixels", width,
            height));
    }
    return Vector2i(width, height);
}

}  // namespace

FilmTile::FilmTile(const Point2i& origin, const Vector2i& size, unsigned int channel_count,
                   const ReconstructionFilterType<float>* filter,
                   const AxisAlignedBoundingBoxType<int, 2>& film_bounds)
    : channel_count_(channel_count),
      origin_(origin),
      size_(size),
      filter_(filter),
      film_bounds_(film_bounds) {
    initialize_storage();
}

FilmTile::FilmTile(const PropertySet& properties, unsigned int channel_count)
    : channel_count_(channel_count) {
    size_ = film_size_from_properties(properties);
    filter_ = filter_from_properties(properties);
    origin_ = Point2i(0, 0);
    film_bounds_ = AxisAlignedBoundingBoxType<int, 2>(Point2i(0, 0), Point2i(size_.x(), size_.y()));
    initialize_storage();
}

void FilmTile::initialize_storage() {
    if (filter_ == nullptr) {
        throw Exception("A film tile needs a reconstruction filter");
    }
    // Also sets tile_bounds_, which the weights share.
    allocate_image_tensor_memory(static_cast<int>(channel_count_));
    clear_weights();
}

void FilmTile::clear_weights() {
    const std::size_t columns = static_cast<std::size_t>(bounds_columns());
    const std::size_t rows = static_cast<std::size_t>(bounds_rows());
    try {
        weights_.assign(columns * rows, 0.f);
        // A sample's footprint is clipped to the tile bounds, so it never needs more terms.
        axis_terms_.assign(columns + rows, 0.f);
    } catch (const std::bad_alloc&) {
        throw_out_of_memory("weights", columns, rows, 1);
    }
}

void FilmTile::reset(const Point2i& origin, const Vector2i& size) {
    origin_ = origin;
    size_ = size;
    tile_bounds_ = tile_bounds();
    const std::size_t columns = static_cast<std::size_t>(bounds_columns());
    const std::size_t rows = static_cast<std::size_t>(bounds_rows());
    const std::array<std::size_t, 3> shape = {rows, columns, static_cast<std::size_t>(channel_count_)};
    if (image_tensor_.size() == rows * columns * channel_count_) {
        image_tensor_.reshape(shape);
    } else {
        image_tensor_.resize(shape);
    }
    image_tensor_.fill(0.f);
    clear_weights();
}

AxisAlignedBoundingBoxType<int, 2> FilmTile::tile_bounds() const {
    const Vector2f& r = filter_->radius_;
    const int width = film_bounds_.max_point.x();
    const int height = film_bounds_.max_point.y();
    const Point2i min_point(truncate_to_int(static_cast<float>(origin_.x()) - r.x() + 0.5f, 0, width),
                            truncate_to_int(static_cast<float>(origin_.y()) - r.y() + 0.5f, 0, height));
    Point2i max_point(
        truncate_to_int(static_cast<float>(origin_.x() + size_.x()) + r.x() - 0.5f + 1.0f, 0, width),
        truncate_to_int(static_cast<float>(origin_.y() + size_.y()) + r.y() - 0.5f + 1.0f, 0, height));
    // An empty rectangle stays empty instead of turning into a negative extent.
    max_point = Point2i(std::max(max_point.x(), min_point.x()), std::max(max_point.y(), min_point.y()));
    return AxisAlignedBoundingBoxType<int, 2>(min_point, max_point);
}

void FilmTile::allocate_image_tensor_memory(int channel_count) {
    if (channel_count < 1) {
        throw Exception(fmt::format("A film needs at least one channel, not {}", channel_count));
    }
    channel_count_ = static_cast<std::uint32_t>(channel_count);
    tile_bounds_ = tile_bounds();
    const std::size_t columns = static_cast<std::size_t>(bounds_columns());
    const std::size_t rows = static_cast<std::size_t>(bounds_rows());
    // Refused before any allocation: std::bad_alloc would not say which film or why. Checked
    // here, where every allocation passes, so the AOV channels a render adds count as well.
    check_film_size(static_cast<int>(columns), static_cast<int>(rows), channel_count_, available_memory_bytes());
    // The old sums go first, so that adding channels never holds both.
    image_tensor_ = xt::xarray<float>();
    try {
        image_tensor_ = xt::xarray<float>::from_shape({rows, columns, static_cast<std::size_t>(channel_count_)});
    } catch (const std::bad_alloc&) {
        throw_out_of_memory("sums", columns, rows, channel_count_);
    }
    image_tensor_.fill(0.f);
}

void FilmTile::add_sample(const Point2f& p, const float* values) {
    const Vector2f& r = filter_->radius_;
    // The footprint is clipped to the film and, which changes nothing for a
    // sample inside this tile's rectangle, to this tile's own arrays.
    const int x0 = truncate_to_int(p.x() - r.x() + 0.5f, tile_bounds_.min_point.x(), tile_bounds_.max_point.x());
    const int x1 = truncate_to_int(p.x() + r.x() - 0.5f + 1.0f, tile_bounds_.min_point.x(), tile_bounds_.max_point.x());
    const int y0 = truncate_to_int(p.y() - r.y() + 0.5f, tile_bounds_.min_point.y(), tile_bounds_.max_point.y());
    const int y1 = truncate_to_int(p.y() + r.y() - 0.5f + 1.0f, tile_bounds_.min_point.y(), tile_bounds_.max_point.y());

    if (x0 >= x1 || y0 >= y1) {
        return;
    }

    // The filter's weight at each pixel is the product of an x term and a y
    // term: one filter call per axis instead of one per pixel.
    const int footprint_columns = x1 - x0;
    const int footprint_rows = y1 - y0;
    float* column_terms = axis_terms_.data();
    float* row_terms = column_terms + footprint_columns;
    filter_->axis_terms(0, x0, footprint_columns, p.x(), column_terms);
    filter_->axis_terms(1, y0, footprint_rows, p.y(), row_terms);
    const float divisor = filter_->weight_divisor();

    const std::ptrdiff_t columns = bounds_columns();
    const std::ptrdiff_t channels = channel_count_;
    float* weights = weights_.data();
    float* sums = image_tensor_.data();
    for (int i = 0; i < footprint_rows; ++i) {
        const std::ptrdiff_t first_pixel =
            (y0 + i - tile_bounds_.min_point.y()) * columns + (x0 - tile_bounds_.min_point.x());
        const float row_term = row_terms[i];
        for (int j = 0; j < footprint_columns; ++j) {
            // x / 1 is x, so the division is left out for filters that do not divide.
            const float product = row_term * column_terms[j];
            const float w = divisor == 1.f ? product : product / divisor;
            if (w > 0.f) {
                const std::ptrdiff_t pixel = first_pixel + j;
                weights[pixel] += w;
                float* sum = sums + pixel * channels;
                if (channels == 3) {
                    sum[0] += values[0] * w;
                    sum[1] += values[1] * w;
                    sum[2] += values[2] * w;
                } else {
                    for (std::ptrdiff_t c = 0; c < channels; ++c) {
                        sum[c] += values[c] * w;
                    }
                }
            }
        }
    }
}

void FilmTile::add_tile(const FilmTile& other) {
    const AxisAlignedBoundingBoxType<int, 2>& b = other.tile_bounds_;
    const bool film_like = origin_ == Point2i(0, 0) && tile_bounds_.min_point == Point2i(0, 0);
    const bool covers = b.min_point.x() >= 0 && b.min_point.y() >= 0 &&
                        b.max_point.x() <= tile_bounds_.max_point.x() &&
                        b.max_point.y() <= tile_bounds_.max_point.y();
    if (!film_like || !covers || channel_count_ > other.channel_count_) {
        throw Exception("A film tile can only be added to a film that covers it, with no more channels");
    }

    const std::ptrdiff_t other_columns = b.max_point.x() - b.min_point.x();
    const std::ptrdiff_t other_rows = b.max_point.y() - b.min_point.y();
    const std::ptrdiff_t columns = bounds_columns();
    const std::ptrdiff_t channels = channel_count_;
    const std::ptrdiff_t other_channels = other.channel_count_;
    const float* other_sums = other.image_tensor_.data();
    float* sums = image_tensor_.data();
    // A pixel the other tile never reached has weight 0 and sums +0, and adding +0 leaves
    // every sum as it is (sums start at +0 and are never -0), so whole rows are added
    // without asking which pixels were reached.
    for (std::ptrdiff_t k = 0; k < other_rows; ++k) {
        const std::ptrdiff_t first_pixel = (b.min_point.y() + k) * columns + b.min_point.x();
        const float* source_weights = other.weights_.data() + k * other_columns;
        float* target_weights = weights_.data() + first_pixel;
        for (std::ptrdiff_t j = 0; j < other_columns; ++j) {
            target_weights[j] += source_weights[j];
        }
        const float* source = other_sums + k * other_columns * other_channels;
        float* target = sums + first_pixel * channels;
        if (channels == other_channels) {
            for (std::ptrdiff_t j = 0; j < other_columns * channels; ++j) {
                target[j] += source[j];
            }
        } else {
            for (std::ptrdiff_t j = 0; j < other_columns; ++j) {
                for (std::ptrdiff_t c = 0; c < channels; ++c) {
                    target[j * channels + c] += source[j * other_channels + c];
                }
            }
        }
    }
}

std::shared_ptr<Image3f> FilmTile::image(int first_channel) const {
    if (first_channel < 0 || first_channel + 3 > static_cast<int>(channel_count_)) {
        throw Exception(fmt::format("Channels {} to {} do not exist in a film of {} channels",
                                    first_channel, first_channel + 2, channel_count_));
    }
    std::shared_ptr<Image3f> result;
    try {
        result = std::make_shared<Image3f>(size_.x(), size_.y());
    } catch (const std::bad_alloc&) {
        throw_out_of_memory("final image", static_cast<std::size_t>(size_.x()), static_cast<std::size_t>(size_.y()), 3);
    }
    const AxisAlignedBoundingBoxType<int, 2>& bounds = tile_bounds_;
    const std::ptrdiff_t columns = bounds_columns();
    const std::ptrdiff_t channels = channel_count_;
    const float* sums = image_tensor_.data();
    std::size_t not_finite = 0;
    for (int y = 0; y < size_.y(); ++y) {
        for (int x = 0; x < size_.x(); ++x) {
            const std::ptrdiff_t ty = y + origin_.y() - bounds.min_point.y();
            const std::ptrdiff_t tx = x + origin_.x() - bounds.min_point.x();
            const std::ptrdiff_t pixel = columns * ty + tx;
            const float w = weights_[static_cast<std::size_t>(pixel)];
            if (w != 0.f) {
                const float q = 1.f / w;
                const float* sum = sums + pixel * channels + first_channel;
                (*result)(x, y, 0) = sum[0] * q;
                (*result)(x, y, 1) = sum[1] * q;
                (*result)(x, y, 2) = sum[2] * q;
                if (!std::isfinite((*result)(x, y, 0)) || !std::isfinite((*result)(x, y, 1)) ||
                    !std::isfinite((*result)(x, y, 2))) {
                    ++not_finite;
                }
            }
        }
    }
    // The scene's inputs are bounded, but their products along a path (or a light at a
    // surface) can still leave the float range; the image is stored, and says so.
    if (not_finite > 0) {
        log_warning(fmt::format("The image holds {} pixels of {} that are not finite (NaN or infinite): values "
                                "computed while rendering left the float range",
                                not_finite, static_cast<std::size_t>(size_.x()) * static_cast<std::size_t>(size_.y())));
    }
    return result;
}

}  // namespace lumora
