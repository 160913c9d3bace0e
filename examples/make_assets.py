#!/usr/bin/env python3
"""Writes the binary assets of the example demo: TGA images, the overlay font,
the 3DS model and the music. Every byte is computed here from fixed numbers,
so two runs give identical files.

    python3 examples/make_assets.py [DATA_DIR]     (default: examples/demo/data)

The text files of the demo (scripts, splines, layer files, shaders) are kept
as they are in examples/demo/data; this program writes only the files it owns.
"""
import math
import os
import struct
import sys
import wave
from array import array

# ---------------------------------------------------------------------------
# A 5 x 7 bitmap font: five column bytes per character from ' ' to '~', the
# low bit at the top.
FONT5X7 = bytes([
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5F, 0x00, 0x00, 0x00, 0x07, 0x00, 0x07, 0x00,
    0x14, 0x7F, 0x14, 0x7F, 0x14, 0x24, 0x2A, 0x7F, 0x2A, 0x12, 0x23, 0x13, 0x08, 0x64, 0x62,
    0x36, 0x49, 0x55, 0x22, 0x50, 0x00, 0x05, 0x03, 0x00, 0x00, 0x00, 0x1C, 0x22, 0x41, 0x00,
    0x00, 0x41, 0x22, 0x1C, 0x00, 0x08, 0x2A, 0x1C, 0x2A, 0x08, 0x08, 0x08, 0x3E, 0x08, 0x08,
    0x00, 0x50, 0x30, 0x00, 0x00, 0x08, 0x08, 0x08, 0x08, 0x08, 0x00, 0x60, 0x60, 0x00, 0x00,
    0x20, 0x10, 0x08, 0x04, 0x02, 0x3E, 0x51, 0x49, 0x45, 0x3E, 0x00, 0x42, 0x7F, 0x40, 0x00,
    0x42, 0x61, 0x51, 0x49, 0x46, 0x21, 0x41, 0x45, 0x4B, 0x31, 0x18, 0x14, 0x12, 0x7F, 0x10,
    0x27, 0x45, 0x45, 0x45, 0x39, 0x3C, 0x4A, 0x49, 0x49, 0x30, 0x01, 0x71, 0x09, 0x05, 0x03,
    0x36, 0x49, 0x49, 0x49, 0x36, 0x06, 0x49, 0x49, 0x29, 0x1E, 0x00, 0x36, 0x36, 0x00, 0x00,
    0x00, 0x56, 0x36, 0x00, 0x00, 0x00, 0x08, 0x14, 0x22, 0x41, 0x14, 0x14, 0x14, 0x14, 0x14,
    0x41, 0x22, 0x14, 0x08, 0x00, 0x02, 0x01, 0x51, 0x09, 0x06, 0x32, 0x49, 0x79, 0x41, 0x3E,
    0x7E, 0x11, 0x11, 0x11, 0x7E, 0x7F, 0x49, 0x49, 0x49, 0x36, 0x3E, 0x41, 0x41, 0x41, 0x22,
    0x7F, 0x41, 0x41, 0x22, 0x1C, 0x7F, 0x49, 0x49, 0x49, 0x41, 0x7F, 0x09, 0x09, 0x01, 0x01,
    0x3E, 0x41, 0x41, 0x51, 0x32, 0x7F, 0x08, 0x08, 0x08, 0x7F, 0x00, 0x41, 0x7F, 0x41, 0x00,
    0x20, 0x40, 0x41, 0x3F, 0x01, 0x7F, 0x08, 0x14, 0x22, 0x41, 0x7F, 0x40, 0x40, 0x40, 0x40,
    0x7F, 0x02, 0x04, 0x02, 0x7F, 0x7F, 0x04, 0x08, 0x10, 0x7F, 0x3E, 0x41, 0x41, 0x41, 0x3E,
    0x7F, 0x09, 0x09, 0x09, 0x06, 0x3E, 0x41, 0x51, 0x21, 0x5E, 0x7F, 0x09, 0x19, 0x29, 0x46,
    0x46, 0x49, 0x49, 0x49, 0x31, 0x01, 0x01, 0x7F, 0x01, 0x01, 0x3F, 0x40, 0x40, 0x40, 0x3F,
    0x1F, 0x20, 0x40, 0x20, 0x1F, 0x7F, 0x20, 0x18, 0x20, 0x7F, 0x63, 0x14, 0x08, 0x14, 0x63,
    0x03, 0x04, 0x78, 0x04, 0x03, 0x61, 0x51, 0x49, 0x45, 0x43, 0x00, 0x00, 0x7F, 0x41, 0x41,
    0x02, 0x04, 0x08, 0x10, 0x20, 0x41, 0x41, 0x7F, 0x00, 0x00, 0x04, 0x02, 0x01, 0x02, 0x04,
    0x40, 0x40, 0x40, 0x40, 0x40, 0x00, 0x01, 0x02, 0x04, 0x00, 0x20, 0x54, 0x54, 0x54, 0x78,
    0x7F, 0x48, 0x44, 0x44, 0x38, 0x38, 0x44, 0x44, 0x44, 0x20, 0x38, 0x44, 0x44, 0x48, 0x7F,
    0x38, 0x54, 0x54, 0x54, 0x18, 0x08, 0x7E, 0x09, 0x01, 0x02, 0x08, 0x14, 0x54, 0x54, 0x3C,
    0x7F, 0x08, 0x04, 0x04, 0x78, 0x00, 0x44, 0x7D, 0x40, 0x00, 0x20, 0x40, 0x44, 0x3D, 0x00,
    0x00, 0x7F, 0x10, 0x28, 0x44, 0x00, 0x41, 0x7F, 0x40, 0x00, 0x7C, 0x04, 0x18, 0x04, 0x78,
    0x7C, 0x08, 0x04, 0x04, 0x78, 0x38, 0x44, 0x44, 0x44, 0x38, 0x7C, 0x14, 0x14, 0x14, 0x08,
    0x08, 0x14, 0x14, 0x18, 0x7C, 0x7C, 0x08, 0x04, 0x04, 0x08, 0x48, 0x54, 0x54, 0x54, 0x20,
    0x04, 0x3F, 0x44, 0x40, 0x20, 0x3C, 0x40, 0x40, 0x20, 0x7C, 0x1C, 0x20, 0x40, 0x20, 0x1C,
    0x3C, 0x40, 0x30, 0x40, 0x3C, 0x44, 0x28, 0x10, 0x28, 0x44, 0x0C, 0x50, 0x50, 0x50, 0x3C,
    0x44, 0x64, 0x54, 0x4C, 0x44, 0x00, 0x08, 0x36, 0x41, 0x00, 0x00, 0x00, 0x7F, 0x00, 0x00,
    0x00, 0x41, 0x36, 0x08, 0x00, 0x08, 0x04, 0x08, 0x10, 0x08,
])


def glyph_on(ch, col, row):
    """True when pixel (col 0..4, row 0..6 from the top) of ch is set."""
    code = ord(ch)
    if code < 32 or code > 126 or not 0 <= col < 5 or not 0 <= row < 7:
        return False
    return (FONT5X7[(code - 32) * 5 + col] >> row) & 1 == 1


class Image:
    """RGBA pixels, row 0 at the top; floats 0..1."""

    def __init__(self, width, height, fill=(0.0, 0.0, 0.0, 1.0)):
        self.width, self.height = width, height
        self.px = [list(fill) for _ in range(width * height)]

    def get(self, x, y):
        return self.px[y * self.width + x]

    def set(self, x, y, rgba):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.px[y * self.width + x] = list(rgba)

    def blend(self, x, y, rgb, a):
        if 0 <= x < self.width and 0 <= y < self.height:
            p = self.px[y * self.width + x]
            for c in range(3):
                p[c] = p[c] * (1 - a) + rgb[c] * a
            p[3] = max(p[3], a)

    def text(self, s, x0, y0, scale, rgb, shadow=None):
        """Draws s with its top-left corner at (x0, y0), each font pixel scale x scale."""
        for layer in ((shadow, max(1, scale // 3)), (rgb, 0)) if shadow else ((rgb, 0),):
            colour, off = layer
            for i, ch in enumerate(s):
                for col in range(5):
                    for row in range(7):
                        if glyph_on(ch, col, row):
                            bx, by = x0 + (i * 6 + col) * scale + off, y0 + row * scale + off
                            for dy in range(scale):
                                for dx in range(scale):
                                    self.blend(bx + dx, by + dy, colour, 1.0)

    def text_width(self, s, scale):
        return (len(s) * 6 - 1) * scale


def clamp01(v):
    return 0.0 if v < 0 else 1.0 if v > 1 else v


def write_tga(path, img, alpha=False, rle=True):
    """True-colour TGA, bottom-left origin (the engine's convention), optionally run-length coded."""
    bpp = 4 if alpha else 3
    rows = []
    for y in range(img.height - 1, -1, -1):
        row = []
        for x in range(img.width):
            r, g, b, a = (int(round(clamp01(c) * 255)) for c in img.get(x, y))
            row.append(bytes([b, g, r, a][:bpp]))
        rows.append(row)
    header = struct.pack('<BBBHHBHHHHBB', 0, 0, 10 if rle else 2, 0, 0, 0, 0, 0, img.width, img.height,
                         bpp * 8, 8 if alpha else 0)
    out = bytearray(header)
    for row in rows:
        if not rle:
            for p in row:
                out += p
            continue
        i = 0
        n = len(row)
        while i < n:
            run = 1
            while i + run < n and run < 128 and row[i + run] == row[i]:
                run += 1
            if run > 1:
                out.append(0x80 | (run - 1))
                out += row[i]
                i += run
                continue
            j = i + 1
            while j < n and j - i < 128 and (j + 1 >= n or row[j + 1] != row[j]):
                j += 1
            out.append(j - i - 1)
            for p in row[i:j]:
                out += p
            i = j
    write_bytes(path, bytes(out))


def write_bytes(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(data)


class Lcg:
    """Small fixed random sequence so that the assets never change."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF

    def next(self):
        self.state = (self.state * 1664525 + 1013904223) & 0xFFFFFFFF
        return self.state

    def uniform(self):
        return (self.next() >> 8) / float(1 << 24)


# ---------------------------------------------------------------------------
# Images

# The overlay font: a 16 x 16 grid; cell i holds the character the engine
# maps to cell i (printable ASCII in order, '_' shown as '-').
OVERLAY_CHARS = (" !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^-`"
                 "abcdefghijklmnopqrstuvwxyz{|}~")


def make_font():
    img = Image(256, 256, (1.0, 1.0, 1.0, 0.0))
    for cell, ch in enumerate(OVERLAY_CHARS):
        cx, cy = (cell % 16) * 16, (cell // 16) * 16
        for col in range(5):
            for row in range(7):
                if glyph_on(ch, col, row):
                    for dy in range(2):
                        for dx in range(2):
                            img.set(cx + 3 + col * 2 + dx, cy + 1 + row * 2 + dy, (1, 1, 1, 1))
    return img


def gradient(width, height, top, bottom):
    img = Image(width, height)
    for y in range(height):
        f = y / (height - 1)
        c = [top[i] * (1 - f) + bottom[i] * f for i in range(3)] + [1.0]
        for x in range(width):
            img.set(x, y, c)
    return img


def make_loading(bright):
    img = gradient(256, 256, (0.02, 0.03, 0.10), (0.10, 0.04, 0.16))
    colour = (1.0, 0.85, 0.35) if bright else (0.35, 0.35, 0.45)
    s = 'VORLANT'
    img.text(s, (256 - img.text_width(s, 5)) // 2, 80, 5, colour)
    s = 'loading' if not bright else 'ready'
    img.text(s, (256 - img.text_width(s, 2)) // 2, 140, 2, colour)
    return img


def make_sky():
    img = gradient(256, 256, (0.05, 0.02, 0.20), (0.85, 0.35, 0.20))
    rnd = Lcg(7)
    for _ in range(90):
        x, y = int(rnd.uniform() * 256), int(rnd.uniform() * 150)
        b = 0.5 + 0.5 * rnd.uniform()
        img.blend(x, y, (1, 1, 1), b)
    # a low horizon band of hills
    for x in range(256):
        h = 200 + int(18 * math.sin(x * 0.05) + 9 * math.sin(x * 0.13 + 1.0))
        for y in range(h, 256):
            img.set(x, y, (0.08, 0.04, 0.10, 1))
    return img


def make_text_image(lines, width, height, scale, colour):
    img = Image(width, height, (0, 0, 0, 0))
    total = len(lines) * 9 * scale
    y = (height - total) // 2
    for s in lines:
        img.text(s, (width - img.text_width(s, scale)) // 2, y, scale, colour, shadow=(0.1, 0.0, 0.2))
        y += 9 * scale
    return img


def make_blob():
    img = Image(128, 128)
    for y in range(128):
        for x in range(128):
            d = math.hypot(x - 63.5, y - 63.5) / 64.0
            v = math.exp(-d * d * 9.0)
            img.set(x, y, (v, v * 0.8 + 0.1 * v, min(1.0, v * 1.3), 1))
    return img


def make_logo():
    img = Image(128, 32)
    s = 'VORLANT'
    img.text(s, (128 - img.text_width(s, 3)) // 2, 5, 3, (1, 1, 1))
    return img


def make_env():
    img = Image(128, 128)
    for y in range(128):
        for x in range(128):
            u, v = x / 127.0 * 2 - 1, y / 127.0 * 2 - 1
            d = math.hypot(u, v)
            band = 0.5 + 0.5 * math.cos(d * 9.0)
            img.set(x, y, (clamp01(0.2 + 0.8 * band * (1 - v) / 2), clamp01(0.3 + 0.5 * band),
                           clamp01(0.6 + 0.4 * (1 - d)), 1))
    return img


def make_checker():
    img = Image(128, 128)
    for y in range(128):
        for x in range(128):
            on = ((x // 16) + (y // 16)) % 2 == 0
            img.set(x, y, (0.95, 0.75, 0.2, 1) if on else (0.2, 0.1, 0.45, 1))
    return img


# ---------------------------------------------------------------------------
# The 3DS model: a torus knot tube with texture coordinates and a textured material.

def chunk(cid, payload):
    return struct.pack('<HI', cid, 6 + len(payload)) + payload


def cstr(s):
    return s.encode('ascii') + b'\0'


def colour24(r, g, b):
    return chunk(0x0011, bytes([r, g, b]))


def make_knot(segments=96, sides=10, radius=2.2):
    """Points along a (2,3) torus knot, a tube of `sides` around each."""
    def centre(t):
        p, q = 2, 3
        r = 8 + 3.5 * math.cos(q * t)
        return (r * math.cos(p * t), r * math.sin(p * t), 3.5 * math.sin(q * t))

    verts, uvs, faces = [], [], []
    for i in range(segments + 1):
        t = 2 * math.pi * i / segments
        c, n = centre(t), centre(t + 0.01)
        tangent = [n[k] - c[k] for k in range(3)]
        ln = math.sqrt(sum(v * v for v in tangent))
        tangent = [v / ln for v in tangent]
        ref = (0.0, 0.0, 1.0)
        side = [tangent[1] * ref[2] - tangent[2] * ref[1], tangent[2] * ref[0] - tangent[0] * ref[2],
                tangent[0] * ref[1] - tangent[1] * ref[0]]
        ls = math.sqrt(sum(v * v for v in side))
        side = [v / ls for v in side]
        up = [tangent[1] * side[2] - tangent[2] * side[1], tangent[2] * side[0] - tangent[0] * side[2],
              tangent[0] * side[1] - tangent[1] * side[0]]
        for j in range(sides + 1):
            a = 2 * math.pi * j / sides
            off = [radius * (math.cos(a) * side[k] + math.sin(a) * up[k]) for k in range(3)]
            verts.append([c[k] + off[k] for k in range(3)])
            uvs.append((i / segments * 6.0, j / sides))
    row = sides + 1
    for i in range(segments):
        for j in range(sides):
            a, b = i * row + j, (i + 1) * row + j
            # counter-clockwise seen from outside the tube
            faces.append((a, b + 1, b))
            faces.append((a, a + 1, b + 1))
    return verts, uvs, faces


def make_3ds():
    verts, uvs, faces = make_knot()
    # Engine point (x, y, z) is stored as (x, -z, y) in the file.
    vdata = struct.pack('<H', len(verts)) + b''.join(struct.pack('<fff', x, -z, y) for x, y, z in verts)
    tdata = struct.pack('<H', len(uvs)) + b''.join(struct.pack('<ff', u, v) for u, v in uvs)
    fdata = struct.pack('<H', len(faces)) + b''.join(struct.pack('<HHHH', a, b, c, 7) for a, b, c in faces)
    group = cstr('knotmat') + struct.pack('<H', len(faces)) + b''.join(struct.pack('<H', i)
                                                                          for i in range(len(faces)))
    fdata += chunk(0x4130, group)
    mesh = chunk(0x4110, vdata) + chunk(0x4140, tdata) + chunk(0x4120, fdata)
    obj = chunk(0x4000, cstr('knot') + chunk(0x4100, mesh))
    mat = chunk(0xAFFF, chunk(0xA000, cstr('knotmat')) + chunk(0xA010, colour24(40, 30, 60)) +
                chunk(0xA020, colour24(230, 190, 120)) + chunk(0xA030, colour24(255, 255, 255)) +
                chunk(0xA040, chunk(0x0030, struct.pack('<H', 40))) +
                chunk(0xA200, chunk(0xA300, cstr('checker.tga'))))
    version = chunk(0x0002, struct.pack('<I', 3))
    return chunk(0x4D4D, version + chunk(0x3D3D, mat + obj))


# ---------------------------------------------------------------------------
# The music: 40 s at 120 beats per minute, mono 16-bit at 11025 Hz. A kick on
# every beat, a hat between the beats, a bass line and a square-wave arpeggio.

RATE = 11025
SECONDS = 40
BPM = 120


def note_hz(semitone):
    return 110.0 * 2 ** (semitone / 12.0)


def make_music():
    beat = 60.0 / BPM
    total = RATE * SECONDS
    out = array('h', [0]) * total
    rnd = Lcg(1234)
    noise = [rnd.uniform() * 2 - 1 for _ in range(RATE // 8)]
    bass = [0, 0, 3, 5, 7, 7, 5, 3]            # one note per beat, in semitones from A2
    chords = [(12, 15, 19), (10, 14, 17), (8, 12, 15), (7, 10, 14)]   # one chord per 2 bars
    kick_len, hat_len = int(RATE * 0.25), int(RATE * 0.06)
    phase_bass = phase_arp = 0.0
    for i in range(total):
        t = i / RATE
        b = t / beat
        nb = int(b)
        tb = t - nb * beat                    # seconds since the beat
        s = 0.0
        # The intro (first 4 beats) is bass only; the last 2 s fade out.
        if tb < 0.25 and nb >= 4:
            k = tb * RATE
            if k < kick_len:
                f = 45 + 90 * math.exp(-tb * 30)
                s += 0.75 * math.sin(2 * math.pi * f * tb) * math.exp(-tb * 9)
        th = tb - beat / 2
        if 0 <= th < hat_len / RATE and nb >= 8:
            s += 0.18 * noise[int(th * RATE) % len(noise)] * math.exp(-th * 60)
        phase_bass += note_hz(bass[nb % 8] - 12) / RATE
        s += 0.22 * (1 if (phase_bass % 1.0) < 0.5 else -1) * (0.6 + 0.4 * math.exp(-tb * 4))
        if nb >= 16:
            chord = chords[(nb // 8) % 4]
            step = int(b * 4) % 3
            phase_arp += note_hz(chord[step]) / RATE
            sixteenth = (b * 4) % 1.0
            s += 0.12 * (1 if (phase_arp % 1.0) < 0.3 else -1) * math.exp(-sixteenth * 3)
        if t > SECONDS - 2:
            s *= (SECONDS - t) / 2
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
    data = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, 'demo', 'data')
    write_tga(os.path.join(data, 'fonts', 'font.tga'), make_font(), alpha=True)
    write_tga(os.path.join(data, 'images', 'loading_bg.tga'), make_loading(False))
    write_tga(os.path.join(data, 'images', 'loading_fg.tga'), make_loading(True))
    write_tga(os.path.join(data, 'images', 'sky.tga'), make_sky())
    write_tga(os.path.join(data, 'images', 'title.tga'),
              make_text_image(['VORLANT'], 512, 128, 10, (1.0, 0.85, 0.4)), alpha=True)
    write_tga(os.path.join(data, 'images', 'credits.tga'),
              make_text_image(['an example demo', 'made with vorlant', 'thanks for watching'], 512, 256, 3,
                              (0.9, 0.95, 1.0)), alpha=True)
    write_tga(os.path.join(data, 'images', 'blob.tga'), make_blob())
    write_tga(os.path.join(data, 'images', 'logo.tga'), make_logo(), rle=False)
    write_tga(os.path.join(data, 'models', 'env.tga'), make_env())
    write_tga(os.path.join(data, 'models', 'checker.tga'), make_checker())
    write_bytes(os.path.join(data, 'models', 'knot.3ds'), make_3ds())
    write_wav(os.path.join(data, 'music', 'music.wav'), make_music())


if __name__ == '__main__':
    main()
