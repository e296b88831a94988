#include "pellux/rendering/scene/load_scene.h"

#include <cerrno>
#include <clocale>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <new>
#include <set>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "core/exception.h"
#include "core/memory_account.h"
#include "core/regular_file.h"
#include "core/logging/logging.h"
#include "core/scene_paths.h"
#include "core/usable_memory.h"
#include "pellux/rendering/bsdf/bsdf.h"
#include "pellux/rendering/emitter/emitter.h"
#include "pellux/rendering/film.h"
#include "pellux/rendering/film_size.h"
#include "pellux/rendering/gaussian_filter.h"
#include "pellux/rendering/independent_sampler.h"
#include "pellux/rendering/integrator/integrator.h"
#include "pellux/rendering/intersector/intersector.h"
#include "pellux/rendering/sampler.h"
#include "pellux/rendering/scene/read_all_properties.h"
#include "pellux/rendering/scene/read_transform.h"
#include "pellux/rendering/scene/register_pellux_plugins.h"
#include "pellux/rendering/scene/scene_source.h"
#include "pellux/rendering/sensor.h"
#include "pellux/rendering/shape/mesh_memory.h"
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

const std::set<std::string, std::less<>> kPropertyElements = {"integer", "float", "boolean", "string",
                                                              "point",   "vector", "rgb"};

// Properties the loader adds itself: an object that has no use for them is no mistake
// of the scene's author.
const std::set<std::string, std::less<>> kLoaderProperties = {"parent_path", "transform", "film",
                                                              "filter"};

// Adds where the error arose to the message and throws it on with its type kept, so that
// callers and tests that tell errors apart by type still can.
[[noreturn]] void rethrow_with(std::string_view where) {
    try {
        throw;
    } catch (Exception& e) {
        e.append_to_message(where);
        throw;
    } catch (PropertyException& e) {
        e.append_to_message(where);
        throw;
    } catch (ObjectFactoryException& e) {
        e.append_to_message(where);
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(std::string(e.what()) + std::string(where));
    } catch (const std::out_of_range& e) {
        throw std::out_of_range(std::string(e.what()) + std::string(where));
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string(e.what()) + std::string(where));
    } catch (const std::exception& e) {
        throw Exception(std::string(e.what()) + std::string(where));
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

// No scene description comes near this; a larger file is something else named by mistake, and
// reading it whole would take its size in memory several times over.
constexpr std::uintmax_t kMaximumSceneFileBytes = std::uintmax_t{256} << 20;

// The scene file's size, refused above kMaximumSceneFileBytes before anything is read.
double scene_file_bytes(const std::string& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (!error && size > kMaximumSceneFileBytes) {
        throw Exception(fmt::format("Could not load scene file {}: it holds {} bytes, more than the {} bytes a "
                                    "scene file may hold",
                                    path, size, kMaximumSceneFileBytes));
    }
    return error ? 0.0 : static_cast<double>(size);
}

// An upper bound of what the parsed document and the line table take beside the text: a node
// (64 bytes in the parser) per tag and per text between tags, an attribute (40 bytes) per '='
// and a line start (8 bytes) per line.
double parsed_scene_bytes(std::string_view text) {
    double tags = 0.0;
    double equals = 0.0;
    double lines = 1.0;
    for (const char c : text) {
        tags += c == '<' ? 1.0 : 0.0;
        equals += c == '=' ? 1.0 : 0.0;
        lines += c == '\n' ? 1.0 : 0.0;
    }
    return (2.0 * tags + 2.0) * 64.0 + equals * 40.0 + lines * 8.0;
}

// The intersector the loader will build: the command line's, else that of the last
// <intersector> element, else the default.
std::string intersector_type(const pugi::xml_document& document, const PropertySet& overrides) {
    std::string type = "brute_force";
    for (const pugi::xml_node& scene : document.children("scene")) {
        for (const pugi::xml_node& intersector : scene.children("intersector")) {
            type = type_of(intersector);
        }
    }
    return overrides.get_property<std::string>("intersector", type);
}

template <typename T, unsigned N>
class SceneLoader {
public:
    SceneLoader(const SceneSource& source, const ObjectFactoryType& factory,
                const PropertySet& overrides)
        : source_(source),
          factory_(factory),
          overrides_(overrides),
          scene_(std::make_shared<SceneType<T, N>>()) {
        scene_->directory = scene_directory(source.path());
    }

    // Every error leaves with the file, line and element where it arose appended.
    std::shared_ptr<SceneType<T, N>> load(const pugi::xml_document& document) {
        try {
            return load_elements(document);
        } catch (...) {
            if (failed_element_) {
                rethrow_with(fmt::format(" ({}, {})", source_.position(failed_element_),
                                         describe_element(failed_element_)));
            }
            rethrow_with(fmt::format(" ({})", source_.path()));
        }
    }

private:
    // Marks the element being read; an exception that leaves its scope is located at the
    // innermost such element.
    class ElementScope {
    public:
        ElementScope(SceneLoader& loader, const pugi::xml_node& node)
            : loader_(loader), node_(node), exceptions_(std::uncaught_exceptions()) {}
        ~ElementScope() {
            if (std::uncaught_exceptions() > exceptions_ && !loader_.failed_element_) {
                loader_.failed_element_ = node_;
            }
        }
        ElementScope(const ElementScope&) = delete;
        ElementScope& operator=(const ElementScope&) = delete;

    private:
        SceneLoader& loader_;
        pugi::xml_node node_;
        int exceptions_;
    };

    static MemoryAccount& memory_account() { return current_memory_scope()->account(); }

    std::shared_ptr<SceneType<T, N>> load_elements(const pugi::xml_document& document) {
        for (const pugi::xml_node& top : document.children()) {
            const ElementScope scope(*this, top);
            if (std::string(top.name()) != "scene") {
                throw Exception("scene_node xml tag missing");
            }
            for (const pugi::xml_node& child : top.children()) {
                const ElementScope child_scope(*this, child);
                dispatch(child);
            }
        }
        if (!integrator_seen_) {
            throw Exception("Integrator missing");
        }
        if (!scene_->intersector) {
            const std::string type = overrides_.get_property<std::string>("intersector", "brute_force");
            PropertySet properties = properties_of(pugi::xml_node());
            scene_->intersector = require<IntersectorType<T, N>>(
                create_of_kind<IntersectorType<T, N>>(factory_, type, properties, "intersector"),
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
        if (node.type() != pugi::node_element) {
            return;
        }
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
            warn_unknown_children(node, {});
            const std::string type = type_of(node);
            PropertySet properties = properties_of(node);
            scene_->environment_emitter =
                as<EmitterType<T, N>>(create<EmitterType<T, N>>(type, properties, node, "emitter"));
        } else if (name == "intersector") {
            read_intersector(node);
        } else {
            warn_unknown_element(node);
        }
    }

    // The element's property elements and the scene directory, which every object gets
    // in the same way, so that any plugin can resolve the file names it reads (an object
    // without an element, the directory alone).
    PropertySet properties_of(const pugi::xml_node& node) const {
        PropertySet properties = read_all_properties(node);
        properties.add_property("parent_path", scene_->directory);
        return properties;
    }

    // Creates an object through the factory and warns about the properties it never read.
    template <typename Interface>
    std::shared_ptr<Object> create(const std::string& type, PropertySet& properties,
                                   const pugi::xml_node& node, std::string_view kind) {
        return construct(properties, node, [&](const PropertySet& noted) {
            return create_of_kind<Interface>(factory_, type, noted, kind);
        });
    }

    // make(properties), then a warning for each property of node that the object never read.
    template <typename Make>
    auto construct(PropertySet& properties, const pugi::xml_node& node, Make make) {
        properties.note_queries();
        auto object = make(properties);
        warn_unread(properties, node);
        return object;
    }

    // Nothing is reported for an object without an element: the scene wrote none of its
    // properties.
    void warn_unread(const PropertySet& properties, const pugi::xml_node& node) const {
        if (!node) {
            return;
        }
        for (const std::string& name : properties.unqueried_names()) {
            if (kLoaderProperties.count(name) == 0) {
                warn_unread(name, node, property_element(node, name));
            }
        }
    }

    void warn_unread(const std::string& name, const pugi::xml_node& node,
                     const pugi::xml_node& property) const {
        log_warning_unlocated(fmt::format("Unread property \"{}\" of {} ignored ({})", name,
                                          describe_element(node),
                                          source_.position(property ? property : node)));
    }

    // The element a property was read from: a property element or a child object.
    static pugi::xml_node property_element(const pugi::xml_node& node, const std::string& name) {
        for (const pugi::xml_node& child : node.children()) {
            const bool is_property = kPropertyElements.count(child.name()) != 0 &&
                                     name == child.attribute("name").as_string("");
            if (is_property || name == child.name()) {
                return child;
            }
        }
        return {};
    }

    void warn_unknown_element(const pugi::xml_node& node) const {
        log_warning_unlocated(fmt::format("Unknown element <{}> in {} ignored ({})", node.name(),
                                          describe_element(node.parent()), source_.position(node)));
    }

    // Warns about the child elements of node that nothing reads: names that are neither
    // property elements nor one of the element's own children, and repeats of those of
    // which only the first is read.
    void warn_unknown_children(const pugi::xml_node& node,
                               const std::set<std::string, std::less<>>& single_children) const {
        std::set<std::string, std::less<>> seen;
        for (const pugi::xml_node& child : node.children()) {
            if (child.type() != pugi::node_element || kPropertyElements.count(child.name()) != 0) {
                continue;
            }
            if (single_children.count(child.name()) == 0) {
                warn_unknown_element(child);
            } else if (!seen.insert(child.name()).second) {
                log_warning_unlocated(fmt::format("Further <{}> in {} ignored: only the first is read ({})",
                                                  child.name(), describe_element(node),
                                                  source_.position(child)));
            }
        }
    }

    Transform44Type<T> transform_of(const pugi::xml_node& transform) {
        const ElementScope scope(*this, transform);
        return read_transform<N>(transform, [this](const pugi::xml_node& step) { warn_unknown_element(step); });
    }

    // Creates the typed child elements of node (e.g. a BSDF's texture) depth first and adds
    // each to properties under its element name.
    void create_child_objects(const pugi::xml_node& node, PropertySet& properties, int depth) {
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
            const ElementScope scope(*this, child);
            if (depth >= kMaximumChildDepth) {
                throw Exception(fmt::format(
                    "<{} type=\"{}\">: child objects are nested more than {} levels deep", name, type,
                    kMaximumChildDepth));
            }
            PropertySet child_properties = properties_of(child);
            create_child_objects(child, child_properties, depth + 1);
            properties.add_property(name, create<Texture2D>(type, child_properties, child, "texture"));
        }
    }

    std::shared_ptr<Object> create_bsdf(const pugi::xml_node& node) {
        const ElementScope scope(*this, node);
        const std::string type = type_of(node);
        if (type.empty()) {
            throw Exception("No empty BSDF type allowed.");
        }
        PropertySet properties = properties_of(node);
        create_child_objects(node, properties, 0);
        return create<BSDFType<T, N>>(type, properties, node, "bsdf");
    }

    void read_bsdf(const pugi::xml_node& node) {
        const std::string id = node.attribute("id").as_string("");
        log_info_unlocated(fmt::format("Id {}", id));
        bsdfs_[id] = as<BSDFType<T, N>>(create_bsdf(node));
    }

    // The film's pixel filter: its rfilter child, else the default Gaussian.
    std::shared_ptr<ReconstructionFilterType<T>> read_filter(const pugi::xml_node& film) {
        if (const pugi::xml_node filter = film.child("rfilter")) {
            const ElementScope scope(*this, filter);
            warn_unknown_children(filter, {});
            const std::string type = type_of(filter);
            PropertySet properties = properties_of(filter);
            return require<ReconstructionFilterType<T>>(
                create<ReconstructionFilterType<T>>(type, properties, filter, "reconstruction filter"),
                "rfilter", type, "a reconstruction filter");
        }
        return std::make_shared<GaussianFilterType<T>>(PropertySet());
    }

    std::shared_ptr<Film> read_film(const pugi::xml_node& film_node) {
        const ElementScope scope(*this, film_node);
        warn_unknown_children(film_node, {"rfilter"});
        PropertySet film_properties = properties_of(film_node);
        film_properties.add_property("filter", read_filter(film_node));
        if (overrides_.has_property("film_filename")) {
            film_properties.set_property("filename",
                                         overrides_.get_property<std::string>("film_filename"));
        }
        auto film = construct(film_properties, film_node,
                              [](const PropertySet& noted) { return std::make_shared<Film>(noted); });
        // The film checked its size against what is left before it allocated; its sums and the
        // final image made at the store stay with the scene. A later sensor's film replaces it.
        const double bytes = static_cast<double>(film->size_.x()) * static_cast<double>(film->size_.y()) *
                             film_bytes_per_pixel(film->channel_count());
        memory_account().release(film_bytes_);
        film_bytes_ = 0.0;
        charge_memory("<film>", bytes);
        film_bytes_ = bytes;
        return film;
    }

    void read_sensor(const pugi::xml_node& node) {
        warn_unknown_children(node, {"film", "transform", "sampler"});
        auto film = read_film(node.child("film"));

        PropertySet sensor_properties = properties_of(node);
        sensor_properties.add_property("film", film);
        auto camera = construct(sensor_properties, node, [](const PropertySet& noted) {
            return std::make_shared<SensorType<T, N>>(noted);
        });
        if (const pugi::xml_node transform = node.child("transform")) {
            camera->transform_ = transform_of(transform);
            const ElementScope scope(*this, transform);
            require_camera_transform(camera->transform_);
            camera->require_traceable_transform();
        }
        scene_->sensor = camera;

        if (const pugi::xml_node sampler = node.child("sampler")) {
            const ElementScope scope(*this, sampler);
            warn_unknown_children(sampler, {});
            const std::string type = type_of(sampler);
            PropertySet properties = properties_of(sampler);
            apply_samples_per_pixel(properties);
            scene_->sampler =
                as<SamplerType<T>>(create<SamplerType<T>>(type, properties, sampler, "sampler"));
        }
    }

    void read_integrator(const pugi::xml_node& node) {
        warn_unknown_children(node, {});
        const bool overridden = overrides_.has_property("integrator");
        const std::string type = overrides_.get_property<std::string>("integrator", type_of(node));
        PropertySet properties = properties_of(node);
        properties.note_queries();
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
        // The element was written for its own type; another one chosen on the command line
        // may well leave its properties unread.
        if (!overridden) {
            warn_unread(properties, node);
        }
        scene_->integrator = require<IntegratorType<T, N>>(object, "integrator", type, "an integrator");
        integrator_seen_ = true;
    }

    void read_shape(const pugi::xml_node& node) {
        warn_unknown_children(node, {"transform", "ref", "bsdf", "emitter"});
        const std::string type = type_of(node);
        PropertySet properties = properties_of(node);
        Transform44Type<T> transform;
        if (const pugi::xml_node transform_node = node.child("transform")) {
            transform = transform_of(transform_node);
        }
        properties.add_property("transform", transform);
        auto shape = require<ShapeType<T, N>>(create<ShapeType<T, N>>(type, properties, node, "shape"),
                                              "shape", type, "a shape");

        if (const pugi::xml_node ref = node.child("ref")) {
            warn_unknown_children(ref, {});
            const std::string id = ref.attribute("id").as_string("");
            const auto entry = bsdfs_.find(id);
            const bool found = entry != bsdfs_.end() && entry->second;
            if (!found) {
                // Only BSDFs read so far are found. The path tracers end the run when they hit
                // a shape without one.
                log_warning_unlocated(fmt::format("<ref id=\"{}\"> names no <bsdf> defined before it: the shape "
                                                  "gets no BSDF ({})",
                                                  id, source_.position(ref)));
            }
            shape->set_bsdf(found ? entry->second : nullptr);
        }
        if (const pugi::xml_node bsdf = node.child("bsdf")) {
            shape->set_bsdf(as<BSDFType<T, N>>(create_bsdf(bsdf)));
        }
        if (const pugi::xml_node emitter = node.child("emitter")) {
            const ElementScope scope(*this, emitter);
            warn_unknown_children(emitter, {});
            PropertySet emitter_properties = properties_of(emitter);
            shape->set_emitter(as<EmitterType<T, N>>(
                create<EmitterType<T, N>>(type_of(emitter), emitter_properties, emitter, "emitter")));
        }
        scene_->shapes.push_back(shape);
    }

    void read_intersector(const pugi::xml_node& node) {
        // Intersectors take no properties: whatever the element holds is read by nothing.
        warn_unknown_children(node, {});
        for (const pugi::xml_node& child : node.children()) {
            if (kPropertyElements.count(child.name()) != 0) {
                warn_unread(child.attribute("name").as_string(""), node, child);
            }
        }
        const bool overridden = overrides_.has_property("intersector");
        const std::string type =
            overridden ? overrides_.get_property<std::string>("intersector") : type_of(node);
        auto object =
            create_of_kind<IntersectorType<T, N>>(factory_, type, properties_of(pugi::xml_node()), "intersector");
        // An element of another kind falls back to the default; an override must work.
        scene_->intersector = overridden ? require<IntersectorType<T, N>>(object, "intersector", type,
                                                                          "an intersector")
                                         : as<IntersectorType<T, N>>(object);
    }

    const SceneSource& source_;
    const ObjectFactoryType& factory_;
    const PropertySet& overrides_;
    std::shared_ptr<SceneType<T, N>> scene_;
    std::map<std::string, std::shared_ptr<BSDFType<T, N>>> bsdfs_;
    bool integrator_seen_ = false;
    // What the scene's current film was charged.
    double film_bytes_ = 0.0;
    // The innermost element that an exception left, for the message's location.
    pugi::xml_node failed_element_;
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
    // A directory opens like a file but reports an enormous size, for which a reader
    // would try to allocate a buffer.
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) {
        throw Exception(fmt::format("Could not load scene file {}: Is a directory", path));
    }
    if (const char* kind = special_file_kind(path)) {
        throw Exception(fmt::format("Could not load scene file {}: it is {}, not a regular file", path, kind));
    }
    // Everything the scene's elements allocate while they load is charged to this account.
    MemoryAccount account;
    MemoryAccountScope memory_scope(account);
#ifndef PELLUX_FUZZING
    // The program's own code and libraries take part of the memory before the scene takes any.
    // (A fuzzing process also holds the fuzzer's corpus and the sanitizers' memory, which grow
    // over the run and are no part of a scene's.)
    account.charge("Pellux itself", static_cast<double>(resident_memory_bytes()));
#endif
    const double file_bytes = scene_file_bytes(path);
    // The text is kept to turn the parser's byte offsets into lines for messages.
    std::string text;
    {
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            throw Exception(fmt::format("Could not load scene file {}: {}", path, std::strerror(errno)));
        }
        account.charge(fmt::format("Scene file {} ({} bytes)", path, file_bytes), file_bytes);
        // Read at its size in one piece: growing the text as it comes would hold it twice.
        text.resize(static_cast<std::size_t>(file_bytes));
        file.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<std::size_t>(file.gcount()));
        if (file) {
            // A file whose size was not known (0) or that grew since.
            text.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
        if (file.bad()) {
            throw Exception(fmt::format("Could not load scene file {}: Error reading from file/stream", path));
        }
    }
    const double parse_bytes = parsed_scene_bytes(text);
    account.charge(fmt::format("Parsing scene file {} ({} bytes)", path, text.size()), parse_bytes);
    const SceneSource source(path, text);
    pugi::xml_document document;
    // Parsed where it lies: the parser's offsets still count from the text's start.
    const pugi::xml_parse_result result = document.load_buffer_inplace(text.data(), text.size());
    if (!result) {
        throw Exception(fmt::format("Could not load scene file {}: {} ({})", path, result.description(),
                                    source.position_with_column(result.offset)));
    }
    memory_scope.set_structure_bytes_per_triangle(
        acceleration_bytes_per_triangle(intersector_type(document, overrides)));
    std::shared_ptr<SceneType<T, N>> scene = SceneLoader<T, N>(source, factory, overrides).load(document);
    // The text and the parsed document go with this call; what the scene holds stays counted.
    account.release(file_bytes + parse_bytes);
    scene->memory = account;
    return scene;
}

template std::shared_ptr<SceneType<float, 3>> load_scene<float, 3>(std::string_view,
                                                                   const ObjectFactoryType&,
                                                                   const PropertySet&);

}  // namespace lumora
