/*
 * Tests BitmapTexture and the file checks it shares with AlphaBlendedTexture. The tests cover
 * nearest-texel lookups with clamped and non-finite coordinates, PNG reading and path joining,
 * construction errors, and the refusal of FIFO paths. They also check that one image file named by
 * several textures is charged once to the current MemoryAccount. write_exr fills each image
 * through texel_colour, so any colour a lookup returns identifies the texel it came from.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <stdexcept>
#include <vector>

#include "core/exception.h"
#include "core/memory_account.h"
#include "core/property_set.h"
#include "imaging/image.h"
#include "imaging/io/io.h"
#include "pellux/rendering/texture/alpha_blended_texture.h"
#include "pellux/rendering/texture/bitmap_texture.h"
#include "support/png_files.h"
#include "support/scratch_directory.h"

namespace lumora {
namespace {

using test::ScratchDirectory;

// Pixel (x, y) of the test images holds (x, y, 0.5) scaled, so a lookup names its texel.
Color3f texel_colour(int x, int y) { return Color3f(0.25f * x, 0.5f * y, 0.5f); }

void write_exr(const std::string& path, int width, int height) {
    Image3f image(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.set_pixel(x, y, texel_colour(x, y));
        }
    }
    store_image(path, image);
}

PropertySet bitmap_properties(const std::string& parent_path, const std::string& filename) {
    PropertySet properties;
    properties.add_property("filename", filename);
    properties.add_property("parent_path", parent_path);
    return properties;
}

// While a scene loads, textures that name one file (however the path is written) share one
// image, read and counted once; another file is counted on its own.
TEST(BitmapTexture, OneFileNamedBySeveralTexturesIsReadAndCountedOnce) {
    const ScratchDirectory directory;
    write_exr(directory.file("grid.exr"), 3, 2);
    write_exr(directory.file("other.exr"), 3, 2);
    const std::string parent = directory.path().string();
    // A 1 GiB limit is far above what these images need; the scope makes this account the one the
    // textures below charge.
    MemoryAccount account(1u << 30);
    {
        MemoryAccountScope scope(account);
        const BitmapTexture first(bitmap_properties(parent, "grid.exr"));
        const BitmapTexture second(bitmap_properties(parent, "./grid.exr"));
        const BitmapTexture third(bitmap_properties(directory.path().parent_path().string(),
                                                    directory.path().filename().string() + "/grid.exr"));
        // The three spellings name one file, held once: 3 x 2 pixels x 3 floats is 18 floats, or
        // 72 bytes with 4-byte floats.
        EXPECT_EQ(account.held_bytes(), 3u * 2u * 3u * sizeof(float));
        const BitmapTexture other(bitmap_properties(parent, "other.exr"));
        // A second file is charged separately, doubling the held bytes.
        EXPECT_EQ(account.held_bytes(), 2u * 3u * 2u * 3u * sizeof(float));
        // (0.99, 0.99) scales to (2.97, 1.98), the last texel (2, 1).
        EXPECT_EQ(second.evaluate({Point2f(0.99f, 0.99f)}), texel_colour(2, 1));
    }
    // What does not fit in what is left is refused by its file.
    write_exr(directory.file("large.exr"), 300, 200);
    // 1 MiB minus the 400 KiB already charged leaves 638,976 bytes, while 300 x 200 pixels of 3
    // floats need 720,000, so the load must be refused.
    MemoryAccount small(1u << 20);
    MemoryAccountScope scope(small);
    small.charge("what the scene holds", 400u << 10);
    try {
        const BitmapTexture refused(bitmap_properties(parent, "large.exr"));
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        // The message must begin with the file and its pixel size, and further down it must state
        // the limit and what is held already.
        EXPECT_EQ(std::string(e.what()).rfind("Image file \"" + parent + "/large.exr\": 300 × 200 pixels need", 0), 0u)
            << e.what();
        EXPECT_NE(std::string(e.what()).find("left of the 1.0 MiB of memory this process may use (400.0 KiB held already)"),
                  std::string::npos)
            << e.what();
    }
}

struct LookupCase {
    float u;
    float v;
    int x;
    int y;
};

TEST(BitmapTexture, NearestTexelWithClampedCoordinates) {
    const ScratchDirectory directory;
    write_exr(directory.file("grid.exr"), 3, 2);
    const BitmapTexture texture(bitmap_properties(directory.path().string(), "grid.exr"));

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // On the 3 x 2 grid, u 0.34 scales to 1.02 (column 1) and v 0.49 scales to 0.98 (row 0). A
    // coordinate of 1.0 scales to 3 or 2 and is clamped to the last texel, and negative values
    // clamp to 0.
    const LookupCase cases[] = {
        {0.0f, 0.0f, 0, 0},   {0.34f, 0.5f, 1, 1},  {0.99f, 0.49f, 2, 0}, {1.0f, 1.0f, 2, 1},
        {-3.0f, 0.5f, 0, 1},  {7.0f, 7.0f, 2, 1},   {0.5f, -1e30f, 1, 0},
        // Non-finite coordinates: NaN reads column/row 0, infinities clamp.
        {nan, nan, 0, 0},     {inf, 0.0f, 2, 0},    {-inf, inf, 0, 1},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "uv = (" << c.u << ", " << c.v << ")");
        EXPECT_EQ(texture.evaluate(TextureSample{Point2f(c.u, c.v)}), texel_colour(c.x, c.y));
    }
    // The description is the plain "Texture", not the class name.
    EXPECT_EQ(texture.to_string(), "Texture");
}

TEST(BitmapTexture, OnePixelImageIsConstant) {
    const ScratchDirectory directory;
    write_exr(directory.file("one.exr"), 1, 1);
    const BitmapTexture texture(bitmap_properties(directory.path().string(), "one.exr"));
    for (const Point2f& uv : {Point2f(0.0f, 0.0f), Point2f(0.9f, 0.1f), Point2f(-5.0f, 5.0f)}) {
        EXPECT_EQ(texture.evaluate(TextureSample{uv}), texel_colour(0, 0));
    }
}

TEST(BitmapTexture, ReadsPngAndJoinsPaths) {
    const ScratchDirectory directory;
    // 2 x 1 PNG: red then green; an empty parent path takes the file name as it is.
    test::write_rgba_png(directory.file("a.png"), 2, 1, {255, 0, 0, 255, 0, 255, 0, 255});
    const BitmapTexture texture(bitmap_properties("", directory.file("a.png")));
    // u 0.1 scales to 0.2 on the 2-wide image, giving column 0 (red); u 0.9 gives column 1
    // (green).
    EXPECT_EQ(texture.evaluate(TextureSample{Point2f(0.1f, 0.5f)}), Color3f(1.0f, 0.0f, 0.0f));
    EXPECT_EQ(texture.evaluate(TextureSample{Point2f(0.9f, 0.5f)}), Color3f(0.0f, 1.0f, 0.0f));
}

// A missing parent_path gives an exact message, while a missing file only needs "does not exist"
// somewhere in the text.
TEST(BitmapTexture, ConstructionErrors) {
    PropertySet no_parent;
    no_parent.add_property("filename", std::string("a.exr"));
    try {
        BitmapTexture{no_parent};
        FAIL() << "expected a missing property";
    } catch (const PropertyDoesNotExistException& e) {
        EXPECT_STREQ(e.what(), "Property with name 'parent_path' does not exist");
    }

    const ScratchDirectory directory;
    try {
        BitmapTexture{bitmap_properties(directory.path().string(), "missing.exr")};
        FAIL() << "expected a missing file";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("does not exist"), std::string::npos) << e.what();
    }

    // An image its file cannot justify is refused before it is allocated, naming the file.
    const std::string padded = directory.write_file("padded.png", test::padded_grey1_png(10000, 10000, 12 * 1024));
    try {
        BitmapTexture{bitmap_properties(directory.path().string(), "padded.png")};
        FAIL() << "expected a refusal";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Could not read PNG file \"" + padded + "\": Invalid file format: ", 0), 0u)
            << e.what();
    }

    // A filename given as an int is refused by type.
    PropertySet wrong_kind;
    wrong_kind.add_property("filename", 3);
    wrong_kind.add_property("parent_path", directory.path().string());
    EXPECT_THROW(BitmapTexture{wrong_kind}, PropertyWithWrongValueTypeRequested);
}

// A texture path that names a FIFO is refused without being opened: opening it would wait
// for a writer for ever. Should a load block all the same, a writer is let in after ten
// seconds so that the test fails instead of hanging.
TEST(ImageTextures, FifoPathsAreRefusedWithoutBlocking) {
    // PNG, EXR and JPG names go through BitmapTexture, and one FIFO is named as the destination of
    // an AlphaBlendedTexture, so both loaders are covered.
    const ScratchDirectory directory;
    test::write_rgba_png(directory.file("plain.png"), 1, 1, {1, 2, 3, 255});
    const auto bitmap = [&](const std::string& name) {
        BitmapTexture{bitmap_properties(directory.path().string(), name)};
    };
    const auto blended = [&](const std::string& name) {
        PropertySet properties;
        properties.add_property("parent_path", directory.path().string());
        properties.add_property("source_texture_filename", std::string("plain.png"));
        properties.add_property("destination_texture_filename", name);
        AlphaBlendedTexture{properties};
    };
    const struct {
        const char* name;
        std::function<void(const std::string&)> load;
    } cases[] = {
        {"pipe.png", bitmap},
        {"pipe.exr", bitmap},
        {"pipe.jpg", bitmap},
        {"blend_pipe.png", blended},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string fifo = directory.file(c.name);
        // ASSERT ends the test if the FIFO cannot be made, since the rest would then test a
        // missing file instead.
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // The load runs on its own thread so that this thread can time out; the lambda turns any
        // exception into its message.
        auto message = std::async(std::launch::async, [&] {
            try {
                c.load(c.name);
            } catch (const std::exception& e) {
                return std::string(e.what());
            }
            return std::string("loaded");
        });
        // Opening the write end without blocking and closing it lets a reader stuck opening the
        // FIFO go on, so message.get() returns instead of hanging.
        if (message.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
            ADD_FAILURE() << "the load blocked on the FIFO";
            ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
        }
        // The expected text names the full FIFO path and the reason, with no other message
        // allowed.
        EXPECT_EQ(message.get(), "Image file \"" + fifo + "\" cannot be read: it is a FIFO, not a regular file.");
    }
}

}  // namespace
}  // namespace lumora
