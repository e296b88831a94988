#include <gtest/gtest.h>

#include <string>

#include "core/scene_paths.h"

namespace lumora {
namespace {

TEST(SceneDirectory, BareFileNamesResolveInTheCurrentDirectory) {
    EXPECT_EQ(scene_directory("scenes/cornell/scene.xml"), "scenes/cornell");
    EXPECT_EQ(scene_directory("scene.xml"), ".");
    EXPECT_EQ(scene_directory("/scene.xml"), "/");
}

TEST(ResolveScenePath, JoinsRelativeNamesWithOneSlashAndKeepsAbsoluteOnes) {
    struct Case {
        std::string directory;
        std::string name;
        std::string path;
    };
    const Case cases[] = {
        {"scenes/cornell", "meshes/bunny.ply", "scenes/cornell/meshes/bunny.ply"},
        {".", "image.exr", "./image.exr"},
        {"/", "image.exr", "//image.exr"},
        // An absolute name is used as given.
        {"scenes", "/data/renders/x.png", "/data/renders/x.png"},
        {"/", "/x.png", "/x.png"},
        {"scenes/", "mesh.obj", "scenes//mesh.obj"},
        // No directory: the name as given, never a path at the file-system root.
        {"", "mesh.obj", "mesh.obj"},
        {"scenes", "", "scenes/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resolve_scene_path(c.directory, c.name), c.path) << c.directory << " + " << c.name;
    }
}

}  // namespace
}  // namespace lumora
