#!/usr/bin/env python3
"""Small valid inputs for each fuzz target, written into <out>/<target>/.

The fuzzer starts from these and from the real files of tests/data/; each seed
is a minimal well-formed example of what its parser reads, so mutation reaches
past the first checks.
"""
import base64
import json
import os
import struct
import sys


def put(out, target, name, data):
    d = os.path.join(out, target)
    os.makedirs(d, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def las(fmt=1, minor=2, n=3):
    rec = {0: 20, 1: 28, 2: 26, 3: 34}[fmt]
    hdr_size = 227
    h = bytearray(hdr_size)
    h[0:4] = b"LASF"
    h[24], h[25] = 1, minor
    struct.pack_into("<H", h, 94, hdr_size)
    struct.pack_into("<I", h, 96, hdr_size)
    struct.pack_into("<I", h, 100, 0)
    h[104] = fmt
    struct.pack_into("<H", h, 105, rec)
    struct.pack_into("<I", h, 107, n)
    struct.pack_into("<3d", h, 131, 0.01, 0.01, 0.01)
    struct.pack_into("<3d", h, 155, 500000.0, 3000000.0, 0.0)
    struct.pack_into("<6d", h, 179, 500001.0, 500000.0, 3000001.0, 3000000.0, 10.0, 0.0)
    pts = bytearray()
    for i in range(n):
        r = bytearray(rec)
        struct.pack_into("<3iH", r, 0, 10 * i, 20 * i, 100 * i, 7)
        r[15] = 2
        pts += r
    return bytes(h) + bytes(pts)


def ply_ascii():
    return ("ply\nformat ascii 1.0\nelement vertex 2\nproperty double x\nproperty double y\n"
            "property double z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
            "end_header\n1 2 3 255 0 0\n4 5 6 0 255 0\n")


def ply_binary(big=False):
    e = ">" if big else "<"
    head = ("ply\nformat binary_%s_endian 1.0\nelement vertex 2\nproperty float x\nproperty float y\n"
            "property float z\nproperty ushort intensity\nend_header\n" % ("big" if big else "little"))
    return head.encode() + struct.pack(e + "3fH3fH", 1, 2, 3, 100, 4, 5, 6, 200)


QUAD = [(0, 0, 0), (10, 0, 0), (10, 20, 5), (0, 20, 5)]
FACES = [(0, 1, 2), (0, 2, 3)]


def mesh_ply_ascii(base=(0, 0, 0), texcoord=False, camera=False):
    head = "ply\nformat ascii 1.0\ncomment seed\n"
    if camera:
        head += "element camera 1\nproperty float view\n"
    head += ("element vertex 4\nproperty double x\nproperty double y\nproperty double z\nproperty uchar red\n"
             "element face 2\nproperty list uchar int vertex_indices\n")
    if texcoord:
        head += "property list uchar float texcoord\n"
    body = "7\n" if camera else ""
    for v in QUAD:
        body += "%.3f %.3f %.3f 200\n" % tuple(b + c for b, c in zip(base, v))
    for f in FACES:
        body += "3 %d %d %d" % f + (" 6 0 0 1 0 1 1" if texcoord else "") + "\n"
    return head + "end_header\n" + body


def mesh_ply_binary(big=False, base=(0, 0, 0), edge=False):
    e = ">" if big else "<"
    head = ("ply\nformat binary_%s_endian 1.0\nelement vertex 4\nproperty uchar flag\nproperty double x\n"
            "property double y\nproperty double z\n" % ("big" if big else "little"))
    if edge:
        head += "element edge 1\nproperty int vertex1\nproperty int vertex2\n"
    head += "element face 2\nproperty list uchar int vertex_indices\nelement tristrips 1\nproperty list int int vertex_indices\n"
    body = b""
    for v in QUAD:
        body += struct.pack(e + "B3d", 1, *(b + c for b, c in zip(base, v)))
    if edge:
        body += struct.pack(e + "2i", 0, 1)
    for f in FACES:
        body += struct.pack(e + "B3i", 3, *f)
    body += struct.pack(e + "6i", 5, 0, 1, 2, -1, 3)
    return (head + "end_header\n").encode() + body


def dbf():
    fields = [(b"NAME", b"C", 10, 0), (b"VAL", b"N", 8, 2)]
    rows = [("road", "1.50"), ("河流".encode("gbk").decode("latin1"), "-2")]
    hlen = 32 + 32 * len(fields) + 1
    rlen = 1 + sum(f[2] for f in fields)
    out = bytearray(struct.pack("<BBBBIHH20x", 3, 124, 1, 1, len(rows), hlen, rlen))
    for name, t, ln, dec in fields:
        out += struct.pack("<11sc4xBB14x", name, t, ln, dec)
    out += b"\r"
    for a, b in rows:
        out += b" " + a.encode("latin1").ljust(10)[:10] + b.encode().rjust(8)
    out += b"\x1a"
    return bytes(out)


def shp(kind=5):
    ring = [(0, 0), (0, 10), (10, 10), (10, 0), (0, 0)]
    hole = [(2, 2), (4, 2), (4, 4), (2, 4), (2, 2)]
    recs = []
    if kind == 1:
        recs.append(struct.pack("<idd", 1, 3.0, 4.0))
    else:
        parts = [ring, hole] if kind == 5 else [ring]
        pts = [p for r in parts for p in r]
        body = struct.pack("<i4d2i", kind, 0, 0, 10, 10, len(parts), len(pts))
        start = 0
        for r in parts:
            body += struct.pack("<i", start)
            start += len(r)
        for x, y in pts:
            body += struct.pack("<2d", x, y)
        recs.append(body)
    data = b""
    for i, r in enumerate(recs):
        data += struct.pack(">2i", i + 1, len(r) // 2) + r
    hdr = struct.pack(">7i", 9994, 0, 0, 0, 0, 0, (100 + len(data)) // 2)
    hdr += struct.pack("<2i4d4d", 1000, kind, 0, 0, 10, 10, 0, 0, 0, 0)
    return hdr + data


def gltf_parts():
    pos = struct.pack("<9f", 0, 0, 0, 1, 0, 0, 0, 1, 0)
    idx = struct.pack("<3H", 0, 1, 2) + b"\0\0"
    uv = struct.pack("<6f", 0, 0, 1, 0, 0, 1)
    binary = pos + idx + uv
    doc = {
        "asset": {"version": "2.0"},
        "scene": 0,
        "scenes": [{"nodes": [0]}],
        "nodes": [{"mesh": 0, "translation": [1, 2, 3], "children": [1]}, {"matrix": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1]}],
        "meshes": [{"primitives": [{"attributes": {"POSITION": 0, "TEXCOORD_0": 2}, "indices": 1}]}],
        "buffers": [{"byteLength": len(binary)}],
        "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 36},
                        {"buffer": 0, "byteOffset": 36, "byteLength": 6},
                        {"buffer": 0, "byteOffset": 44, "byteLength": 24}],
        "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3", "min": [0, 0, 0], "max": [1, 1, 0]},
                      {"bufferView": 1, "componentType": 5123, "count": 3, "type": "SCALAR"},
                      {"bufferView": 2, "componentType": 5126, "count": 3, "type": "VEC2"}],
    }
    return doc, binary


def glb():
    doc, binary = gltf_parts()
    j = json.dumps(doc).encode()
    j += b" " * ((4 - len(j) % 4) % 4)
    binary += b"\0" * ((4 - len(binary) % 4) % 4)
    body = struct.pack("<II", len(j), 0x4E4F534A) + j + struct.pack("<II", len(binary), 0x004E4942) + binary
    return struct.pack("<4sII", b"glTF", 2, 12 + len(body)) + body


def gltf_text():
    doc, binary = gltf_parts()
    doc["buffers"][0]["uri"] = "data:application/octet-stream;base64," + base64.b64encode(binary).decode()
    return json.dumps(doc)


def b3dm(rtc=True):
    g = glb()
    ft = json.dumps({"BATCH_LENGTH": 0, "RTC_CENTER": [-2000000.5, 4000000.25, 3000000.0]} if rtc else {"BATCH_LENGTH": 0})
    ft = ft.encode()
    ft += b" " * ((8 - (28 + len(ft)) % 8) % 8)
    return struct.pack("<4sIIIIII", b"b3dm", 1, 28 + len(ft) + len(g), len(ft), 0, 0, 0) + ft + g


def tileset():
    return json.dumps({
        "asset": {"version": "1.0"},
        "geometricError": 100,
        "root": {
            "transform": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -2000000, 4000000, 3000000, 1],
            "boundingVolume": {"box": [0, 0, 0, 10, 0, 0, 0, 10, 0, 0, 0, 10]},
            "geometricError": 10,
            "refine": "REPLACE",
            "content": {"uri": "a.b3dm"},
            "children": [{"boundingVolume": {"region": [-1.2, 0.6, -1.1, 0.7, 0, 100]}, "geometricError": 0,
                          "content": {"uri": "sub/tileset.json"}}],
        },
    })


def metadata(origin="500000.000000,3000000.000000,10.5"):
    return ('<?xml version="1.0" encoding="utf-8"?>\n<ModelMetadata version="1">\n'
            "    <SRS>EPSG:4547</SRS>\n    <SRSOrigin>%s</SRSOrigin>\n"
            "    <Texture><ColorSource>Visible</ColorSource></Texture>\n</ModelMetadata>\n" % origin)


def exif(big=False):
    e = ">" if big else "<"
    # TIFF header, IFD0 with one entry: the GPS IFD pointer.
    out = bytearray((b"MM" if big else b"II") + struct.pack(e + "HI", 42, 8))
    ifd0 = struct.pack(e + "H", 1) + struct.pack(e + "HHII", 0x8825, 4, 1, 26) + struct.pack(e + "I", 0)
    out += ifd0
    # GPS IFD at 26: ref N, lat, ref E, lon, alt ref, alt.
    entries = 6
    data_at = 26 + 2 + 12 * entries + 4
    lat = struct.pack(e + "6I", 39, 1, 54, 1, 2700, 100)
    lon = struct.pack(e + "6I", 116, 1, 23, 1, 1800, 100)
    alt = struct.pack(e + "2I", 4350, 100)
    gps = struct.pack(e + "H", entries)
    gps += struct.pack(e + "HHI", 1, 2, 2) + b"N\0\0\0"
    gps += struct.pack(e + "HHII", 2, 5, 3, data_at)
    gps += struct.pack(e + "HHI", 3, 2, 2) + b"E\0\0\0"
    gps += struct.pack(e + "HHII", 4, 5, 3, data_at + 24)
    gps += struct.pack(e + "HHI", 5, 1, 1) + b"\0\0\0\0"
    gps += struct.pack(e + "HHII", 6, 5, 1, data_at + 48)
    gps += struct.pack(e + "I", 0)
    out += gps + lat + lon + alt
    return bytes(out)


def jpeg_with_exif():
    block = b"Exif\0\0" + exif()
    app1 = b"\xff\xe1" + struct.pack(">H", len(block) + 2) + block
    return b"\xff\xd8" + app1 + b"\xff\xda\0\x02\xff\xd9"


def main():
    out = sys.argv[1]
    for fmt in (0, 1, 2, 3):
        put(out, "las", "f%d.las" % fmt, las(fmt))
    put(out, "las", "v14.las", las(1, 4))
    put(out, "ply", "ascii.ply", ply_ascii())
    put(out, "ply", "le.ply", ply_binary())
    put(out, "ply", "be.ply", ply_binary(True))
    far = (38512345.678, 3412345.678, 45.678)
    put(out, "ply_mesh", "ascii.ply", mesh_ply_ascii())
    put(out, "ply_mesh", "ascii_far_camera.ply", mesh_ply_ascii(far, camera=True))
    put(out, "ply_mesh", "texcoord.ply", mesh_ply_ascii(texcoord=True))
    put(out, "ply_mesh", "le.ply", mesh_ply_binary())
    put(out, "ply_mesh", "be_far.ply", mesh_ply_binary(True, far))
    put(out, "ply_mesh", "le_edge.ply", mesh_ply_binary(base=far, edge=True))
    put(out, "text_points", "xyz", "\0" + "1 2 3\n4.5,5.5,6.5\n# c\n7 8 9 255 0 0\n")
    put(out, "text_points", "pts", "\x01" + "2\n1 2 3 100 10 20 30\n4 5 6 200 40 50 60\n")
    put(out, "dbf", "t.dbf", dbf())
    for k in (1, 3, 5):
        put(out, "shp", "t%d.shp" % k, shp(k))
    put(out, "json", "t.json", tileset())
    put(out, "json", "g.json", gltf_text())
    put(out, "gltf", "t.gltf", gltf_text())
    put(out, "gltf", "t.glb", glb())
    put(out, "b3dm", "rtc.b3dm", b3dm())
    put(out, "b3dm", "plain.b3dm", b3dm(False))
    put(out, "tileset", "tileset.json", tileset())
    put(out, "metadata", "metadata.xml", metadata())
    put(out, "metadata", "wkt.xml", metadata().replace("EPSG:4547", 'PROJCS["x",GEOGCS["g"]]'))
    put(out, "srs_origin", "o1", "500000.000000,3000000.000000,10.5")
    put(out, "srs_origin", "o2", " -1e3 , 2.5e+6 ,0")
    put(out, "exif", "le.tif", exif())
    put(out, "exif", "be.tif", exif(True))
    put(out, "exif", "photo.jpg", jpeg_with_exif())


if __name__ == "__main__":
    main()
