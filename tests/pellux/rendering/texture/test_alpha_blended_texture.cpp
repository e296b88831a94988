/*
 * Tests AlphaBlendedTexture: which construction errors come first, and how the texture blends a
 * source image over a destination image by the source's alpha. PNG files are written into a
 * ScratchDirectory for each test. mix_properties builds the three properties the texture needs,
 * and construction_error returns the message of the first std::runtime_error thrown, or "no
 * error".
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/exception.h"
#include "core/property_set.h"
#include "pellux/rendering/texture/alpha_blended_texture.h"
#include "support/png_files.h"
#include "support/scratch_directory.h"

namespace lumora {
namespace {

using test::ScratchDirectory;

PropertySet mix_properties(const std::string& parent_path, const std::string& source,
                           const std::string& destination) {
    PropertySet properties;
    properties.add_property("parent_path", parent_path);
    properties.add_property("source_texture_filename", source);
    properties.add_property("destination_texture_filename", destination);
    return properties;
}

// The texture is built and thrown away; only the exception it raises matters.
std::string construction_error(const PropertySet& properties) {
    try {
        AlphaBlendedTexture texture(properties);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

// Each step adds the one item that was missing, so the next error surfaces. The errors come in
// order: parent_path, source name, destination name, then whether the source file and the
// destination file exist.
TEST(AlphaBlendedTexture, MissingPropertiesAndFilesAreReportedInOrder) {
    const ScratchDirectory directory;
    PropertySet properties;
    EXPECT_EQ(construction_error(properties), "No parent_path provided.");
    properties.add_property("parent_path", directory.path().string());
    EXPECT_EQ(construction_error(properties), "No source_texture_filename provided.");
    properties.add_property("source_texture_filename", std::string("src.png"));
    EXPECT_EQ(construction_error(properties), "No destination_texture_filename provided.");
    properties.add_property("destination_texture_filename", std::string("dst.png"));
    EXPECT_EQ(construction_error(properties),
              "Source texture file " + directory.file("src.png") + " does not exist.");
    test::write_rgba_png(directory.file("src.png"), 1, 1, {0, 0, 0, 255});
    EXPECT_EQ(construction_error(properties),
              "Destination texture file " + directory.file("dst.png") + " does not exist.");

    PropertySet wrong_kind;
    wrong_kind.add_property("parent_path", directory.path().string());
    wrong_kind.add_property("source_texture_filename", 1);
    wrong_kind.add_property("destination_texture_filename", std::string("dst.png"));
    // A file name given as an int is refused by type, not by a missing file.
    EXPECT_THROW(AlphaBlendedTexture{wrong_kind}, PropertyWithWrongValueTypeRequested);
}

TEST(AlphaBlendedTexture, BlendsBySourceAlphaEachImageWithItsOwnSize) {
    const ScratchDirectory directory;
    // Source 3 x 1: opaque red, transparent green, half-covering white (alpha 102/255 = 0.4).
    test::write_rgba_png(directory.file("src.png"), 3, 1,
                            {255, 0, 0, 255, 0, 255, 0, 0, 255, 255, 255, 102});
    // Destination 1 x 2 (its alpha is not used): blue on top, black below.
    test::write_rgba_png(directory.file("dst.png"), 1, 2, {0, 0, 255, 0, 0, 0, 0, 17});
    // uv is scaled by each image's own size, so the 3-wide source and the 1 x 2 destination are
    // sampled at different texels for the same uv.
    const AlphaBlendedTexture texture(mix_properties(directory.path().string(), "src.png", "dst.png"));

    struct Case {
        Point2f uv;
        Color3f expected;
    };
    // At u 0.5 the source texel is green with alpha 0, so only the destination shows: blue at v
    // 0.2. At u 0.9 the source is white with alpha 0.4, giving 0.4 * white + 0.6 * blue = (0.4,
    // 0.4, 1.0), or (0.4, 0.4, 0.4) over black.
    const Case cases[] = {
        {Point2f(0.1f, 0.2f), Color3f(1.0f, 0.0f, 0.0f)},
        {Point2f(0.5f, 0.2f), Color3f(0.0f, 0.0f, 1.0f)},
        {Point2f(0.5f, 0.8f), Color3f(0.0f, 0.0f, 0.0f)},
        {Point2f(0.9f, 0.2f), Color3f(0.4f, 0.4f, 0.4f + 0.6f)},
        {Point2f(0.9f, 0.8f), Color3f(0.4f, 0.4f, 0.4f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "uv = (" << c.uv.x() << ", " << c.uv.y() << ")");
        const Color3f value = texture.evaluate(TextureSample{c.uv});
        for (int channel = 0; channel < 3; ++channel) {
            EXPECT_NEAR(value[channel], c.expected[channel], 1e-6f);
        }
    }
    EXPECT_EQ(texture.to_string(), "AlphaBlendedTexture");
}

}  // namespace
}  // namespace lumora
