#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets: small valid and edge-case files of every
format the program reads, one folder per target (ply, obj, serialized, scene, png, jpeg, exr).

Usage: generate_seed_corpora.py OUTPUT_DIR
Every file is made here from first principles; the fuzzer mutates them from there.
"""
import os
import struct
import sys
import zlib

TRIANGLE = [(0.0, 0.0, 1.0), (1.0, 0.0, 1.0), (0.0, 1.0, 1.0)]
QUAD = [(0.0, 0.0, 0.0), (1.0, 0.0, 0.0), (1.0, 1.0, 0.0), (0.0, 1.0, 0.0)]


# ---------------------------------------------------------------- PLY
def ply(fmt, vertices, faces, extra_vertex_props=(), index_type="int", count_type="uchar",
        extra_elements=""):
    names = ["x", "y", "z"] + [p for p, _ in extra_vertex_props]
    header = ["ply", f"format {fmt} 1.0", "comment seed", f"element vertex {len(vertices)}"]
    header += [f"property float {n}" for n in names]
    header += [f"element face {len(faces)}",
               f"property list {count_type} {index_type} vertex_indices"]
    header.append(extra_elements + "end_header" if extra_elements else "end_header")
    out = ("\n".join(header) + "\n").encode()
    values = [list(v) + [f(i) for _, f in extra_vertex_props] for i, v in enumerate(vertices)]
    if fmt == "ascii":
        for row in values:
            out += (" ".join(f"{x:g}" for x in row) + "\n").encode()
        for face in faces:
            out += (" ".join(str(x) for x in [len(face)] + list(face)) + "\n").encode()
        return out
    e = "<" if fmt == "binary_little_endian" else ">"
    codes = {"uchar": "B", "char": "b", "ushort": "H", "short": "h", "uint": "I", "int": "i"}
    for row in values:
        out += struct.pack(e + "f" * len(row), *row)
    for face in faces:
        out += struct.pack(e + codes[count_type], len(face))
        out += struct.pack(e + codes[index_type] * len(face), *face)
    return out


def ply_seeds():
    normals = (("nx", lambda i: 0.0), ("ny", lambda i: 0.0), ("nz", lambda i: 1.0))
    uvs = (("u", lambda i: i * 0.5), ("v", lambda i: 1.0 - i * 0.5))
    seeds = {}
    for fmt in ("ascii", "binary_little_endian", "binary_big_endian"):
        seeds[f"triangle_{fmt}.ply"] = ply(fmt, TRIANGLE, [(0, 1, 2)])
        seeds[f"quad_normals_uv_{fmt}.ply"] = ply(fmt, QUAD, [(0, 1, 2, 3)], normals + uvs)
    seeds["pentagon.ply"] = ply("ascii", QUAD + [(0.5, 1.5, 0.0)], [(0, 1, 2, 4, 3)])
    seeds["ushort_indices.ply"] = ply("binary_little_endian", TRIANGLE, [(0, 1, 2)],
                                      index_type="ushort", count_type="uint")
    seeds["no_vertices.ply"] = ply("ascii", [], [])
    seeds["bad_index.ply"] = ply("ascii", TRIANGLE, [(0, 1, 7)])
    seeds["short_face.ply"] = ply("ascii", TRIANGLE, [(0, 1)])
    seeds["extra_element.ply"] = ply("ascii", TRIANGLE, [(0, 1, 2)],
                                     extra_elements="element edge 1\nproperty int a\n") + b"5\n"
    seeds["truncated.ply"] = ply("binary_little_endian", QUAD, [(0, 1, 2), (0, 2, 3)])[:-7]
    return seeds


# ---------------------------------------------------------------- OBJ
def obj_seeds():
    return {
        "triangle.obj": b"v 0 0 1\nv 1 0 1\nv 0 1 1\nf 1 2 3\n",
        "quad_uv_normals.obj": b"# quad\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\n"
                               b"vt 1 1\nvt 0 1\nvn 0 0 1\nf 1/1/1 2/2/1 3/3/1 4/4/1\n",
        "negative_indices.obj": b"v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf -3//-1 -2//-1 -1//-1\n",
        "groups.obj": b"mtllib missing.mtl\no a\ng one\nusemtl red\nv 0 0 0\nv 1 0 0\n"
                      b"v 0 1 0\nv 1 1 0\ns 1\nf 1 2 3\ng two\nf 2 4 3\nl 1 2\np 1\n",
        "bad_index.obj": b"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n",
        "degenerate.obj": b"v 0 0 0\nv 1 0 0\nf 1 2\n",
        "vertex_colors.obj": b"v 0 0 0 1 0 0\nv 1 0 0 0 1 0\nv 0 1 0 0 0 1\nvt 0.5 0.5 0\n"
                             b"f 1/1 2/1 3/1\n",
        "empty.obj": b"",
    }


# ---------------------------------------------------------------- serialized meshes
def serialized_body(version, vertices, triangles, flags=0x1000, name=b"mesh"):
    doubles = flags & 0x2000
    fmt = "d" if doubles else "f"
    body = struct.pack("<I", flags)
    if version == 4:
        body += name + b"\0"
    body += struct.pack("<QQ", len(vertices), len(triangles))
    for v in vertices:
        body += struct.pack("<3" + fmt, *v)
    if flags & 0x0001:
        for _ in vertices:
            body += struct.pack("<3" + fmt, 0.0, 0.0, 1.0)
    if flags & 0x0002:
        for i, _ in enumerate(vertices):
            body += struct.pack("<2" + fmt, i * 0.5, 0.25)
    if flags & 0x0008:
        for _ in vertices:
            body += struct.pack("<3" + fmt, 1.0, 0.5, 0.25)
    for t in triangles:
        body += struct.pack("<3I", *t)
    return body


def serialized_file(version, bodies):
    out = b""
    offsets = []
    for body in bodies:
        offsets.append(len(out))
        out += struct.pack("<HH", 0x041C, version) + zlib.compress(body)
    entry = "<I" if version == 3 else "<Q"
    for offset in offsets:
        out += struct.pack(entry, offset)
    return out + struct.pack("<I", len(bodies))


def serialized_seeds():
    seeds = {}
    for version in (3, 4):
        tri = serialized_body(version, TRIANGLE, [(0, 1, 2)])
        full = serialized_body(version, QUAD, [(0, 1, 2), (0, 2, 3)], flags=0x100B)
        wide = serialized_body(version, QUAD, [(0, 1, 2), (0, 2, 3)], flags=0x2003)
        seeds[f"triangle_v{version}.serialized"] = serialized_file(version, [tri])
        seeds[f"all_blocks_v{version}.serialized"] = serialized_file(version, [full])
        seeds[f"two_meshes_v{version}.serialized"] = serialized_file(version, [tri, wide])
    seeds["bad_index.serialized"] = serialized_file(4, [serialized_body(4, TRIANGLE, [(0, 1, 5)])])
    seeds["truncated.serialized"] = serialized_file(3, [serialized_body(3, QUAD, [(0, 1, 2)])])[:-20]
    return seeds


# ---------------------------------------------------------------- PNG
def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width, height, color_type, bit_depth, pixels_per_row, extra=b"", interlace=0):
    """pixels_per_row(y) gives the packed bytes of row y (no filter byte)."""
    raw = b"".join(b"\0" + pixels_per_row(y) for y in range(height))
    ihdr = struct.pack(">IIBBBBB", width, height, bit_depth, color_type, 0, 0, interlace)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + extra +
            png_chunk(b"IDAT", zlib.compress(raw)) + png_chunk(b"IEND", b""))


def png_seeds():
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
    seeds = {}
    w, h = 3, 2
    for color_type, depths in ((0, (1, 2, 4, 8, 16)), (2, (8, 16)), (3, (1, 2, 4, 8)),
                               (4, (8, 16)), (6, (8, 16))):
        for depth in depths:
            row_bytes = (w * channels[color_type] * depth + 7) // 8
            extra = b""
            if color_type == 3:
                extra = png_chunk(b"PLTE", bytes(range(48))) + png_chunk(b"tRNS", b"\x80\xff")
            elif color_type == 0 and depth == 8:
                extra = png_chunk(b"tRNS", b"\0\x07") + png_chunk(b"gAMA", struct.pack(">I", 45455))
            seeds[f"type{color_type}_depth{depth}.png"] = png(
                w, h, color_type, depth, lambda y, n=row_bytes: bytes((y * 53 + i * 29) & 0xFF for i in range(n)),
                extra)
    # Adam7: a 1x1 image has data in the first pass only.
    seeds["interlaced_1x1.png"] = png(1, 1, 2, 8, lambda y: b"\x10\x20\x30", interlace=1)
    seeds["zero_width.png"] = png(0, 1, 2, 8, lambda y: b"")
    seeds["truncated.png"] = png(w, h, 6, 8, lambda y: bytes(12))[:-20]
    return seeds


# ---------------------------------------------------------------- JPEG
ZIGZAG_DC_LUMA_BITS = [0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0]
DC_LUMA_VALUES = list(range(12))
AC_LUMA_BITS = [0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D]
AC_LUMA_VALUES = bytes.fromhex(
    "01020300041105122131410613516107227114328191a1082342b1c11552d1f02433627282090a161718191a"
    "25262728292a3435363738393a434445464748494a535455565758595a636465666768696a737475767778797a"
    "838485868788898a92939495969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4c5c6c7c8c9cad2"
    "d3d4d5d6d7d8d9dae1e2e3e4e5e6e7e8e9eaf1f2f3f4f5f6f7f8f9fa")


def huffman_codes(bits, values):
    codes, code, k = {}, 0, 0
    for length in range(1, 17):
        for _ in range(bits[length - 1]):
            codes[values[k]] = (code, length)
            code += 1
            k += 1
        code <<= 1
    return codes


class BitWriter:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, code, length):
        for i in range(length - 1, -1, -1):
            self.acc = (self.acc << 1) | ((code >> i) & 1)
            self.n += 1
            if self.n == 8:
                self.out.append(self.acc)
                if self.acc == 0xFF:
                    self.out.append(0)  # byte stuffing
                self.acc, self.n = 0, 0

    def flush(self):
        if self.n:
            self.put((1 << (8 - self.n)) - 1, 8 - self.n)
        return bytes(self.out)


def jpeg(width, height, components, sampling=1, restart=0):
    """A baseline JPEG whose blocks carry only their DC term: every 8x8 block is flat."""
    dc = huffman_codes(ZIGZAG_DC_LUMA_BITS, DC_LUMA_VALUES)
    ac = huffman_codes(AC_LUMA_BITS, AC_LUMA_VALUES)

    def segment(marker, data):
        return struct.pack(">BBH", 0xFF, marker, len(data) + 2) + data

    out = b"\xff\xd8" + segment(0xE0, b"JFIF\0\x01\x01\0\0\x01\0\x01\0\0")
    out += segment(0xDB, b"\0" + bytes([1] * 64))
    out += segment(0xC4, b"\x00" + bytes(ZIGZAG_DC_LUMA_BITS) + bytes(DC_LUMA_VALUES))
    out += segment(0xC4, b"\x10" + bytes(AC_LUMA_BITS) + AC_LUMA_VALUES)
    sof = struct.pack(">BHHB", 8, height, width, components)
    for c in range(components):
        factor = sampling if c == 0 else 1
        sof += bytes([c + 1, (factor << 4) | factor, 0])
    out += segment(0xC0, sof)
    if restart:
        out += segment(0xDD, struct.pack(">H", restart))
    sos = bytes([components]) + b"".join(bytes([c + 1, 0x00]) for c in range(components))
    out += segment(0xDA, sos + b"\x00\x3f\x00")
    mcu = 8 * sampling
    mcus = ((width + mcu - 1) // mcu) * ((height + mcu - 1) // mcu)
    writer = BitWriter()
    predictions = [0] * components
    data = b""
    for m in range(mcus):
        if restart and m and m % restart == 0:
            data += writer.flush() + bytes([0xFF, 0xD0 + (m // restart - 1) % 8])
            writer = BitWriter()
            predictions = [0] * components
        for c in range(components):
            for b in range(sampling * sampling if c == 0 else 1):
                value = ((m * 7 + b * 3 + c * 5) % 40 - 20) * 8
                diff = value - predictions[c]
                predictions[c] = value
                size = abs(diff).bit_length()
                writer.put(*dc[size])
                if size:
                    writer.put(diff if diff > 0 else diff + (1 << size) - 1, size)
                writer.put(*ac[0x00])  # end of block
    data += writer.flush()
    return out + data + b"\xff\xd9"


def jpeg_seeds():
    return {
        "grey.jpg": jpeg(16, 8, 1),
        "colour.jpg": jpeg(17, 9, 3),
        "colour_420.jpg": jpeg(20, 18, 3, sampling=2),
        "restart_markers.jpg": jpeg(32, 16, 3, restart=2),
        "cmyk.jpg": jpeg(8, 8, 4),
        "truncated.jpg": jpeg(24, 24, 3)[:-12],
    }


# ---------------------------------------------------------------- OpenEXR
def exr_attribute(name, kind, data):
    return name + b"\0" + kind + b"\0" + struct.pack("<i", len(data)) + data


def exr(width, height, channels=(b"B", b"G", b"R"), pixel_type=2, extra=b"", tiled=False):
    """An uncompressed scan-line file (pixel type 1 = half, 2 = float)."""
    chlist = b"".join(c + b"\0" + struct.pack("<iB3xii", pixel_type, 0, 1, 1) for c in sorted(channels)) + b"\0"
    window = struct.pack("<iiii", 0, 0, width - 1, height - 1)
    header = (b"\x76\x2f\x31\x01" + struct.pack("<I", 2) +
              exr_attribute(b"channels", b"chlist", chlist) +
              exr_attribute(b"compression", b"compression", b"\0") +
              exr_attribute(b"dataWindow", b"box2i", window) +
              exr_attribute(b"displayWindow", b"box2i", window) +
              exr_attribute(b"lineOrder", b"lineOrder", b"\0") +
              exr_attribute(b"pixelAspectRatio", b"float", struct.pack("<f", 1.0)) +
              exr_attribute(b"screenWindowCenter", b"v2f", struct.pack("<ff", 0, 0)) +
              exr_attribute(b"screenWindowWidth", b"float", struct.pack("<f", 1.0)) + extra + b"\0")
    size = 4 if pixel_type == 2 else 2
    lines = []
    for y in range(height):
        data = b""
        for c in range(len(channels)):
            for x in range(width):
                value = (x + y * width + c) / 8.0
                data += struct.pack("<f", value) if size == 4 else struct.pack("<e", value)
        lines.append(struct.pack("<ii", y, len(data)) + data)
    offsets = []
    position = len(header) + 8 * height
    for line in lines:
        offsets.append(position)
        position += len(line)
    return header + b"".join(struct.pack("<Q", o) for o in offsets) + b"".join(lines)


def exr_seeds():
    return {
        "float_rgb.exr": exr(3, 2),
        "half_rgb.exr": exr(2, 2, pixel_type=1),
        "luminance_only.exr": exr(2, 1, channels=(b"Y",)),
        "rgba.exr": exr(2, 2, channels=(b"R", b"G", b"B", b"A")),
        "comment.exr": exr(1, 1, extra=exr_attribute(b"comments", b"string", b"seed")),
        "truncated.exr": exr(4, 4)[:-30],
    }


# ---------------------------------------------------------------- scenes
def scene(body, integrator="normal", intersector=None, width=8, height=6):
    parts = ['<?xml version="1.0"?>', "<scene>", f'<integrator type="{integrator}"/>']
    if intersector:
        parts.append(f'<intersector type="{intersector}"/>')
    parts.append(
        '<sensor><float name="fov" value="40"/><transform><lookat origin="0, 0, -4" '
        'target="0, 0, 0" up="0, 1, 0"/></transform><sampler type="independent">'
        '<integer name="sample_count" value="1"/></sampler><film>'
        f'<integer name="width" value="{width}"/><integer name="height" value="{height}"/>'
        '<string name="filename" value="out.exr"/><rfilter type="box"/></film></sensor>')
    parts.append(body)
    parts.append("</scene>")
    return "\n".join(parts).encode()


def scene_seeds():
    mesh = lambda kind, name, inner="": (
        f'<shape type="{kind}"><string name="filename" value="{name}"/>{inner}</shape>')
    diffuse_tex = lambda name: (
        f'<bsdf type="diffuse"><texture type="bitmap"><string name="filename" value="{name}"/>'
        '</texture></bsdf>')
    seeds = {
        "obj_png_texture.xml": scene(mesh("obj", "mesh.obj", diffuse_tex("texture.png")), "next", "embree"),
        "ply_jpeg_texture.xml": scene(mesh("ply", "mesh.ply", diffuse_tex("texture.jpg")), "pt_diffuse", "octree"),
        "serialized_exr_texture.xml": scene(
            mesh("serialized", "mesh.serialized", diffuse_tex("texture.exr") +
                 '<transform><scale x="2" y="2" z="2"/><rotate x="0" y="1" z="0" angle="30"/></transform>'),
            "whitted", "brute_force"),
        "sphere_materials.xml": scene(
            '<bsdf type="phong" id="p"><rgb name="diffuseReflectance" value="0.5"/>'
            '<rgb name="specularReflectance" value="0.2, 0.1, 0"/>'
            '<float name="exponent" value="8"/></bsdf>'
            '<shape type="sphere"><float name="radius" value="1"/>'
            '<ref id="p"/></shape>'
            '<shape type="sphere"><float name="radius" value="0.5"/><bsdf type="dielectric">'
            '<string name="int_ior" value="bk7"/></bsdf></shape>'
            '<shape type="sphere"><float name="radius" value="0.1"/><bsdf type="mirror"/><emitter type="area"><rgb name="radiance" value="4"/>'
            '</emitter></shape>', "aov"),
        "mixed_texture_sky.xml": scene(
            mesh("obj", "mesh.obj",
                 '<bsdf type="diffuse"><texture type="mix_texture">'
                 '<string name="source_texture_filename" value="texture.png"/>'
                 '<string name="destination_texture_filename" value="texture.png"/></texture></bsdf>') +
            mesh("ply", "mesh.ply", '<bsdf type="diffuse"><texture type="checkerboard">'
                 '<rgb name="color0" value="0.1"/><rgb name="color1" value="0.9"/></texture></bsdf>') +
            '<emitter type="sunsky"><float name="turbidity" value="3"/><float name="hour" value="15"/></emitter>',
            "ambient_occlusion"),
        "constant_environment.xml": scene(
            '<emitter type="constant"><rgb name="radiance" value="1"/></emitter>' +
            mesh("ply", "mesh.ply", '<transform><matrix value="1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1"/></transform>'),
            "simple", width=1, height=1).replace(
                b'<integrator type="simple"/>', b'<integrator type="simple"><point name="position" value="1, 3, -2"/>'
                b'<rgb name="energy" value="90, 85, 80"/></integrator>'),
        "gaussian_filter.xml": scene(mesh("obj", "mesh.obj"), "hit").replace(
            b'<rfilter type="box"/>', b'<rfilter type="gaussian"><vector name="radius" value="1.5, 2"/>'
            b'<float name="standard_deviation" value="0.4"/></rfilter>'),
        "empty.xml": b"",
        "not_a_scene.xml": b"<other/>",
    }
    # The example scenes as they are, but for a film small enough to be rendered: the fuzz
    # target keeps files under their names in ../meshes and ../textures.
    features = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scenes", "features")
    if os.path.isdir(features):
        import re
        # Only the scene files: renders of them may lie beside them.
        for name in sorted(n for n in os.listdir(features) if n.endswith(".xml")):
            text = open(os.path.join(features, name), encoding="utf-8").read()
            text = re.sub(r'(name="(width|height)" value=)"\d+"', r'\1"4"', text)
            text = re.sub(r'(name="sample_count" value=)"\d+"', r'\1"1"', text)
            seeds["feature_" + name] = text.encode()
    return seeds


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: generate_seed_corpora.py OUTPUT_DIR")
    root = sys.argv[1]
    for target, seeds in (("ply", ply_seeds()), ("obj", obj_seeds()), ("serialized", serialized_seeds()),
                          ("png", png_seeds()), ("jpeg", jpeg_seeds()), ("exr", exr_seeds()),
                          ("scene", scene_seeds())):
        folder = os.path.join(root, target)
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
