/*
 * Tests check_image_memory, which throws lumora's Exception when width x height x bytes per pixel
 * plus the other bytes exceeds the available bytes, and checks nothing when the available memory
 * is 0, meaning unknown.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/exception.h"
#include "imaging/image_memory.h"

namespace lumora {
namespace {

TEST(ImageMemory, RefusesWhatExceedsTheAvailableBytesAndNothingWhenUnknown) {
    constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
    const struct {
        std::uint64_t width, height;
        double bytes_per_pixel;
        std::uint64_t other_bytes, available;
        bool refused;
    } cases[] = {
        {1000, 1000, 12.0, 0, 12000000, false},
        {1000, 1000, 12.0, 1, 12000000, true},  // the other bytes count too
        {1000, 1000, 12.0, 0, 11999999, true},
        {14000, 14000, 12.0, 0, 2 * kGiB, true},
        {4294967295u, 4294967295u, 20.0, 0, 0, false},  // unknown memory: no bound, no overflow
        {4294967295u, 4294967295u, 20.0, 0, 64 * kGiB, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        if (!c.refused) {
            EXPECT_NO_THROW(check_image_memory("a.png", c.width, c.height, c.bytes_per_pixel, c.other_bytes, c.available));
            continue;
        }
        try {
            check_image_memory("a.png", c.width, c.height, c.bytes_per_pixel, c.other_bytes, c.available);
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            // The message uses the multiplication sign, not the letter x.
            const std::string prefix = "Image file \"a.png\": " + std::to_string(c.width) + " × " +
                                       std::to_string(c.height) + " pixels need ";
            EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << e.what();
        }
    }
}

}  // namespace
}  // namespace lumora
