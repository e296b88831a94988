#!/usr/bin/env python3
"""Renders bench_render's "sky" scene with Pellux, Blender Cycles and Embree's
path-tracing tutorial and prints their speeds and peak memory side by side.

The scene: a bumpy sphere of about 200k triangles, 2 units across, on a 20 x 20
floor, grey diffuse 0.5 under a white constant sky, 8 bounces, 512 x 512.
bench_render builds it in code and writes its meshes as an OBJ file; this
script renders that file with

- Pellux: the command-line program on a scene file that loads the OBJ file
  ("next", max_depth 8, "embree", tile_based), for its render time and peak
  memory; and bench_render's own figures for the same scene;
- Cycles (Debian `blender`, a peer for measuring only): the same meshes,
  camera and settings, no light sampling of the sky (Pellux has none); its
  sampling time is the time of spp + 1 samples per pixel less that of one;
- Embree's tutorial (Debian `embree-tools`, `pathtracer`; it samples the sky
  as a light): samples per second on the same mesh and view, again from the
  difference between spp + 1 samples and one.

Usage: bench/compare_peers.py BUILD_DIR [--spp N] [--threads 1 8] [--repeat 3] [--ceiling]
The machine should be quiet: the script prints the load average with every
figure. The programs take turns in every round and each figure is the fastest
of --repeat rounds; each ratio is also given as the median of the rounds' own
ratios. It prints every program's parallel efficiency (the time on one thread
over n times the time on n); with --ceiling also the machine's own ceiling of
it, from n single-thread renders run at once.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

WIDTH = HEIGHT = 512
MAX_DEPTH = 8
EYE = (0.0, 1.6, -4.5)
TARGET = (0.0, 0.8, 0.0)
# The OBJ file holds z negated (Pellux's import negates it back); the peers read
# it as it is, so their camera sits at the mirrored place.
PEER_EYE = (EYE[0], EYE[1], -EYE[2])
PEER_TARGET = (TARGET[0], TARGET[1], -TARGET[2])
FOV = 40.0  # horizontal, degrees

BLENDER_SCRIPT = r'''
import bpy, math, sys, time
obj, spp, threads = sys.argv[sys.argv.index("--") + 1:]
spp, threads = int(spp), int(threads)
bpy.ops.wm.read_factory_settings(use_empty=True)
bpy.ops.wm.obj_import(filepath=obj, forward_axis="NEGATIVE_Z", up_axis="Y")
material = bpy.data.materials.new("grey")
material.use_nodes = True
nodes = material.node_tree.nodes
nodes.clear()
diffuse = nodes.new("ShaderNodeBsdfDiffuse")
diffuse.inputs["Color"].default_value = (0.5, 0.5, 0.5, 1.0)
output = nodes.new("ShaderNodeOutputMaterial")
material.node_tree.links.new(diffuse.outputs["BSDF"], output.inputs["Surface"])
for o in bpy.context.scene.objects:
    if o.type == "MESH":
        o.data.materials.clear()
        o.data.materials.append(material)
scene = bpy.context.scene
world = bpy.data.worlds.new("sky")
world.use_nodes = True
world.node_tree.nodes["Background"].inputs["Color"].default_value = (1, 1, 1, 1)
world.node_tree.nodes["Background"].inputs["Strength"].default_value = 1.0
world.cycles.sampling_method = "NONE"
scene.world = world
# Pellux is y-up; the OBJ import turned (x, y, z) into (x, -z, y).
eye = (EYE_X, -EYE_Z, EYE_Y)
target = (TARGET_X, -TARGET_Z, TARGET_Y)
camera_data = bpy.data.cameras.new("camera")
camera_data.sensor_fit = "HORIZONTAL"
camera_data.angle = math.radians(FOV_DEG)
camera = bpy.data.objects.new("camera", camera_data)
scene.collection.objects.link(camera)
camera.location = eye
import mathutils
direction = mathutils.Vector(target) - mathutils.Vector(eye)
camera.rotation_euler = direction.to_track_quat("-Z", "Y").to_euler()
scene.camera = camera
scene.render.engine = "CYCLES"
scene.cycles.device = "CPU"
scene.cycles.samples = spp
scene.cycles.use_adaptive_sampling = False
scene.cycles.use_denoising = False
scene.cycles.max_bounces = MAX_DEPTH
scene.cycles.diffuse_bounces = MAX_DEPTH
scene.cycles.caustics_reflective = False
scene.cycles.caustics_refractive = False
scene.cycles.use_auto_tile = False
# Without persistent data, so that every render takes its own sample count.
scene.render.use_persistent_data = False
scene.render.resolution_x = WIDTH
scene.render.resolution_y = HEIGHT
scene.render.resolution_percentage = 100
scene.render.threads_mode = "FIXED"
scene.render.threads = threads
def render(samples):
    scene.cycles.samples = samples
    start = time.time()
    bpy.ops.render.render()
    return time.time() - start
# Every render builds the scene data again; the sampling time is the difference
# between spp + 1 samples per pixel and one (after a first, warming render).
first = render(1)
one = render(1)
full = render(spp + 1)
print("CYCLES_SECONDS", full, one, first, flush=True)
'''


def load():
    return os.getloadavg()[0]


def peak_kib(command, env=None):
    """Runs command under /usr/bin/time -v; returns (stdout+stderr, max RSS in KiB, seconds)."""
    start = time.time()
    result = subprocess.run(["/usr/bin/time", "-v"] + command, capture_output=True, text=True, env=env)
    seconds = time.time() - start
    if result.returncode != 0:
        sys.exit(f"failed: {' '.join(command)}\n{result.stdout}\n{result.stderr}")
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", result.stderr).group(1))
    return result.stdout + result.stderr, rss, seconds


def write_pellux_scene(directory, obj, spp):
    path = os.path.join(directory, "sky.xml")
    with open(path, "w") as out:
        out.write(f'''<?xml version="1.0" encoding="utf-8"?>
<scene>
    <integrator type="next"><integer name="max_depth" value="{MAX_DEPTH}"/></integrator>
    <intersector type="embree"/>
    <sensor>
        <float name="fov" value="{FOV}"/>
        <transform><lookat origin="{EYE[0]}, {EYE[1]}, {EYE[2]}" target="{TARGET[0]}, {TARGET[1]}, {TARGET[2]}" up="0, 1, 0"/></transform>
        <sampler type="independent"><integer name="sample_count" value="{spp}"/></sampler>
        <film>
            <integer name="width" value="{WIDTH}"/>
            <integer name="height" value="{HEIGHT}"/>
            <string name="filename" value="sky.png"/>
        </film>
    </sensor>
    <shape type="obj">
        <string name="filename" value="{os.path.basename(obj)}"/>
        <bsdf type="diffuse"><rgb name="reflectance" value="0.5"/></bsdf>
    </shape>
    <emitter type="constant"><rgb name="radiance" value="1"/></emitter>
</scene>
''')
    return path


def pellux_run(build, scene, threads):
    """One render of the scene: (render step seconds, peak KiB)."""
    log, rss, _ = peak_kib([os.path.join(build, "src", "pellux"), "--scene_filename", scene,
                            "--render_mode", "tile_based", "--thread_count", str(threads)])
    # The render step alone ("render time: "), not loading or storing.
    return float(re.search(r"render time: ([0-9]+(?:\.[0-9]+)?)", log).group(1)), rss


def cycles_run(script, obj, spp, threads):
    """(seconds of spp + 1 samples per pixel, seconds of one, first render seconds, peak KiB)."""
    log, rss, _ = peak_kib(["blender", "--background", "--factory-startup", "--python", script, "--",
                            obj, str(spp), str(threads)])
    full, one, first = map(float, re.search(r"CYCLES_SECONDS ([0-9.e-]+) ([0-9.e-]+) ([0-9.e-]+)", log).groups())
    return full, one, first, rss


def write_cycles_script(work):
    script = os.path.join(work, "cycles.py")
    text = BLENDER_SCRIPT
    for name, value in {"EYE_X": PEER_EYE[0], "EYE_Y": PEER_EYE[1], "EYE_Z": PEER_EYE[2],
                        "TARGET_X": PEER_TARGET[0], "TARGET_Y": PEER_TARGET[1], "TARGET_Z": PEER_TARGET[2],
                        "FOV_DEG": FOV, "MAX_DEPTH": MAX_DEPTH, "WIDTH": WIDTH, "HEIGHT": HEIGHT}.items():
        text = text.replace(name, repr(value))
    with open(script, "w") as out:
        out.write(text)
    return script


def write_embree_obj(work, obj):
    # The tutorial takes its material from the OBJ file's material library.
    grey = os.path.join(work, "sky_grey.obj")
    with open(os.path.join(work, "sky.mtl"), "w") as out:
        out.write("newmtl grey\nKd 0.5 0.5 0.5\nKs 0 0 0\nillum 1\n")
    with open(grey, "w") as out, open(obj) as mesh:
        out.write("mtllib sky.mtl\nusemtl grey\n")
        out.write(mesh.read())
    return grey


def embree_run(work, grey, spp, threads):
    """(seconds of a run with spp + 1 samples per pixel, seconds of one with one): the tutorial
    renders one frame and exits, so its sampling time is their difference."""
    def seconds(samples):
        command = ["pathtracer", "-i", grey, "--size", str(WIDTH), str(HEIGHT), "--spp", str(samples),
                   "--max-path-length", str(MAX_DEPTH + 1), "--ambientlight", "1", "1", "1",
                   "--vp", *map(str, PEER_EYE), "--vi", *map(str, PEER_TARGET), "--vu", "0", "1", "0",
                   "--fov", str(FOV), "--threads", str(threads), "-o", os.path.join(work, "embree.tga")]
        start = time.time()
        subprocess.run(command, capture_output=True, check=True)
        return time.time() - start
    return seconds(spp + 1), seconds(1)


def concurrently(functions):
    """Runs the functions at once, each in a thread of its own (each starts a process); their results."""
    import concurrent.futures
    with concurrent.futures.ThreadPoolExecutor(len(functions)) as pool:
        return [f.result() for f in [pool.submit(function) for function in functions]]


def median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    return ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", help="Release build directory (with src/pellux and bench/bench_render)")
    parser.add_argument("--spp", type=int, default=16)
    parser.add_argument("--threads", type=int, nargs="+", default=[1, os.cpu_count()])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--skip-cycles", action="store_true")
    parser.add_argument("--skip-embree", action="store_true")
    parser.add_argument("--skip-bench", action="store_true", help="leave out bench_render's own figures")
    parser.add_argument("--ceiling", action="store_true",
                        help="also run as many single-thread renders at once as the largest --threads")
    args = parser.parse_args()

    # The peers are installed by hand; one that is missing is left out, with how to get it.
    for skip, program, package in [("skip_cycles", "blender", "blender"), ("skip_embree", "pathtracer", "embree-tools")]:
        if not getattr(args, skip) and shutil.which(program) is None:
            print(f"{program} not found on PATH: leaving that peer out (install the Debian package "
                  f"{package}, for example `sudo apt-get install {package}`, or pass --{skip.replace('_', '-')})")
            setattr(args, skip, True)

    bench = os.path.join(args.build, "bench", "bench_render")
    for program in [bench, os.path.join(args.build, "src", "pellux")]:
        if not os.access(program, os.X_OK):
            sys.exit(f"{program} not found: build it first, for example "
                     f"`cmake --build {args.build} --target pellux bench_render`")

    work = tempfile.mkdtemp(prefix="pellux_peers_")
    obj = os.path.join(work, "sky.obj")
    env = dict(os.environ, PELLUX_BENCH_SKY_SCENE_OBJ=obj)
    filter_ = "render/sky/" if not args.skip_bench else "render/sky/.*tiles/threads:1/"
    result = subprocess.run([bench, f"--benchmark_filter={filter_}", "--benchmark_format=json",
                             "--benchmark_repetitions=1"], capture_output=True, text=True, env=env, check=True)
    if not args.skip_bench:
        print(f"bench_render (load {load():.1f}):")
        for b in json.loads(result.stdout)["benchmarks"]:
            print(f"  {b['name']}: {b['samples_per_second'] / 1e6:.3f} M samples/s, "
                  f"{b['rays_per_second'] / 1e6:.2f} M rays/s, {b['real_time'] / 1e3:.2f} s")

    samples = WIDTH * HEIGHT * args.spp
    scene = write_pellux_scene(work, obj, args.spp)
    cycles_script = None if args.skip_cycles else write_cycles_script(work)
    grey = None if args.skip_embree else write_embree_obj(work, obj)

    # The programs take turns within every round, so that a slower spell of a shared machine
    # falls on all of them; each figure is the best of its rounds, each ratio also the
    # median of the rounds' own ratios. A peer's sampling time is its fastest run of spp + 1
    # samples per pixel less its fastest run of one: the best of the rounds' differences
    # would favour the rounds where the run of one was slow.
    runs = {}
    for round_ in range(args.repeat):
        for threads in args.threads:
            runs.setdefault(("pellux", threads), []).append(pellux_run(args.build, scene, threads) + (load(),))
            if cycles_script:
                runs.setdefault(("cycles", threads), []).append(
                    cycles_run(cycles_script, obj, args.spp, threads) + (load(),))
            if grey:
                runs.setdefault(("embree", threads), []).append(embree_run(work, grey, args.spp, threads) + (load(),))

    def seconds_of(tool, run):
        return run[0] if tool == "pellux" else run[0] - run[1]

    def best(tool, threads):
        """(seconds, the fastest run's other figures ...)."""
        fastest = min(runs[(tool, threads)])
        if tool == "pellux":
            return fastest
        return (fastest[0] - min(run[1] for run in runs[(tool, threads)]),) + fastest[2:]

    def paired_ratio(tool, threads):
        return median([seconds_of("pellux", p) / seconds_of(tool, q)
                       for p, q in zip(runs[("pellux", threads)], runs[(tool, threads)])])

    for threads in args.threads:
        seconds, rss, before = best("pellux", threads)
        print(f"pellux, {threads} threads: render {seconds:.3f} s, {samples / seconds / 1e6:.3f} M samples/s, "
              f"peak {rss / 1024:.0f} MiB (load {before:.1f})")
        if cycles_script:
            sampling, first, cycles_rss, before = best("cycles", threads)
            print(f"cycles, {threads} threads: sampling {sampling:.3f} s (first render {first:.2f} s), "
                  f"peak {cycles_rss / 1024:.0f} MiB (load {before:.1f}); pellux / cycles time "
                  f"{seconds / sampling:.2f} (median of rounds {paired_ratio('cycles', threads):.2f}), "
                  f"memory {rss / cycles_rss:.2f}")
        if grey:
            embree_seconds, before = best("embree", threads)
            rate = samples / embree_seconds
            print(f"embree pathtracer, {threads} threads: {rate / 1e6:.3f} M samples/s (load {before:.1f}); "
                  f"pellux / embree samples/s {embree_seconds / seconds:.2f} "
                  f"(median of rounds {1 / paired_ratio('embree', threads):.2f})")

    # Parallel efficiency: the time on one thread over n times the time on n.
    most = max(args.threads)
    if 1 in args.threads and most > 1:
        for tool in ["pellux", "cycles", "embree"]:
            if (tool, 1) in runs:
                print(f"{tool} parallel efficiency 1 -> {most} threads: "
                      f"{best(tool, 1)[0] / (most * best(tool, most)[0]):.2f}")

    if args.ceiling and most > 1:
        # What the machine itself allows: `most` single-thread renders at once, each in its
        # own directory, against one alone. A render's threads cannot scale better than
        # independent processes that share nothing but the machine.
        scenes = []
        for k in range(most):
            directory = os.path.join(work, f"ceiling{k}")
            os.makedirs(directory)
            os.symlink(obj, os.path.join(directory, "sky.obj"))
            scenes.append(write_pellux_scene(directory, obj, args.spp))
        alone = best("pellux", 1)[0] if ("pellux", 1) in runs else pellux_run(args.build, scene, 1)[0]
        together = concurrently([lambda s=s: pellux_run(args.build, s, 1)[0] for s in scenes])
        print(f"pellux, {most} single-thread renders at once: mean {sum(together) / most:.3f} s, "
              f"slowest {max(together):.3f} s, one alone {alone:.3f} s; the machine's ceiling of parallel "
              f"efficiency {alone / (sum(together) / most):.2f}")
        if cycles_script:
            def cycles_sampling():
                full, one = cycles_run(cycles_script, obj, args.spp, 1)[:2]
                return full - one
            alone = best("cycles", 1)[0] if ("cycles", 1) in runs else cycles_sampling()
            together = concurrently([cycles_sampling] * most)
            print(f"cycles, {most} single-thread renders at once: mean {sum(together) / most:.3f} s, "
                  f"slowest {max(together):.3f} s, one alone {alone:.3f} s; ceiling "
                  f"{alone / (sum(together) / most):.2f}")


if __name__ == "__main__":
    main()
