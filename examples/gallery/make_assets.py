#!/usr/bin/env python3
"""Writes the binary assets shared by the gallery demos: TGA images, the
overlay font, three 3DS models and a short beat loop. Every byte is computed
here from fixed numbers, so two runs give identical files.

    python3 examples/gallery/make_assets.py [DATA_DIR]   (default: examples/gallery/data)

The drawing helpers, the font, the knot and the TGA writer are the example
demo's (examples/make_assets.py). Text files (splines, layer files, shaders,
the base script) are kept as they are in examples/gallery/data.
"""
import math
import os
import struct
import sys
import wave
from array import array

sys.dont_write_bytecode = True   # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
import make_assets as base  # noqa: E402  (the example demo's generator)

Image, write_tga, write_bytes, clamp01 = base.Image, base.write_tga, base.write_bytes, base.clamp01


# ---------------------------------------------------------------------------
# Images

def make_card():
    """A test card: colour bars, a grey ramp, a grid and a ring, so that every
    warp, blur and colour change shows plainly."""
    w, h = 256, 160
    img = Image(w, h, (0.1, 0.1, 0.12, 1))
    bars = [(1, 1, 1), (1, 1, 0), (0, 1, 1), (0, 1, 0), (1, 0, 1), (1, 0, 0), (0, 0, 1), (0.1, 0.1, 0.1)]
    for y in range(h):
        for x in range(w):
            if y < 56:
                c = bars[x * len(bars) // w]
                img.set(x, y, (c[0] * 0.85, c[1] * 0.85, c[2] * 0.85, 1))
            elif y < 72:
                v = x / (w - 1)
                img.set(x, y, (v, v, v, 1))
            else:
                on = (x % 32 < 2) or ((y - 72) % 32 < 2)
                g = 0.75 if on else 0.18
                img.set(x, y, (g * 0.9, g * 0.9, g, 1))
    cx, cy = w / 2, 112
    for y in range(72, h):
        for x in range(w):
            d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
            if 30 <= d < 36:
                img.set(x, y, (1.0, 0.55, 0.1, 1))
            elif d < 12:
                img.set(x, y, (1.0, 1.0, 1.0, 1))
    img.text('VORLANT', (w - img.text_width('VORLANT', 3)) // 2, 20, 3, (0, 0, 0))
    return img


def make_cell_strip():
    """Cartoon shading ramp: dark, middle and light bands along the first row."""
    img = Image(64, 4)
    for x in range(64):
        v = 0.25 if x < 22 else 0.6 if x < 46 else 1.0
        for y in range(4):
            img.set(x, y, (v * 0.4, v * 0.8, v, 1))
    return img


def make_bump():
    """A normal map of round studs: x, y, z of the normal mapped to 0..1."""
    img = Image(128, 128)
    for y in range(128):
        for x in range(128):
            u, v = (x % 32) - 15.5, (y % 32) - 15.5
            d = math.hypot(u, v) / 12.0
            nx = ny = 0.0
            if d < 1:
                s = math.sin(d * math.pi) * 0.8
                nx, ny = u / 12.0 * s, v / 12.0 * s
            nz = math.sqrt(max(0.0, 1 - nx * nx - ny * ny))
            img.set(x, y, (nx * 0.5 + 0.5, ny * 0.5 + 0.5, nz * 0.5 + 0.5, 1))
    return img


def make_ring_sprite():
    """A soft ring with alpha, used by the image demos as a second picture."""
    img = Image(64, 64, (0, 0, 0, 0))
    for y in range(64):
        for x in range(64):
            d = math.hypot(x - 31.5, y - 31.5) / 32.0
            a = clamp01(1 - abs(d - 0.7) * 6)
            img.set(x, y, (1.0, 0.8, 0.3, a))
    return img


# ---------------------------------------------------------------------------
# Models

def write_3ds(verts, uvs, faces, material, texture, diffuse):
    """One mesh, one material; engine point (x, y, z) is stored as (x, -z, y)."""
    chunk, cstr = base.chunk, base.cstr
    vdata = struct.pack('<H', len(verts)) + b''.join(struct.pack('<fff', x, -z, y) for x, y, z in verts)
    tdata = struct.pack('<H', len(uvs)) + b''.join(struct.pack('<ff', u, v) for u, v in uvs)
    fdata = struct.pack('<H', len(faces)) + b''.join(struct.pack('<HHHH', a, b, c, 7) for a, b, c in faces)
    fdata += chunk(0x4130, cstr(material) + struct.pack('<H', len(faces)) +
                   b''.join(struct.pack('<H', i) for i in range(len(faces))))
    mesh = chunk(0x4110, vdata) + chunk(0x4140, tdata) + chunk(0x4120, fdata)
    obj = chunk(0x4000, cstr(material) + chunk(0x4100, mesh))
    mat = (chunk(0xA000, cstr(material)) + chunk(0xA010, base.colour24(40, 40, 50)) +
           chunk(0xA020, base.colour24(*diffuse)) + chunk(0xA030, base.colour24(255, 255, 255)) +
           chunk(0xA040, chunk(0x0030, struct.pack('<H', 30))))
    if texture:
        mat += chunk(0xA200, chunk(0xA300, cstr(texture)))
    version = chunk(0x0002, struct.pack('<I', 3))
    return chunk(0x4D4D, version + chunk(0x3D3D, chunk(0xAFFF, mat) + obj))


def grid_sphere(rings=12, segments=20, radius=10.0, boxed=False):
    """A UV sphere; with boxed, every point pushed out onto a cube, so that the
    sphere and the box share one vertex and face layout (for morphing)."""
    verts, uvs, faces = [], [], []
    for i in range(rings + 1):
        th = math.pi * i / rings
        for j in range(segments + 1):
            ph = 2 * math.pi * j / segments
            p = [math.sin(th) * math.cos(ph), math.cos(th), math.sin(th) * math.sin(ph)]
            if boxed:
                m = max(abs(c) for c in p)
                p = [c / m * 0.8 for c in p]
            verts.append([radius * c for c in p])
            uvs.append((j / segments * 2.0, i / rings))
    row = segments + 1
    for i in range(rings):
        for j in range(segments):
            a, b = i * row + j, (i + 1) * row + j
            faces.append((a, b + 1, b))
            faces.append((a, a + 1, b + 1))
    return verts, uvs, faces


# ---------------------------------------------------------------------------
# The beat loop: 4 s at 100 beats per minute, mono 16-bit at 11025 Hz; a kick
# on every beat over a quiet bass, so that `beat` is 1 just after 0, 0.6, 1.2 ...
# (the recorded frames at 1.0 s and 3.0 s fall between and on a kick).

RATE = 11025
SECONDS = 4
BPM = 100


def make_beat_loop():
    beat = 60.0 / BPM
    out = array('h', [0]) * (RATE * SECONDS)
    phase = 0.0
    for i in range(len(out)):
        t = i / RATE
        tb = t - int(t / beat) * beat
        s = 0.0
        if tb < 0.3:
            f = 45 + 90 * math.exp(-tb * 30)
            s += 0.8 * math.sin(2 * math.pi * f * tb) * math.exp(-tb * 9)
        phase += 55.0 / RATE
        s += 0.08 * (1 if (phase % 1.0) < 0.5 else -1)
        v = int(s * 26000)
        out[i] = -32767 if v < -32767 else 32767 if v > 32767 else v
    return out


def write_wav(path, samples):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if sys.byteorder != 'little':
        samples = array('h', samples)
        samples.byteswap()
    with wave.open(path, 'wb') as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(samples.tobytes())


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    data = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, 'data')
    images = os.path.join(data, 'images')
    models = os.path.join(data, 'models')
    write_tga(os.path.join(data, 'fonts', 'font.tga'), base.make_font(), alpha=True)
    write_tga(os.path.join(images, 'loading_bg.tga'), base.make_loading(False))
    write_tga(os.path.join(images, 'loading_fg.tga'), base.make_loading(True))
    write_tga(os.path.join(images, 'sky.tga'), base.make_sky())
    write_tga(os.path.join(images, 'card.tga'), make_card())
    write_tga(os.path.join(images, 'blob.tga'), base.make_blob())
    write_tga(os.path.join(images, 'logo.tga'), base.make_logo(), rle=False)
    write_tga(os.path.join(images, 'ring.tga'), make_ring_sprite(), alpha=True)
    write_tga(os.path.join(images, 'title.tga'),
              base.make_text_image(['GALLERY'], 256, 64, 5, (1.0, 0.85, 0.4)), alpha=True)
    write_tga(os.path.join(models, 'checker.tga'), base.make_checker())
    write_tga(os.path.join(models, 'env.tga'), base.make_env())
    write_tga(os.path.join(models, 'cell.tga'), make_cell_strip())
    write_tga(os.path.join(models, 'bump.tga'), make_bump())
    write_bytes(os.path.join(models, 'knot.3ds'), base.make_3ds())
    write_bytes(os.path.join(models, 'sphere.3ds'),
                write_3ds(*grid_sphere(), 'spheremat', 'checker.tga', (120, 200, 255)))
    write_bytes(os.path.join(models, 'box.3ds'),
                write_3ds(*grid_sphere(boxed=True), 'spheremat', 'checker.tga', (120, 200, 255)))
    write_wav(os.path.join(data, 'music', 'beat.wav'), make_beat_loop())


if __name__ == '__main__':
    main()
