#!/usr/bin/env python3
"""Writes the binary assets of the showcase demo (examples/showcase): images,
the overlay font, three 3DS models, a LightWave object and the music. Every byte is computed
from fixed numbers (by the example demo's and the gallery's generators), so
two runs give identical files.

    python3 examples/showcase/make_assets.py [DATA_DIR]   (default: examples/showcase/data)
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True   # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(HERE, '..'))
import make_assets as base  # noqa: E402  (examples/make_assets.py)
import importlib.util  # noqa: E402

spec = importlib.util.spec_from_file_location('gallery_assets', os.path.join(HERE, '..', 'gallery', 'make_assets.py'))
gallery = importlib.util.module_from_spec(spec)
spec.loader.exec_module(gallery)


def s0(s):
    """A LightWave string: null-terminated, padded to an even length."""
    b = s.encode('ascii') + b'\0'
    return b + (b'\0' if len(b) % 2 else b'')


def lwo_chunk(cid, payload):
    return cid + struct.pack('>I', len(payload)) + payload + (b'\0' if len(payload) % 2 else b'')


def make_lwo():
    """The knot as a LightWave object: one layer, two surfaces in alternate
    stripes along the tube (warm and cold), no texture."""
    verts, _, faces = base.make_knot(segments=72, sides=8, radius=2.4)
    tags = s0('warm') + s0('cold')
    layr = struct.pack('>HH', 0, 0) + struct.pack('>fff', 0, 0, 0) + s0('knot')
    # LightWave is left-handed: engine z is stored negated.
    pnts = b''.join(struct.pack('>fff', x, y, -z) for x, y, z in verts)
    pols = b'FACE' + b''.join(struct.pack('>HHHH', 3, a, c, b) for a, b, c in faces)
    ptag = b'SURF' + b''.join(struct.pack('>HH', i, (i // 16) % 2) for i in range(len(faces)))

    def surf(name, rgb):
        body = s0(name) + s0('')
        body += b'COLR' + struct.pack('>H', 14) + struct.pack('>fff', *rgb) + struct.pack('>H', 0)
        body += b'DIFF' + struct.pack('>H', 6) + struct.pack('>f', 1.0) + struct.pack('>H', 0)
        return lwo_chunk(b'SURF', body)

    form = (b'LWO2' + lwo_chunk(b'TAGS', tags) + lwo_chunk(b'LAYR', layr) + lwo_chunk(b'PNTS', pnts) +
            lwo_chunk(b'POLS', pols) + lwo_chunk(b'PTAG', ptag) +
            surf('warm', (1.0, 0.6, 0.25)) + surf('cold', (0.3, 0.55, 1.0)))
    return b'FORM' + struct.pack('>I', len(form)) + form


def main():
    data = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, 'data')
    images = os.path.join(data, 'images')
    models = os.path.join(data, 'models')
    tga = base.write_tga
    tga(os.path.join(data, 'fonts', 'font.tga'), base.make_font(), alpha=True)
    tga(os.path.join(images, 'loading_bg.tga'), base.make_loading(False))
    tga(os.path.join(images, 'loading_fg.tga'), base.make_loading(True))
    tga(os.path.join(images, 'sky.tga'), base.make_sky())
    tga(os.path.join(images, 'card.tga'), gallery.make_card())
    tga(os.path.join(images, 'ring.tga'), gallery.make_ring_sprite(), alpha=True)
    tga(os.path.join(images, 'title.tga'),
        base.make_text_image(['SHOWCASE'], 512, 128, 9, (1.0, 0.85, 0.4)), alpha=True)
    tga(os.path.join(images, 'credits.tga'),
        base.make_text_image(['the other half', 'of the section types', 'made with vorlant'], 512, 256, 3,
                             (0.9, 0.95, 1.0)), alpha=True)
    tga(os.path.join(models, 'checker.tga'), base.make_checker())
    tga(os.path.join(models, 'env.tga'), base.make_env())
    tga(os.path.join(models, 'cell.tga'), gallery.make_cell_strip())
    base.write_bytes(os.path.join(models, 'knot.3ds'), base.make_3ds())
    base.write_bytes(os.path.join(models, 'sphere.3ds'),
                     gallery.write_3ds(*gallery.grid_sphere(), 'spheremat', 'checker.tga', (120, 200, 255)))
    base.write_bytes(os.path.join(models, 'box.3ds'),
                     gallery.write_3ds(*gallery.grid_sphere(boxed=True), 'spheremat', 'checker.tga',
                                       (120, 200, 255)))
    base.write_bytes(os.path.join(models, 'knot.lwo'), make_lwo())
    base.write_wav(os.path.join(data, 'music', 'music.wav'), base.make_music())


if __name__ == '__main__':
    main()
