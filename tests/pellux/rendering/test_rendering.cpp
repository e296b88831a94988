#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/exception.h"
#include "core/memory_account.h"
#include "pellux/rendering/box_filter.h"
#include "pellux/rendering/constant_sampler.h"
#include "pellux/rendering/film.h"
#include "pellux/rendering/gaussian_filter.h"
#include "pellux/rendering/independent_sampler.h"
#include "pellux/rendering/integrator/integrator.h"
#include "pellux/rendering/intersector/intersector.h"
#include "pellux/rendering/rendering.h"
#include "pellux/rendering/sample_position.h"
#include "pellux/rendering/scene_type.h"
#include "pellux/rendering/sensor.h"
#include "pellux/rendering/tent_filter.h"

namespace lumora {
namespace {

using Scene = SceneType<float, 3>;

// A scene with nothing in it; the test integrators never ask it.
class EmptyIntersector : public IntersectorType<float, 3> {
public:
    std::string to_string() const override { return "EmptyIntersector"; }
    void build_acceleration_structure(std::vector<std::shared_ptr<ShapeType<float, 3>>>) override {}
    bool intersect(const Ray3f&, MediumEventType<float, 3>& event) const override {
        event.t = std::numeric_limits<float>::infinity();
        return false;
    }
};

// Radiance that depends on the ray direction (a smooth image) plus one
// sampler draw in blue (noise of mean 0.5).
class GradientIntegrator : public IntegratorType<float, 3> {
public:
    std::string to_string() const override { return "GradientIntegrator"; }
    Color3f trace(const Scene*, SamplerType<float>* sampler, const Ray3f& ray, int,
                  float*) const override {
        const Point2f u = sampler->next_2d();
        return Color3f(1.f + ray.direction.x(), 1.f + ray.direction.y(), u.x());
    }
};

// Names `names` AOVs; fills channel c with c + 1 when given a buffer, and
// returns a colour that differs from every channel value.
class AovIntegrator : public IntegratorType<float, 3> {
public:
    explicit AovIntegrator(int names) : names_(names) {}
    std::vector<std::string> aov_names() const override {
        std::vector<std::string> names;
        for (int i = 0; i < names_; ++i) names.push_back("aov" + std::to_string(i));
        return names;
    }
    Color3f trace(const Scene*, SamplerType<float>*, const Ray3f&, int, float* aovs) const override {
        if (aovs != nullptr) {
            buffer_given = true;
            for (int c = 0; c < names_; ++c) aovs[c] = static_cast<float>(c + 1);
        }
        return Color3f(100.f, 200.f, 300.f);
    }
    mutable std::atomic<bool> buffer_given{false};

private:
    int names_;
};

// Records how many traces run at the same moment.
class ConcurrencyIntegrator : public IntegratorType<float, 3> {
public:
    Color3f trace(const Scene*, SamplerType<float>*, const Ray3f&, int, float*) const override {
        const int now = ++active_;
        int seen = max_active.load();
        while (now > seen && !max_active.compare_exchange_weak(seen, now)) {
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(5);
        while (std::chrono::steady_clock::now() < until) {
        }
        --active_;
        return Color3f(1.f, 1.f, 1.f);
    }
    mutable std::atomic<int> max_active{0};

private:
    mutable std::atomic<int> active_{0};
};

// Holds its first trace until the render has traced more samples than one pass
// has, which happens only when the other threads go on to the next pass meanwhile
// (a guard ends the wait after 20 seconds, so a render that waits never hangs).
class StallingIntegrator : public IntegratorType<float, 3> {
public:
    explicit StallingIntegrator(int samples_per_pass) : samples_per_pass_(samples_per_pass) {}
    Color3f trace(const Scene*, SamplerType<float>*, const Ray3f&, int, float*) const override {
        if (calls_++ == 0) {
            const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (calls_.load() <= samples_per_pass_ && std::chrono::steady_clock::now() < guard) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            released_by_next_pass = calls_.load() > samples_per_pass_;
        }
        return Color3f(1.f, 1.f, 1.f);
    }
    mutable std::atomic<bool> released_by_next_pass{false};

private:
    int samples_per_pass_;
    mutable std::atomic<int> calls_{0};
};

class ThrowingIntegrator : public IntegratorType<float, 3> {
public:
    Color3f trace(const Scene*, SamplerType<float>*, const Ray3f&, int, float*) const override {
        throw std::runtime_error("trace failed");
    }
};

std::shared_ptr<ReconstructionFilterType<float>> box_filter(float radius) {
    PropertySet properties;
    properties.add_property("radius", Vector2f(radius, radius));
    return std::make_shared<BoxFilterType<float>>(properties);
}

std::shared_ptr<SamplerType<float>> constant_sampler(int spp) {
    PropertySet properties;
    properties.add_property("sample_count", spp);
    return std::make_shared<ConstantSamplerType<float>>(properties);
}

std::shared_ptr<SamplerType<float>> independent_sampler(int spp) {
    PropertySet properties;
    properties.add_property("sample_count", spp);
    return std::make_shared<IndependentSamplerType<float>>(properties);
}

std::shared_ptr<Scene> make_scene(int width, int height, std::shared_ptr<IntegratorType<float, 3>> integrator,
                                  std::shared_ptr<SamplerType<float>> sampler,
                                  std::shared_ptr<ReconstructionFilterType<float>> filter) {
    PropertySet film_properties;
    film_properties.add_property("width", width);
    film_properties.add_property("height", height);
    film_properties.add_property("filter", filter);
    film_properties.add_property("filename", std::string("out.exr"));
    PropertySet camera_properties;
    camera_properties.add_property("film", std::make_shared<Film>(film_properties));
    camera_properties.add_property("fov", 60.f);
    auto scene = std::make_shared<Scene>();
    scene->sensor = std::make_shared<SensorType<float, 3>>(camera_properties);
    scene->integrator = std::move(integrator);
    scene->sampler = std::move(sampler);
    scene->intersector = std::make_shared<EmptyIntersector>();
    return scene;
}

Film& film_of(const Scene& scene) {
    return *scene.sensor->film();
}

using Loop = std::function<void(const Scene*)>;

struct NamedLoop {
    const char* name;
    Loop run;
};

std::vector<NamedLoop> all_loops(RenderDescription description = {}) {
    return {
        {"render", [](const Scene* scene) { render(scene); }},
        {"render_parallel", [description](const Scene* scene) { render_parallel(scene, description); }},
        {"render_parallel_progressive",
         [description](const Scene* scene) { render_parallel_progressive(scene, description, nullptr); }},
    };
}

std::string captured_render(const Loop& loop, const Scene* scene) {
    testing::internal::CaptureStdout();
    loop(scene);
    return testing::internal::GetCapturedStdout();
}

// With pixel-centre samples the three loops give the same image (up to the
// order in which tile sums meet), and every pixel holds spp samples.
TEST(RenderLoops, SameImageFromEveryLoop) {
    constexpr int spp = 3;
    std::vector<std::shared_ptr<Image3f>> images;
    for (const NamedLoop& loop : all_loops()) {
        const auto scene = make_scene(97, 45, std::make_shared<GradientIntegrator>(), constant_sampler(spp),
                                      std::make_shared<GaussianFilterType<float>>(PropertySet{}));
        captured_render(loop.run, scene.get());
        const Film& film = film_of(*scene);
        EXPECT_EQ(film.channel_count(), 3u) << loop.name;
        images.push_back(film.image(0));
    }
    for (std::size_t i = 1; i < images.size(); ++i) {
        for (int y = 0; y < 45; ++y) {
            for (int x = 0; x < 97; ++x) {
                const Color3f expected = images[0]->get_pixel(x, y);
                const Color3f actual = images[i]->get_pixel(x, y);
                ASSERT_NEAR((actual - expected).cwiseAbs().maxCoeff(), 0.f, 1e-5f)
                    << all_loops()[i].name << " at " << x << ", " << y;
            }
        }
    }
    // The constant sampler puts blue at 0.5 everywhere.
    EXPECT_FLOAT_EQ(images[0]->get_pixel(50, 20).z(), 0.5f);
}

// With random sub-pixel positions the loops agree in their statistics.
TEST(RenderLoops, SameStatisticsWithRandomSamples) {
    constexpr int width = 64;
    constexpr int height = 48;
    for (const NamedLoop& loop : all_loops()) {
        const auto scene = make_scene(width, height, std::make_shared<GradientIntegrator>(), independent_sampler(4),
                                      box_filter(0.5f));
        captured_render(loop.run, scene.get());
        const Film& film = film_of(*scene);
        const auto image = film.image(0);
        // Every pixel gets its four samples of box weight 4, except the rare
        // sample that lands exactly on a pixel corner, where the box is 0.
        Color3f mean(0.f, 0.f, 0.f);
        double total_weight = 0.0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const float w = film.weights_[static_cast<std::size_t>(y * width + x)];
                ASSERT_LE(w, 16.f) << loop.name;
                total_weight += w;
                mean += image->get_pixel(x, y);
            }
        }
        EXPECT_GT(total_weight, 0.999 * 16.0 * width * height) << loop.name;
        mean /= static_cast<float>(width * height);
        // Red and green average 1 over a symmetric view; blue is U[0,1) with a
        // standard error of 1/sqrt(12 * 12288) ~ 0.0026.
        EXPECT_NEAR(mean.x(), 1.f, 1e-3f) << loop.name;
        EXPECT_NEAR(mean.y(), 1.f, 1e-3f) << loop.name;
        EXPECT_NEAR(mean.z(), 0.5f, 0.015f) << loop.name;
    }
}

TEST(RenderLoops, HeaderReportsTheTileLayout) {
    struct Case {
        int width;
        int height;
        const char* tile_count;
        const char* tile_size;
    };
    const Case cases[] = {{100, 50, "tile_count: 6 [", "tile_size: (40, 40) ["},
                          {30, 100, "tile_count: 3 [", "tile_size: (30, 40) ["}};
    for (const Case& c : cases) {
        const auto scene = make_scene(c.width, c.height, std::make_shared<GradientIntegrator>(), constant_sampler(1),
                                      box_filter(0.5f));
        RenderDescription description;
        description.thread_count = -2;
        const std::string log = captured_render(
            [&](const Scene* s) { render_parallel(s, description); }, scene.get());
        EXPECT_THAT(log, testing::HasSubstr("integrator: GradientIntegrator [pellux/rendering/rendering.cpp:"));
        EXPECT_THAT(log, testing::HasSubstr("intersector: EmptyIntersector ["));
        EXPECT_THAT(log, testing::HasSubstr("spp: 1 ["));
        EXPECT_THAT(log, testing::HasSubstr("sampler: PixelCenterSampler ["));
        EXPECT_THAT(log, testing::HasSubstr("thread_count: -2 ["));
        EXPECT_THAT(log, testing::HasSubstr(c.tile_count));
        EXPECT_THAT(log, testing::HasSubstr(c.tile_size));
        EXPECT_THAT(log, testing::HasSubstr("channel count: 3 ["));
        EXPECT_THAT(log, testing::Not(testing::HasSubstr("Allocate AOVs")));
        const auto image = film_of(*scene).image(0);
        EXPECT_GT(image->get_pixel(c.width - 1, c.height - 1).x(), 0.f);
    }
}

TEST(RenderLoops, ProgressiveMakesOnePassPerSample) {
    const auto scene = make_scene(50, 41, std::make_shared<GradientIntegrator>(), constant_sampler(3), box_filter(0.5f));
    const std::string log = captured_render(
        [](const Scene* s) { render_parallel_progressive(s, RenderDescription{}, nullptr); }, scene.get());
    // Before the first pass there is no estimate (not a "-nan" one); after the
    // last pass a closing line reports all passes with a finite estimate.
    EXPECT_THAT(log, testing::ContainsRegex(
                         "Progressive rendering: 0/3 SPP \\(0\\.00%\\) \\[spent time [0-9]+\\.[0-9][0-9] seconds\\]"));
    EXPECT_THAT(log, testing::Not(testing::HasSubstr("nan")));
    for (const char* line : {"Progressive rendering: 1/3 SPP (33.33%) [spent time ",
                             "Progressive rendering: 2/3 SPP (66.67%) [spent time ",
                             "Progressive rendering: 3/3 SPP (100.00%) [spent time "}) {
        EXPECT_THAT(log, testing::HasSubstr(line));
    }
    EXPECT_THAT(log, testing::ContainsRegex("3/3 SPP \\(100\\.00%\\) \\[spent time [0-9.]+ seconds, estimated time "
                                            "[0-9]+\\.[0-9][0-9] seconds\\]"));
    for (const float w : film_of(*scene).weights_) {
        ASSERT_EQ(w, 12.f);  // three samples of box weight 4
    }

    struct Reporter : ProgressReporter {
        std::vector<std::string> texts;
        void report_progress(const std::string& text) override { texts.push_back(text); }
    } reporter;
    const auto again = make_scene(8, 8, std::make_shared<GradientIntegrator>(), constant_sampler(2), box_filter(0.5f));
    captured_render([&](const Scene* s) { render_parallel_progressive(s, RenderDescription{}, &reporter); }, again.get());
    EXPECT_THAT(reporter.texts, testing::ElementsAre("Progressive rendering: 0/2 SPP (0.00 %), Camera pos: ",
                                                      "Progressive rendering: 1/2 SPP (50.00 %), Camera pos: "));
}

// A reporter hears of pass i on the calling thread, with exactly i whole passes in
// the film and no tile merging while it looks.
TEST(RenderLoops, ProgressIsReportedOnTheCallerBetweenPasses) {
    constexpr int passes = 6;
    const auto scene =
        make_scene(200, 90, std::make_shared<GradientIntegrator>(), constant_sampler(passes), box_filter(0.5f));
    struct Reporter : ProgressReporter {
        const Film* film = nullptr;
        std::thread::id caller = std::this_thread::get_id();
        std::vector<std::string> faults;
        int calls = 0;
        void report_progress(const std::string&) override {
            if (std::this_thread::get_id() != caller) {
                faults.push_back(fmt::format("report {} came from another thread", calls));
            }
            const std::vector<float> before = film->weights_;
            // Long enough for a still running tile to finish and merge.
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            if (film->weights_ != before) {
                faults.push_back(fmt::format("the film changed during report {}", calls));
            }
            const float expected = 4.f * static_cast<float>(calls);  // box weight 4 per pass
            if (!std::all_of(before.begin(), before.end(), [&](float w) { return w == expected; })) {
                faults.push_back(fmt::format("report {} saw a film of partial passes", calls));
            }
            ++calls;
        }
    } reporter;
    reporter.film = &film_of(*scene);
    RenderDescription description;
    description.thread_count = 4;
    captured_render([&](const Scene* s) { render_parallel_progressive(s, description, &reporter); }, scene.get());
    EXPECT_THAT(reporter.faults, testing::IsEmpty());
    EXPECT_EQ(reporter.calls, passes);
    for (const float w : film_of(*scene).weights_) {
        ASSERT_EQ(w, 4.f * passes);
    }
}

// The stop flag may be set from another thread while a render runs; the render
// then ends early and leaves whole tiles only.
TEST(RenderLoops, StopSetFromAnotherThread) {
    struct StoppingIntegrator : IntegratorType<float, 3> {
        RenderDescription* description = nullptr;
        mutable std::atomic<int> calls{0};
        Color3f trace(const Scene*, SamplerType<float>*, const Ray3f&, int, float*) const override {
            if (++calls == 100) {
                std::thread([this] { description->stop = true; }).join();
            }
            return Color3f(1.f, 1.f, 1.f);
        }
    };
    for (const bool progressive : {false, true}) {
        RenderDescription description;
        const auto integrator = std::make_shared<StoppingIntegrator>();
        integrator->description = &description;
        const auto scene = make_scene(120, 120, integrator, constant_sampler(50), box_filter(0.5f));
        captured_render(
            [&](const Scene* s) {
                progressive ? render_parallel_progressive(s, description, nullptr) : render_parallel(s, description);
            },
            scene.get());
        EXPECT_TRUE(description.stop.load());
        // Far fewer traces than the 720000 of a whole render.
        EXPECT_LT(integrator->calls.load(), 120 * 120 * 50 / 2) << progressive;
    }
}

// A thread that stalls on a tile holds up no one: the others go on with the next
// pass's tiles, and the passes are still logged complete and in order.
TEST(RenderLoops, ProgressivePassesOverlap) {
    if (std::thread::hardware_concurrency() < 2) {
        GTEST_SKIP() << "needs two threads";
    }
    const auto integrator = std::make_shared<StallingIntegrator>(80 * 40);
    const auto scene = make_scene(80, 40, integrator, constant_sampler(2), box_filter(0.5f));
    RenderDescription two_threads;
    two_threads.thread_count = 2;
    const std::string log = captured_render(
        [&](const Scene* s) { render_parallel_progressive(s, two_threads, nullptr); }, scene.get());
    EXPECT_TRUE(integrator->released_by_next_pass.load());
    const std::size_t first = log.find("Progressive rendering: 1/2 SPP");
    ASSERT_NE(first, std::string::npos);
    EXPECT_LT(first, log.find("Progressive rendering: 2/2 SPP"));
    for (const float w : film_of(*scene).weights_) {
        ASSERT_EQ(w, 8.f);  // two samples of box weight 4
    }
}

// The render loops as written out plainly: tiles in index order, a fresh tile
// and sampler clone per tile, one filter evaluation per pixel of a sample's
// footprint, tiles merged in index order. On one thread the loops must leave
// exactly these sums and weights.
void render_plainly(const Scene& scene, int passes, int samples_per_pass) {
    Film& film = film_of(scene);
    const int width = film.size_.x();
    const int height = film.size_.y();
    const ReconstructionFilterType<float>& filter = *film.filter_;
    const Vector2f r = filter.radius_;
    for (int pass = 0; pass < passes; ++pass) {
        for (int index = 0; index < (width + 39) / 40 * ((height + 39) / 40); ++index) {
            const int tiles_x = (width + 39) / 40;
            const Point2i origin(index % tiles_x * 40, index / tiles_x * 40);
            const Vector2i size(std::min(40, width - origin.x()), std::min(40, height - origin.y()));
            FilmTile tile(origin, size, 3, &filter, film.tile_bounds());
            const auto sampler = scene.sampler->clone();
            const int columns = tile.tile_bounds_.max_point.x() - tile.tile_bounds_.min_point.x();
            for (int y = 0; y < size.y(); ++y) {
                for (int x = 0; x < size.x(); ++x) {
                    for (int s = 0; s < samples_per_pass; ++s) {
                        const Point2f u = sampler->next_2d();
                        const Point2f p = sample_position(origin.x() + x, origin.y() + y, u);
                        const Color3f colour = scene.integrator->trace(&scene, sampler.get(),
                                                                       scene.sensor->generate_ray(p), 0, nullptr);
                        const int x1 = std::min(width, static_cast<int>(p.x() + r.x() - 0.5f + 1.0f));
                        const int y1 = std::min(height, static_cast<int>(p.y() + r.y() - 0.5f + 1.0f));
                        for (int py = std::max(0, static_cast<int>(p.y() - r.y() + 0.5f)); py < y1; ++py) {
                            for (int px = std::max(0, static_cast<int>(p.x() - r.x() + 0.5f)); px < x1; ++px) {
                                const float w = filter.evaluate(Point2f(static_cast<float>(px) + 0.5f - p.x(),
                                                                        static_cast<float>(py) + 0.5f - p.y()));
                                if (w > 0.f) {
                                    const int pixel = (py - tile.tile_bounds_.min_point.y()) * columns +
                                                      (px - tile.tile_bounds_.min_point.x());
                                    tile.weights_[static_cast<std::size_t>(pixel)] += w;
                                    for (int c = 0; c < 3; ++c) {
                                        tile.image_tensor_.data()[pixel * 3 + c] += colour[c] * w;
                                    }
                                }
                            }
                        }
                    }
                }
            }
            film.add_tile(tile);
        }
    }
}

TEST(RenderLoops, OneThreadGivesThePlainRenderBitForBit) {
    RenderDescription one_thread;
    one_thread.thread_count = 1;
    PropertySet deterministic;
    deterministic.add_property("sample_count", 3);
    deterministic.add_property("deterministic_seed", true);
    PropertySet tent;
    tent.add_property("radius", Vector2f(1.5f, 0.75f));
    const std::shared_ptr<ReconstructionFilterType<float>> filters[] = {
        std::make_shared<GaussianFilterType<float>>(PropertySet{}), std::make_shared<TentFilterType<float>>(tent),
        box_filter(0.5f)};
    struct Case {
        const char* name;
        Loop run;
        int passes;
        int samples_per_pass;
    };
    const Case cases[] = {
        {"render_parallel", [one_thread](const Scene* s) { render_parallel(s, one_thread); }, 1, 3},
        {"progressive", [one_thread](const Scene* s) { render_parallel_progressive(s, one_thread, nullptr); }, 3, 1},
    };
    for (const auto& filter : filters) {
        for (const Case& c : cases) {
            const auto rendered = make_scene(93, 57, std::make_shared<GradientIntegrator>(),
                                             std::make_shared<IndependentSamplerType<float>>(deterministic), filter);
            const auto plain = make_scene(93, 57, std::make_shared<GradientIntegrator>(),
                                          std::make_shared<IndependentSamplerType<float>>(deterministic), filter);
            captured_render(c.run, rendered.get());
            render_plainly(*plain, c.passes, c.samples_per_pass);
            EXPECT_EQ(film_of(*rendered).weights_, film_of(*plain).weights_) << c.name << ", " << filter->to_string();
            EXPECT_TRUE(film_of(*rendered).image_tensor_ == film_of(*plain).image_tensor_)
                << c.name << ", " << filter->to_string();
        }
    }
}

// Nothing reaches the film when there is nothing to sample or the render is stopped.
TEST(RenderLoops, NoSamplesWithZeroSampleCountOrStop) {
    RenderDescription stopped;
    stopped.stop = true;
    struct Case {
        const char* name;
        Loop loop;
        int spp;
    };
    const Case cases[] = {
        {"render, spp 0", all_loops()[0].run, 0},
        {"render_parallel, spp 0", all_loops()[1].run, 0},
        {"progressive, spp 0", all_loops()[2].run, 0},
        {"render_parallel, stopped", all_loops(stopped)[1].run, 4},
        {"progressive, stopped", all_loops(stopped)[2].run, 4},
    };
    for (const Case& c : cases) {
        const auto scene = make_scene(45, 45, std::make_shared<GradientIntegrator>(), constant_sampler(c.spp),
                                      box_filter(1.f));
        const std::string log = captured_render(c.loop, scene.get());
        const Film& film = film_of(*scene);
        EXPECT_TRUE(std::all_of(film.weights_.begin(), film.weights_.end(), [](float w) { return w == 0.f; }))
            << c.name;
        EXPECT_THAT(log, testing::Not(testing::HasSubstr("Progressive rendering:"))) << c.name;
    }
}

TEST(RenderLoops, AovChannels) {
    struct Case {
        int names;
        unsigned int channels;
        bool buffer;
        Color3f first_three;
    };
    // One or two names still leave the colour's three channels.
    const Case cases[] = {{9, 9, true, {1.f, 2.f, 3.f}},
                          {3, 3, false, {100.f, 200.f, 300.f}},
                          {2, 3, false, {100.f, 200.f, 300.f}},
                          {1, 3, false, {100.f, 200.f, 300.f}}};
    for (const Case& c : cases) {
        for (const NamedLoop& loop : {all_loops()[1], all_loops()[2]}) {
            const auto integrator = std::make_shared<AovIntegrator>(c.names);
            const auto scene = make_scene(42, 41, integrator, constant_sampler(2), box_filter(0.5f));
            const std::string log = captured_render(loop.run, scene.get());
            const Film& film = film_of(*scene);
            EXPECT_EQ(film.channel_count(), c.channels) << c.names << " " << loop.name;
            EXPECT_EQ(integrator->buffer_given.load(), c.buffer) << c.names << " " << loop.name;
            EXPECT_THAT(log, testing::HasSubstr(fmt::format("channel count: {} [", c.channels)));
            EXPECT_EQ(log.find("Allocate AOVs") != std::string::npos, c.channels != 3);
            const auto image = film.image(0);
            EXPECT_EQ(image->get_pixel(41, 40), c.first_three) << c.names << " " << loop.name;
            if (c.channels == 9) {
                EXPECT_EQ(film.image(6)->get_pixel(0, 0), Color3f(7.f, 8.f, 9.f));
            }
        }
    }
}

// What a render adds to the scene (the AOV channels, a film tile per thread) must fit in what
// the scene leaves; otherwise the render is refused before anything is allocated or traced.
TEST(RenderLoops, RenderMemoryBeyondWhatTheSceneLeavesIsRefused) {
    // 100 x 100 pixels: 6 more channels take 240000 bytes; one thread's tile is counted as 42 x 42
    // pixels (40 and the filter's reach on both sides) with 4 channels and the axis terms, 28560
    // bytes (9 channels: 70896).
    struct Case {
        int names;
        std::uint64_t left;
        std::string refusal;  // "" when the render runs
    };
    const Case cases[] = {
        {0, 28560, ""},
        {0, 28559, "The render's film tiles for 1 thread needs 27.9 KiB, more than the 27.9 KiB left of the"},
        {9, 240000 + 70896, ""},
        {9, 240000 + 70895, "The render's film tiles for 1 thread and the film's 9 channels needs 303.6 KiB, more than"},
    };
    RenderDescription one_thread;
    one_thread.thread_count = 1;
    for (const Case& c : cases) {
        for (const NamedLoop& loop : {all_loops(one_thread)[1], all_loops(one_thread)[2]}) {
            SCOPED_TRACE(std::to_string(c.left) + " " + loop.name);
            const auto integrator = std::make_shared<AovIntegrator>(c.names);
            const auto scene = make_scene(100, 100, integrator, constant_sampler(1), box_filter(0.5f));
            scene->memory = MemoryAccount(1u << 20);
            scene->memory.charge("the scene", static_cast<double>((1u << 20) - c.left));
            std::string error;
            testing::internal::CaptureStdout();
            try {
                loop.run(scene.get());
            } catch (const Exception& e) {
                error = e.what();
            }
            testing::internal::GetCapturedStdout();
            if (c.refusal.empty()) {
                EXPECT_EQ(error, "");
                EXPECT_GT(film_of(*scene).weights_[0], 0.f);
                continue;
            }
            EXPECT_EQ(error.rfind(c.refusal, 0), 0u) << error;
            EXPECT_EQ(film_of(*scene).channel_count(), 3u);
            EXPECT_EQ(film_of(*scene).weights_[0], 0.f);
        }
    }
}

TEST(RenderLoops, ThreadCountCapsTheWorkers) {
    for (const int cap : {1, 2}) {
        const auto integrator = std::make_shared<ConcurrencyIntegrator>();
        const auto scene = make_scene(80, 80, integrator, constant_sampler(1), box_filter(0.5f));
        RenderDescription description;
        description.thread_count = cap;
        captured_render([&](const Scene* s) { render_parallel(s, description); }, scene.get());
        captured_render([&](const Scene* s) { render_parallel_progressive(s, description, nullptr); }, scene.get());
        EXPECT_LE(integrator->max_active.load(), cap);
        EXPECT_GE(integrator->max_active.load(), 1);
    }
}

TEST(RenderLoops, RefuseIncompleteScenes) {
    const std::function<void(Scene&)> removals[] = {
        [](Scene& s) { s.integrator.reset(); },
        [](Scene& s) { s.sampler.reset(); },
        [](Scene& s) { s.intersector.reset(); },
        [](Scene& s) { s.sensor.reset(); },
    };
    for (const auto& remove : removals) {
        for (const NamedLoop& loop : all_loops()) {
            const auto scene = make_scene(8, 8, std::make_shared<GradientIntegrator>(), constant_sampler(1),
                                          box_filter(0.5f));
            remove(*scene);
            EXPECT_THROW(loop.run(scene.get()), Exception) << loop.name;
        }
    }
    EXPECT_THROW(render(nullptr), Exception);
}

TEST(RenderLoops, ExceptionFromATaskReachesTheCaller) {
    for (const NamedLoop& loop : all_loops()) {
        const auto scene = make_scene(80, 80, std::make_shared<ThrowingIntegrator>(), constant_sampler(1),
                                      box_filter(0.5f));
        testing::internal::CaptureStdout();
        EXPECT_THROW(loop.run(scene.get()), std::runtime_error) << loop.name;
        testing::internal::GetCapturedStdout();
    }
}

}  // namespace
}  // namespace lumora

#if defined(__SANITIZE_THREAD__)
// The oneTBB library is not built with the race detector, so the detector sees
// neither how the scheduler hands its task objects from one worker to another
// nor how its pool reuses their memory, and reports the scheduler's own header
// code. Only reports whose innermost frame lies in those headers, or that come
// from the scheduler's bookkeeping of split ranges, are dropped; every access
// made by the render code itself is still checked.
extern "C" const char* __tsan_default_suppressions() {
    return "race_top:/oneapi/tbb/\n"
           "race:tbb::detail::d1::fold_tree\n"
           "race:tbb::detail::d1::node::node\n";
}
#endif
