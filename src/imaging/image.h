/*
 * Provides an image that owns one contiguous array of width*height*ChannelCount components,
 * addressed row-major through index(). Copies allocate a fresh array and copy the components,
 * while moves hand the array over. Construction rejects negative sizes and counts above INT32_MAX,
 * so element_count_ fits in an int.
 */
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>

#include "math/vector_types.h"

namespace lumora {

// width x height pixels of ChannelCount interleaved components, rows top to bottom.
template <typename PixelType, typename T, int ChannelCount>
class Image {
public:
    using Scalar = T;
    static constexpr int channel_count = ChannelCount;

    Image() = default;
    // Members initialise in declaration order, so checked_element_count validates the size before
    // element_count_ repeats the product in int. make_unique<T[]> zero-fills the components.
    Image(int width, int height)
        : width_(width),
          height_(height),
          data_(std::make_unique<T[]>(checked_element_count(width, height))),
          element_count_(width * height * ChannelCount) {}

    Image(const Image& other) : Image(other.width_, other.height_) {
        std::copy(other.data_.get(), other.data_.get() + element_count_, data_.get());
    }
    // Builds the copy first, so a throwing allocation leaves *this unchanged.
    Image& operator=(const Image& other) {
        if (this != &other) {
            Image copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    Image(Image&& other) noexcept = default;
    Image& operator=(Image&& other) noexcept = default;
    virtual ~Image() = default;

    int width() const { return width_; }
    int height() const { return height_; }
    int element_count() const { return element_count_; }
    T* data() { return data_.get(); }
    const T* data() const { return data_.get(); }

    // Component c of pixel (x, y).
    T& operator()(int x, int y, int c) { return data_[index(x, y, c)]; }
    const T& operator()(int x, int y, int c) const { return data_[index(x, y, c)]; }

    PixelType get_pixel(int x, int y) const {
        PixelType pixel;
        for (int c = 0; c < ChannelCount; ++c) {
            pixel[c] = (*this)(x, y, c);
        }
        return pixel;
    }
    void set_pixel(int x, int y, const PixelType& pixel) {
        for (int c = 0; c < ChannelCount; ++c) {
            (*this)(x, y, c) = pixel[c];
        }
    }

private:
    // Multiplies in size_t before comparing: 50000 x 50000 x 3 = 7.5e9 exceeds INT32_MAX and
    // throws instead of wrapping an int.
    static std::size_t checked_element_count(int width, int height) {
        if (width < 0 || height < 0) {
            throw std::invalid_argument("Image size must not be negative");
        }
        const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                                  static_cast<std::size_t>(ChannelCount);
        if (count > static_cast<std::size_t>(INT32_MAX)) {
            throw std::length_error("Image is too large");
        }
        return count;
    }
    // Pixel (x, y) starts at (y*width + x)*ChannelCount. With width 4 and three channels, (1, 2,
    // 0) gives (2*4+1)*3 = 27. Callers keep x, y and c in range.
    std::size_t index(int x, int y, int c) const {
        return (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)) *
                   ChannelCount +
               static_cast<std::size_t>(c);
    }

    int width_ = 0;
    int height_ = 0;
    std::unique_ptr<T[]> data_;
    int element_count_ = 0;
};

using Image3f = Image<ColorTypeRGB<float, 3>, float, 3>;
using Image4f = Image<ColorTypeRGB<float, 4>, float, 4>;
using Image4b = Image<ColorTypeRGB<unsigned char, 4>, unsigned char, 4>;

}  // namespace lumora
