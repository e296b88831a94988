#!/usr/bin/env python3
"""Renders the README's pictures into docs/ with the pellux program (standard library only).

    python3 scripts/readme_images.py [--pellux build/release/src/pellux] [--skip-showcase]
                                     [--skip-features]

docs/showcase.png: the showcase scene as the main command renders it, brightened for
display. docs/features_<group>.png: one strip per row of the README's example-scene
table, each feature scene rendered as PNG in a scratch copy of scenes/ and brightened.

pellux writes linear values into its PNG files (no gamma curve), which look dark on a
screen; the pictures here get a display gamma of 2.2. Nothing in the build or the tests
uses this script.
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, ".."))

# The rows of the README's example-scene table, in its order.
GROUPS = {
    "integrators": ["integrator_next", "integrator_pt_diffuse", "integrator_naive_diffuse",
                    "integrator_aov", "integrator_ambient_occlusion", "integrator_hit",
                    "integrator_normal", "integrator_whitted", "integrator_simple",
                    "integrator_rtiow"],
    "filters": ["filter_box", "filter_gaussian", "filter_tent"],
    "intersectors": ["intersector_brute_force", "intersector_octree", "intersector_embree"],
    "textures": ["texture_bitmap", "texture_checkerboard", "texture_mix"],
    "emitters": ["emitter_area", "emitter_constant", "emitter_sunsky"],
}
COLUMNS = 5
GAP = 4
# Filter scenes are rendered at a low resolution on purpose; they are enlarged
# (pixel by pixel) so the difference between the filters stays visible.
ENLARGE = {"filters": 2}


def read_png(path):
    """Returns (width, height, rows) of an 8-bit RGB or RGBA PNG; rows hold RGB bytes."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG file")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, color_type, _, _, interlace = header
    if depth != 8 or color_type not in (2, 6) or interlace:
        raise ValueError(f"{path}: only 8-bit, non-interlaced RGB or RGBA PNG files are read")
    channels = 3 if color_type == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind = raw[start]
        line = bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                predictor = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                line[i] = (line[i] + predictor) & 255
        previous = line
        if channels == 4:
            line = bytearray(b for i, b in enumerate(line) if i % 4 != 3)
        rows.append(line)
    return width, height, rows


def write_png(path, width, height, rows):
    raw = b"".join(b"\x00" + bytes(row) for row in rows)

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


GAMMA = bytes(round(255 * (v / 255) ** (1 / 2.2)) for v in range(256))


def brighten(rows):
    return [bytearray(row.translate(GAMMA)) for row in rows]


def enlarge(width, height, rows, factor):
    out = []
    for row in rows:
        wide = bytearray()
        for x in range(width):
            wide += row[3 * x:3 * x + 3] * factor
        out += [wide] * factor
    return width * factor, height * factor, out


def render(pellux, scene, film_filename, extra=()):
    command = [pellux, "--scene_filename", scene, "--film_filename", film_filename, *extra]
    print("+", " ".join(command), flush=True)
    result = subprocess.run(command, stdout=subprocess.DEVNULL)
    if result.returncode != 0:
        sys.exit(f"readme_images: {scene} failed with status {result.returncode}")


def strip(images):
    """Lays the images out left to right in rows of COLUMNS, on a white background."""
    width = max(w for w, _, _ in images)
    height = max(h for _, h, _ in images)
    columns = min(COLUMNS, len(images))
    lines = (len(images) + columns - 1) // columns
    sheet_w = columns * width + (columns - 1) * GAP
    sheet_h = lines * height + (lines - 1) * GAP
    rows = [bytearray(b"\xff" * (3 * sheet_w)) for _ in range(sheet_h)]
    for k, (w, h, image) in enumerate(images):
        x0 = (k % columns) * (width + GAP)
        y0 = (k // columns) * (height + GAP)
        for y in range(h):
            rows[y0 + y][3 * x0:3 * (x0 + w)] = image[y]
    return sheet_w, sheet_h, rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pellux", default=os.path.join(ROOT, "build", "release", "src", "pellux"))
    parser.add_argument("--skip-showcase", action="store_true")
    parser.add_argument("--skip-features", action="store_true")
    args = parser.parse_args()
    pellux = os.path.abspath(args.pellux)
    docs = os.path.join(ROOT, "docs")
    os.makedirs(docs, exist_ok=True)

    with tempfile.TemporaryDirectory(prefix="pellux_readme_") as scratch:
        # A scratch copy of the scenes, so the checkout's own images stay as they are.
        for shared in ("meshes", "textures"):
            os.symlink(os.path.join(ROOT, "scenes", shared), os.path.join(scratch, shared))
        for folder in ("features", "showcase"):
            os.makedirs(os.path.join(scratch, folder))
            for name in os.listdir(os.path.join(ROOT, "scenes", folder)):
                if name.endswith(".xml"):
                    shutil.copy(os.path.join(ROOT, "scenes", folder, name),
                                os.path.join(scratch, folder, name))

        if not args.skip_showcase:
            render(pellux, os.path.join(scratch, "showcase", "showcase.xml"), "showcase.png")
            w, h, rows = read_png(os.path.join(scratch, "showcase", "showcase.png"))
            write_png(os.path.join(docs, "showcase.png"), w, h, brighten(rows))

        for group, scenes in ({} if args.skip_features else GROUPS).items():
            images = []
            for name in scenes:
                render(pellux, os.path.join(scratch, "features", name + ".xml"), name + ".png")
                w, h, rows = read_png(os.path.join(scratch, "features", name + ".png"))
                rows = brighten(rows)
                if group in ENLARGE:
                    w, h, rows = enlarge(w, h, rows, ENLARGE[group])
                images.append((w, h, rows))
            w, h, rows = strip(images)
            write_png(os.path.join(docs, f"features_{group}.png"), w, h, rows)
    print("readme_images: pictures written to", docs)


if __name__ == "__main__":
    main()
