/*
 * Checks that the plugin table from pellux_plugins() and the object factory agree. Every row must
 * be registered under the base type its kind names. The factory must hold no name beyond the
 * table, and every table name must also appear, quoted, in the fuzzer's dictionary file. The
 * registry is obtained through ObjectFactoryType::instance() after a registration callback is
 * installed, and that callback setting is shared by all tests in the process.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/object_factory.h"
#include "pellux/rendering/bsdf/bsdf.h"
#include "pellux/rendering/emitter/emitter.h"
#include "pellux/rendering/integrator/integrator.h"
#include "pellux/rendering/intersector/intersector.h"
#include "pellux/rendering/reconstruction_filter.h"
#include "pellux/rendering/sampler.h"
#include "pellux/rendering/scene/register_pellux_plugins.h"
#include "pellux/rendering/shape/shape.h"
#include "pellux/rendering/texture/texture.h"

namespace lumora {
namespace {

// Maps a plugin kind to the names the factory holds under the matching base type, using float
// precision and three dimensions where the type takes them; texture rows are looked up under
// Texture2D. A kind value the switch does not list gives an empty list.
std::vector<std::string> registered_names_of(const ObjectFactoryType& factory, PluginKind kind) {
    switch (kind) {
        case PluginKind::sampler:
            return factory.registered_names<SamplerType<float>>();
        case PluginKind::intersector:
            return factory.registered_names<IntersectorType<float, 3>>();
        case PluginKind::integrator:
            return factory.registered_names<IntegratorType<float, 3>>();
        case PluginKind::shape:
            return factory.registered_names<ShapeType<float, 3>>();
        case PluginKind::bsdf:
            return factory.registered_names<BSDFType<float, 3>>();
        case PluginKind::emitter:
            return factory.registered_names<EmitterType<float, 3>>();
        case PluginKind::texture:
            return factory.registered_names<Texture2D>();
        case PluginKind::reconstruction_filter:
            return factory.registered_names<ReconstructionFilterType<float>>();
    }
    return {};
}

// The registry holds exactly the table's names, each made by a class of the row's kind.
TEST(PelluxPlugins, RegistryHoldsEveryRowUnderItsKind) {
    // The callback is installed before instance() is taken, so the registry read below is the one
    // register_pellux_plugins fills.
    ObjectFactoryType::set_registration_callback(register_pellux_plugins);
    const ObjectFactoryType& factory = ObjectFactoryType::instance();
    std::set<std::string> table_names;
    for (const PluginRegistration& plugin : pellux_plugins()) {
        SCOPED_TRACE(plugin.type_name);
        // insert reports false in its second member when the name is already in the set, which
        // flags a row that appears twice in the table.
        EXPECT_TRUE(table_names.insert(std::string(plugin.type_name)).second) << "name twice in the table";
        const std::vector<std::string> of_kind = registered_names_of(factory, plugin.kind);
        EXPECT_NE(std::find(of_kind.begin(), of_kind.end(), plugin.type_name), of_kind.end())
            << "not registered as a " << plugin_kind_name(plugin.kind);
    }
    // Names registered under Object are compared as a set with the table, so an extra registration
    // and a missing row both fail.
    const std::vector<std::string> all = factory.registered_names<Object>();
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()), table_names);
    EXPECT_FALSE(factory.is_registered("polygon"));
    EXPECT_FALSE(factory.is_registered("triangle_mesh"));
    // A second installation starts from an empty registry: no name is registered twice.
    ObjectFactoryType::set_registration_callback(register_pellux_plugins);
    EXPECT_NO_THROW(ObjectFactoryType::instance());
    // Leaves an empty callback installed so later tests in the same process do not inherit this
    // registration.
    ObjectFactoryType::set_registration_callback([] {});
}

// The fuzzer's dictionary offers every type name a scene can use.
TEST(PelluxPlugins, FuzzDictionaryHoldsEveryTypeName) {
    // The dictionary path is built from the PELLUX_SOURCE_DIR macro.
    std::ifstream file(std::string(PELLUX_SOURCE_DIR) + "/fuzz/scene.dict");
    ASSERT_TRUE(file) << "fuzz/scene.dict not found";
    std::set<std::string> entries;
    std::string line;
    // Each whole line becomes one entry, so a name matches only if its line holds nothing but the
    // quoted name; trailing spaces or a carriage return would make it miss.
    while (std::getline(file, line)) {
        entries.insert(line);
    }
    for (const PluginRegistration& plugin : pellux_plugins()) {
        // Entries are compared in double quotes: for a type name sphere, the line sought is
        // "sphere" with its quotes.
        std::string entry = "\"";
        entry.append(plugin.type_name).append("\"");
        EXPECT_TRUE(entries.count(entry))
            << plugin.type_name << " is missing from fuzz/scene.dict";
    }
}

}  // namespace
}  // namespace lumora
