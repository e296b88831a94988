#include "pellux/rendering/texture/texture_image.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "core/memory_account.h"
#include "imaging/io/io.h"

namespace lumora {
namespace {

// One file however the scene spells its path ("a.png", "./a.png", through a link).
std::string file_key(const char* kind, const std::string& path) {
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::canonical(path, error);
    return fmt::format("{} image {}", kind, error ? path : canonical.string());
}

template <typename ImageType, typename Read>
std::shared_ptr<const ImageType> load_shared_image(const char* kind, const std::string& path, Read read) {
    return load_shared<ImageType>(file_key(kind, path), [&] {
        // The reader checked its peak against what is left before it allocated; the image
        // it leaves stays with the scene.
        auto image = std::make_shared<const ImageType>(read(path));
        charge_memory(fmt::format("Image file \"{}\"", path),
                      static_cast<double>(image->element_count()) * sizeof(typename ImageType::Scalar));
        return image;
    });
}

}  // namespace

std::shared_ptr<const Image3f> load_texture_image(const std::string& path) {
    return load_shared_image<Image3f>("RGB", path, [](const std::string& p) { return load_image(p); });
}

std::shared_ptr<const Image4f> load_texture_image_rgba(const std::string& path) {
    return load_shared_image<Image4f>("RGBA", path, [](const std::string& p) { return load_image_asImage4f(p); });
}

}  // namespace lumora
