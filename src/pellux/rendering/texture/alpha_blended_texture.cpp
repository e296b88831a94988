/*
 * Builds a texture from two RGBA images named by a scene's properties and blends them source over
 * destination. The Impl constructor checks that all three properties are present and that both
 * resolved paths exist before loading, so a bad scene fails with a message naming the missing
 * item; the images come from load_texture_image_rgba. evaluate samples each image at its nearest
 * texel for the same uv, using each image's own size, and weights the source's colour by its
 * alpha.
 */
#include "pellux/rendering/texture/alpha_blended_texture.h"

#include <filesystem>
#include <stdexcept>

#include <fmt/format.h>

#include "core/object_factory.h"
#include "core/scene_paths.h"
#include "imaging/image.h"
#include "pellux/rendering/texture/nearest_texel.h"
#include "pellux/rendering/texture/texture_image.h"

namespace lumora {
namespace {

// Any file type other than not_found passes, so a directory or special file is accepted here and
// left to the loader.
bool exists_at(const std::string& path) {
    return std::filesystem::status(path).type() != std::filesystem::file_type::not_found;
}

ColorTypeRGB<float, 4> nearest_rgba(const Image4f& image, const Point2f& uv) {
    const Point2i texel = nearest_texel(uv, image.width(), image.height());
    return image.get_pixel(texel.x(), texel.y());
}

}  // namespace

class AlphaBlendedTexture::Impl {
public:
    explicit Impl(const PropertySet& properties) {
        if (!properties.has_property("parent_path")) {
            throw std::runtime_error("No parent_path provided.");
        }
        if (!properties.has_property("source_texture_filename")) {
            throw std::runtime_error("No source_texture_filename provided.");
        }
        if (!properties.has_property("destination_texture_filename")) {
            throw std::runtime_error("No destination_texture_filename provided.");
        }
        const std::string parent_path = properties.get_property<std::string>("parent_path");
        const std::string source_path = resolve_scene_path(
            parent_path, properties.get_property<std::string>("source_texture_filename"));
        const std::string destination_path = resolve_scene_path(
            parent_path, properties.get_property<std::string>("destination_texture_filename"));
        if (!exists_at(source_path)) {
            throw std::runtime_error(fmt::format("Source texture file {} does not exist.", source_path));
        }
        if (!exists_at(destination_path)) {
            throw std::runtime_error(
                fmt::format("Destination texture file {} does not exist.", destination_path));
        }
        // The PNG reader delivers at least one pixel.
        source_ = load_texture_image_rgba(source_path);
        destination_ = load_texture_image_rgba(destination_path);
    }

    Color3f evaluate(const TextureSample& sample) const {
        const ColorTypeRGB<float, 4> s = nearest_rgba(*source_, sample.uv);
        const ColorTypeRGB<float, 4> d = nearest_rgba(*destination_, sample.uv);
        const float a = s[3];
        // Source alpha 0.25 over colours 1 and 0 gives 0.25 * 1 + 0.75 * 0 = 0.25; the
        // destination's alpha is not used.
        return Color3f(a * s[0] + (1.0f - a) * d[0], a * s[1] + (1.0f - a) * d[1],
                       a * s[2] + (1.0f - a) * d[2]);
    }

private:
    std::shared_ptr<const Image4f> source_;
    std::shared_ptr<const Image4f> destination_;
};

// Impl is complete here, so the unique_ptr can be built here and destroyed in the defaulted
// destructor below.
AlphaBlendedTexture::AlphaBlendedTexture(const PropertySet& properties)
    : impl_(std::make_unique<Impl>(properties)) {}

AlphaBlendedTexture::~AlphaBlendedTexture() = default;

Color3f AlphaBlendedTexture::evaluate(const TextureSample& sample) const {
    return impl_->evaluate(sample);
}

void register_AlphaBlendedTexture() {
    // Scenes name this texture "mix_texture".
    ObjectFactoryType::instance().register_class<AlphaBlendedTexture>("mix_texture");
}

}  // namespace lumora
