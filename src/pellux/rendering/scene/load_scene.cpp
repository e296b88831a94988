#include "pellux/rendering/scene/load_scene.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include <fmt/format.h>

#include "core/exception.h"
#include "core/logging/logging.h"
#include "core/scene_paths.h"
#include "pellux/rendering/bsdf/bsdf.h"
#include "pellux/rendering/emitter/emitter.h"
#include "pellux/rendering/film.h"
#include "pellux/rendering/gaussian_filter.h"
#include "pellux/rendering/independent_sampler.h"
#include "pellux/rendering/integrator/integrator.h"
#include "pellux/rendering/intersector/intersector.h"
#include "pellux/rendering/sampler.h"
#include "pellux/rendering/scene/read_all_properties.h"
#include "pellux/rendering/scene/read_transform.h"
#include "pellux/rendering/scene/register_pellux_plugins.h"
#include "pellux/rendering/sensor.h"
#include "pellux/rendering/shape/shape.h"
#include "pellux/rendering/texture/texture.h"

namespace lumora {
namespace {

// Numbers in scene files use "." whatever the process locale; the previous
// LC_NUMERIC comes back on every way out of the loader.
class NumericLocaleGuard {
public:
    NumericLocaleGuard() {
        const char* current = std::setlocale(LC_NUMERIC, nullptr);
        previous_ = current != nullptr ? current : "C";
        std::setlocale(LC_NUMERIC, "C");
    }
    ~NumericLocaleGuard() { std::setlocale(LC_NUMERIC, previous_.c_str()); }
    NumericLocaleGuard(const NumericLocaleGuard&) = delete;
    NumericLocaleGuard& operator=(const NumericLocaleGuard&) = delete;

private:
    std::string previous_;
};

std::string type_of(const pugi::xml_node& node) {
    return node.attribute("type").as_string("");
}

template <typename Interface>
std::shared_ptr<Interface> as(const std::shared_ptr<Object>& object) {
    return std::dynamic_pointer_cast<Interface>(object);
}

// Creates an object of a type name; an unregistered name is reported with the
// names registered for the kind of object wanted there.
template <typename Interface>
std::shared_ptr<Object> create_of_kind(const ObjectFactoryType& factory, const std::string& type,
                                       const PropertySet& properties, std::string_view kind) {
    if (!factory.is_registered(type)) {
        throw ObjectFactoryClassDoesNotExist(type, kind, factory.registered_names<Interface>());
    }
    return factory.create_instance(type, properties);
}

// Deep enough for any real material graph, shallow enough that the recursive
// creation cannot exhaust the stack.
constexpr int kMaximumChildDepth = 100;

void create_child_objects_at_depth(const std::string& scene_directory, const pugi::xml_node& node,
                                   const ObjectFactoryType& factory, PropertySet& properties,
                                   int depth) {
    for (const pugi::xml_node& child : node.children()) {
        const std::string name = child.name();
        if (name == "rgb" || name == "string") {
            continue;
        }
        const std::string type = type_of(child);
        if (type.empty()) {
            log_warning(fmt::format("No type provided {}", name));
            continue;
        }
        if (depth >= kMaximumChildDepth) {
            throw Exception(fmt::format(
                "<{} type=\"{}\">: child objects are nested more than {} levels deep", name, type,
                kMaximumChildDepth));
        }
        PropertySet child_properties = read_all_properties(child);
        child_properties.add_property("parent_path", scene_directory);
        create_child_objects_at_depth(scene_directory, child, factory, child_properties, depth + 1);
        properties.add_property(name, create_of_kind<Texture2D>(factory, type, child_properties, "texture"));
    }
}

// Every camera ray comes from the inverse of the camera transform: a non-finite or
// singular one would give NaN rays and a black image.
template <typename T>
void require_camera_transform(const Transform44Type<T>& transform) {
    if (!transform.matrix.allFinite()) {
        throw Exception("<sensor>: property \"transform\": the camera transform is not finite");
    }
    if (!transform.inverse.allFinite()) {
        throw Exception(fmt::format(
            "<sensor>: property \"transform\": the camera transform is not invertible (determinant {})",
            transform.matrix.determinant()));
    }
}

// Objects the scene cannot work without must be of the expected kind.
template <typename Interface>
std::shared_ptr<Interface> require(const std::shared_ptr<Object>& object, const char* element,
                                   const std::string& type, const char* kind) {
    auto narrowed = as<Interface>(object);
    if (!narrowed) {
        throw Exception(fmt::format("<{} type=\"{}\">: the type \"{}\" does not create {}", element,
                                    type, type, kind));
    }
    return narrowed;
}

template <typename T, unsigned N>
class SceneLoader {
public:
    SceneLoader(std::string_view filename, const ObjectFactoryType& factory,
                const PropertySet& overrides)
        : factory_(factory),
          overrides_(overrides),
          scene_(std::make_shared<SceneType<T, N>>()) {
        scene_->directory = scene_directory(filename);
    }

    std::shared_ptr<SceneType<T, N>> load(const pugi::xml_document& document) {
        for (const pugi::xml_node& top : document.children()) {
            if (std::string(top.name()) != "scene") {
                throw Exception("scene_node xml tag missing");
            }
            for (const pugi::xml_node& child : top.children()) {
                dispatch(child);
            }
        }
        if (!integrator_seen_) {
            throw Exception("Integrator missing");
        }
        if (!scene_->intersector) {
            const std::string type = overrides_.get_property<std::string>("intersector", "brute_force");
            scene_->intersector = require<IntersectorType<T, N>>(
                create_of_kind<IntersectorType<T, N>>(factory_, type, PropertySet(), "intersector"),
            "intersector", type, "an intersector");
        }
        scene_->intersector->build_acceleration_structure(scene_->shapes);
        if (!scene_->sampler) {
            // The samples_per_pixel option also reaches the default sampler.
            PropertySet properties;
            apply_samples_per_pixel(properties);
            scene_->sampler = std::make_shared<IndependentSamplerType<T>>(properties);
        }
        return scene_;
    }

private:
    // The samples_per_pixel option replaces or supplies a sampler's sample_count.
    void apply_samples_per_pixel(PropertySet& sampler_properties) const {
        if (!overrides_.has_property("samples_per_pixel")) {
            return;
        }
        const int count = overrides_.get_property<int>("samples_per_pixel");
        if (sampler_properties.has_property("sample_count")) {
            sampler_properties.set_property("sample_count", count);
        } else {
            sampler_properties.add_property("sample_count", count);
        }
    }

    void dispatch(const pugi::xml_node& node) {
        const std::string name = node.name();
        if (name == "bsdf") {
            read_bsdf(node);
        } else if (name == "sensor") {
            read_sensor(node);
        } else if (name == "integrator") {
            read_integrator(node);
        } else if (name == "shape") {
            read_shape(node);
        } else if (name == "emitter") {
            const std::string type = type_of(node);
            scene_->environment_emitter = as<EmitterType<T, N>>(
                create_of_kind<EmitterType<T, N>>(factory_, type, read_all_properties(node), "emitter"));
        } else if (name == "intersector") {
            read_intersector(node);
        }
    }

    std::shared_ptr<Object> create_bsdf(const pugi::xml_node& node) {
        const std::string type = type_of(node);
        if (type.empty()) {
            throw Exception("No empty BSDF type allowed.");
        }
        PropertySet properties = read_all_properties(node);
        create_child_objects(scene_->directory, node, factory_, properties);
        return create_of_kind<BSDFType<T, N>>(factory_, type, properties, "bsdf");
    }

    void read_bsdf(const pugi::xml_node& node) {
        const std::string id = node.attribute("id").as_string("");
        log_info_unlocated(fmt::format("Id {}", id));
        bsdfs_[id] = as<BSDFType<T, N>>(create_bsdf(node));
    }

    void read_sensor(const pugi::xml_node& node) {
        const pugi::xml_node film_node = node.child("film");
        PropertySet film_properties = read_all_properties(film_node);
        film_properties.add_property("filter", read_filter<T>(film_node, factory_));
        if (overrides_.has_property("film_filename")) {
            film_properties.set_property("filename",
                                         overrides_.get_property<std::string>("film_filename"));
        }
        auto film = std::make_shared<Film>(film_properties);

        PropertySet sensor_properties = read_all_properties(node);
        sensor_properties.add_property("film", film);
        auto camera = std::make_shared<SensorType<T, N>>(sensor_properties);
        if (const pugi::xml_node transform = node.child("transform")) {
            camera->transform_ = read_transform<N>(transform);
            require_camera_transform(camera->transform_);
        }
        scene_->sensor = camera;

        if (const pugi::xml_node sampler = node.child("sampler")) {
            const std::string type = type_of(sampler);
            PropertySet properties = read_all_properties(sampler);
            apply_samples_per_pixel(properties);
            scene_->sampler =
                as<SamplerType<T>>(create_of_kind<SamplerType<T>>(factory_, type, properties, "sampler"));
        }
    }

    void read_integrator(const pugi::xml_node& node) {
        const std::string type = overrides_.get_property<std::string>("integrator", type_of(node));
        const PropertySet properties = read_all_properties(node);
        std::shared_ptr<Object> object;
        try {
            object = create_of_kind<IntegratorType<T, N>>(factory_, type, properties, "integrator");
        } catch (const PropertyDoesNotExistException&) {
            throw;
        } catch (const std::exception& e) {
            throw Exception(fmt::format("Integrator missing: {}", e.what()));
        } catch (...) {
            throw Exception("Integrator missing");
        }
        scene_->integrator = require<IntegratorType<T, N>>(object, "integrator", type, "an integrator");
        integrator_seen_ = true;
    }

    void read_shape(const pugi::xml_node& node) {
        const std::string type = type_of(node);
        PropertySet properties = read_all_properties(node);
        if (type == "polygon" || type == "obj" || type == "ply" || type == "triangle_mesh" ||
            type == "serialized") {
            properties.add_property("parent_path", scene_->directory);
        }
        Transform44Type<T> transform;
        if (const pugi::xml_node transform_node = node.child("transform")) {
            transform = read_transform<N>(transform_node);
        }
        properties.add_property("transform", transform);
        auto shape = require<ShapeType<T, N>>(
            create_of_kind<ShapeType<T, N>>(factory_, type, properties, "shape"), "shape", type, "a shape");

        if (const pugi::xml_node ref = node.child("ref")) {
            const auto entry = bsdfs_.find(ref.attribute("id").as_string(""));
            shape->set_bsdf(entry != bsdfs_.end() ? entry->second : nullptr);
        }
        if (const pugi::xml_node bsdf = node.child("bsdf")) {
            shape->set_bsdf(as<BSDFType<T, N>>(create_bsdf(bsdf)));
        }
        if (const pugi::xml_node emitter = node.child("emitter")) {
            shape->set_emitter(as<EmitterType<T, N>>(create_of_kind<EmitterType<T, N>>(
                factory_, type_of(emitter), read_all_properties(emitter), "emitter")));
        }
        scene_->shapes.push_back(shape);
    }

    void read_intersector(const pugi::xml_node& node) {
        const bool overridden = overrides_.has_property("intersector");
        const std::string type =
            overridden ? overrides_.get_property<std::string>("intersector") : type_of(node);
        auto object = create_of_kind<IntersectorType<T, N>>(factory_, type, PropertySet(), "intersector");
        // An element of another kind falls back to the default; an override must work.
        scene_->intersector = overridden ? require<IntersectorType<T, N>>(object, "intersector", type,
                                                                          "an intersector")
                                         : as<IntersectorType<T, N>>(object);
    }

    const ObjectFactoryType& factory_;
    const PropertySet& overrides_;
    std::shared_ptr<SceneType<T, N>> scene_;
    std::map<std::string, std::shared_ptr<BSDFType<T, N>>> bsdfs_;
    bool integrator_seen_ = false;
};

}  // namespace

std::shared_ptr<SceneType<float, 3>> load_scene3f(std::string_view filename,
                                                  const PropertySet& overrides) {
    ObjectFactoryType::set_registration_callback(register_pellux_plugins);
    const ObjectFactoryType& factory = ObjectFactoryType::instance();
    return load_scene<float, 3>(filename, factory, overrides);
}

template <typename T, unsigned N>
std::shared_ptr<SceneType<T, N>> load_scene(std::string_view filename,
                                            const ObjectFactoryType& factory,
                                            const PropertySet& overrides) {
    NumericLocaleGuard numeric_locale;
    const std::string path(filename);
    // A directory opens like a file but reports an enormous size, for which the parser
    // would try to allocate a buffer.
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) {
        throw Exception(fmt::format("Could not load scene file {}: Is a directory", path));
    }
    pugi::xml_document document;
    const pugi::xml_parse_result result = document.load_file(path.c_str());
    if (!result) {
        std::string reason = result.description();
        if (result.status == pugi::status_file_not_found) {
            // The parser calls every file it cannot open "not found"; name the actual cause.
            if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
                std::fclose(file);
            } else {
                reason = std::strerror(errno);
            }
        }
        throw Exception(fmt::format("Could not load scene file {}: {}", path, reason));
    }
    return SceneLoader<T, N>(filename, factory, overrides).load(document);
}

template std::shared_ptr<SceneType<float, 3>> load_scene<float, 3>(std::string_view,
                                                                   const ObjectFactoryType&,
                                                                   const PropertySet&);

template <typename T>
std::shared_ptr<ReconstructionFilterType<T>> read_filter(const pugi::xml_node& film,
                                                         const ObjectFactoryType& factory) {
    if (const pugi::xml_node filter = film.child("rfilter")) {
        const std::string type = type_of(filter);
        return require<ReconstructionFilterType<T>>(
            create_of_kind<ReconstructionFilterType<T>>(factory, type, read_all_properties(filter),
                                                        "reconstruction filter"),
            "rfilter", type,
            "a reconstruction filter");
    }
    return std::make_shared<GaussianFilterType<T>>(PropertySet());
}

template std::shared_ptr<ReconstructionFilterType<float>> read_filter<float>(const pugi::xml_node&,
                                                                             const ObjectFactoryType&);

void create_child_objects(const std::string& scene_directory, const pugi::xml_node& node,
                          const ObjectFactoryType& factory, PropertySet& properties) {
    create_child_objects_at_depth(scene_directory, node, factory, properties, 0);
}

}  // namespace lumora
