# Writes the 3D Tiles samples of this folder and the positions a correct
# reader must give for them. The bytes are laid out here by hand (struct),
# independently of the toolbox's readers; one content is packed by gltfpack
# and wrapped by 3d-tiles-tools, and enu_lods_v11 is enu_lods upgraded by
# 3d-tiles-tools. The expected positions come from this script's own glTF
# decoding and PROJ (through GDAL's osr).
#
#   TOOLS=<folder with gltfpack and 3d-tiles-tools> python3 make_samples.py <folder>
import json, struct, math, os, io, sys, shutil, subprocess
import numpy as np

CT = {5120: ('b', 1), 5121: ('B', 1), 5122: ('h', 2), 5123: ('H', 2), 5125: ('I', 4), 5126: ('f', 4)}
NC = {'SCALAR': 1, 'VEC2': 2, 'VEC3': 3, 'VEC4': 4}


class G:
    def __init__(self):
        self.bin = bytearray()
        self.d = {'asset': {'version': '2.0', 'generator': 'sample-writer'}, 'bufferViews': [], 'accessors': [],
                  'meshes': [], 'nodes': [], 'scenes': [{'nodes': []}], 'scene': 0}

    def align(self, n=4):
        while len(self.bin) % n:
            self.bin.append(0)

    def view(self, data, stride=None, target=None):
        self.align()
        v = {'buffer': 0, 'byteOffset': len(self.bin), 'byteLength': len(data)}
        if stride: v['byteStride'] = stride
        if target: v['target'] = target
        self.bin += data
        self.d['bufferViews'].append(v)
        return len(self.d['bufferViews']) - 1

    def acc(self, view, ctype, count, typ, offset=0, normalized=False, mn=None, mx=None, sparse=None):
        a = {'componentType': ctype, 'count': count, 'type': typ}
        if view is not None: a['bufferView'] = view
        if offset: a['byteOffset'] = offset
        if normalized: a['normalized'] = True
        if mn is not None: a['min'] = mn; a['max'] = mx
        if sparse: a['sparse'] = sparse
        self.d['accessors'].append(a)
        return len(self.d['accessors']) - 1

    def arr(self, values, ctype, typ, normalized=False, target=None, minmax=False):
        values = np.asarray(values)
        fmt, size = CT[ctype]
        data = struct.pack('<%d%s' % (values.size, fmt), *values.ravel().tolist())
        v = self.view(data, target=target)
        n = values.shape[0] if values.ndim > 1 else values.size // NC[typ]
        mn = mx = None
        if minmax:
            vv = values.reshape(n, NC[typ])
            mn = [float(x) for x in vv.min(0)]; mx = [float(x) for x in vv.max(0)]
        return self.acc(v, ctype, n, typ, normalized=normalized, mn=mn, mx=mx)

    def node(self, **kw):
        self.d['nodes'].append(kw)
        i = len(self.d['nodes']) - 1
        return i

    def root(self, i):
        self.d['scenes'][0]['nodes'].append(i)

    def mesh(self, prims, name=None):
        m = {'primitives': prims}
        if name: m['name'] = name
        self.d['meshes'].append(m)
        return len(self.d['meshes']) - 1

    def ext(self, name, required=False):
        self.d.setdefault('extensionsUsed', [])
        if name not in self.d['extensionsUsed']: self.d['extensionsUsed'].append(name)
        if required:
            self.d.setdefault('extensionsRequired', [])
            if name not in self.d['extensionsRequired']: self.d['extensionsRequired'].append(name)

    def glb(self):
        self.align()
        d = dict(self.d)
        d['buffers'] = [{'byteLength': len(self.bin)}]
        j = json.dumps(d, separators=(',', ':')).encode()
        while len(j) % 4: j += b' '
        b = bytes(self.bin)
        total = 12 + 8 + len(j) + 8 + len(b)
        return struct.pack('<III', 0x46546C67, 2, total) + struct.pack('<II', len(j), 0x4E4F534A) + j + \
            struct.pack('<II', len(b), 0x004E4942) + b


def b3dm(glb, feature=None, batch_json=None, batch_len=0):
    ft = dict(feature or {})
    ft.setdefault('BATCH_LENGTH', batch_len)
    ftj = json.dumps(ft, separators=(',', ':')).encode()
    while (28 + len(ftj)) % 8: ftj += b' '
    btj = b''
    if batch_json is not None:
        btj = json.dumps(batch_json, separators=(',', ':')).encode()
        while (28 + len(ftj) + len(btj)) % 8: btj += b' '
    body = ftj + btj + glb
    while (28 + len(body)) % 8: body += b' '
    total = 28 + len(body)
    return struct.pack('<4sIIIIII', b'b3dm', 1, total, len(ftj), 0, len(btj), 0) + body


# ---------------------------------------------------------------- decoding

def mat_trs(n):
    if 'matrix' in n:
        return np.array(n['matrix'], float).reshape(4, 4).T
    t = n.get('translation', [0, 0, 0]); r = n.get('rotation', [0, 0, 0, 1]); s = n.get('scale', [1, 1, 1])
    x, y, z, w = r
    R = np.array([[1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)],
                  [2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)],
                  [2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)]])
    M = np.eye(4); M[:3, :3] = R @ np.diag(s); M[:3, 3] = t
    return M


def read_acc(d, bufs, i):
    a = d['accessors'][i]
    fmt, size = CT[a['componentType']]
    nc = NC[a['type']]
    cnt = a['count']
    dt = np.dtype('<' + fmt)
    if 'bufferView' in a:
        v = d['bufferViews'][a['bufferView']]
        buf = bufs[v.get('buffer', 0)]
        stride = v.get('byteStride', size * nc)
        base = v.get('byteOffset', 0) + a.get('byteOffset', 0)
        out = np.zeros((cnt, nc), float)
        for j in range(cnt):
            out[j] = np.frombuffer(buf, dt, nc, base + j * stride)
    else:
        out = np.zeros((cnt, nc), float)
    if 'sparse' in a:
        sp = a['sparse']
        iv = d['bufferViews'][sp['indices']['bufferView']]
        ifmt, isz = CT[sp['indices']['componentType']]
        idx = np.frombuffer(bufs[iv.get('buffer', 0)], '<' + ifmt, sp['count'],
                            iv.get('byteOffset', 0) + sp['indices'].get('byteOffset', 0))
        vv = d['bufferViews'][sp['values']['bufferView']]
        vals = np.frombuffer(bufs[vv.get('buffer', 0)], dt, sp['count'] * nc,
                             vv.get('byteOffset', 0) + sp['values'].get('byteOffset', 0)).reshape(-1, nc)
        out[idx.astype(int)] = vals
    if a.get('normalized'):
        ct = a['componentType']
        div = {5120: 127.0, 5121: 255.0, 5122: 32767.0, 5123: 65535.0}[ct]
        out = out / div
        if ct in (5120, 5122): out = np.maximum(out, -1.0)
    return out


def tri_indices(mode, idx):
    t = []
    if mode == 4:
        for k in range(0, len(idx) - 2, 3): t.append((idx[k], idx[k + 1], idx[k + 2]))
    elif mode == 5:
        for k in range(len(idx) - 2):
            a, b, c = (idx[k], idx[k + 1], idx[k + 2]) if k % 2 == 0 else (idx[k + 1], idx[k], idx[k + 2])
            t.append((a, b, c))
    elif mode == 6:
        for k in range(1, len(idx) - 1): t.append((idx[0], idx[k], idx[k + 1]))
    return [x for x in t if len(set(x)) == 3]


YUP = np.array([[1, 0, 0, 0], [0, 0, -1, 0], [0, 1, 0, 0], [0, 0, 0, 1]], float)


def decode_gltf(d, bufs, outer, up='Y'):
    """Triangles (list of 3x3 arrays) in the outer frame."""
    tris = []
    A = YUP if up == 'Y' else np.eye(4)
    rtc = d.get('extensions', {}).get('CESIUM_RTC', {}).get('center')
    if rtc is not None:
        T = np.eye(4); T[:3, 3] = rtc; outer = outer @ T

    def walk(ni, parent):
        n = d['nodes'][ni]
        W = parent @ mat_trs(n)
        if 'mesh' in n:
            for p in d['meshes'][n['mesh']]['primitives']:
                mode = p.get('mode', 4)
                if mode not in (4, 5, 6): continue
                pos = read_acc(d, bufs, p['attributes']['POSITION'])[:, :3]
                idx = read_acc(d, bufs, p['indices'])[:, 0].astype(int).tolist() if 'indices' in p else list(range(len(pos)))
                M = outer @ A @ W
                P = (M[:3, :3] @ pos.T).T + M[:3, 3]
                for t in tri_indices(mode, idx):
                    tris.append(P[list(t)])
        for c in n.get('children', []): walk(c, W)

    for r in d['scenes'][d.get('scene', 0)]['nodes']: walk(r, np.eye(4))
    return tris


def split_glb(b):
    assert b[:4] == b'glTF'
    off = 12; j = None; binc = b''
    total = struct.unpack_from('<I', b, 8)[0]
    while off + 8 <= total:
        ln, ty = struct.unpack_from('<II', b, off)
        if ty == 0x4E4F534A: j = json.loads(b[off + 8: off + 8 + ln])
        elif ty == 0x004E4942: binc = b[off + 8: off + 8 + ln]
        off += 8 + ln
    return j, binc


def decode_content(path, world, up):
    b = open(path, 'rb').read()
    if b[:4] == b'b3dm':
        ftj, ftb, btj, btb = struct.unpack_from('<IIII', b, 12)
        ft = json.loads(b[28:28 + ftj]) if ftj else {}
        rtc = ft.get('RTC_CENTER', [0, 0, 0])
        T = np.eye(4); T[:3, 3] = rtc
        d, binc = split_glb(b[28 + ftj + ftb + btj + btb:])
        return decode_gltf(d, [binc], world @ T, up)
    d, binc = split_glb(b)
    return decode_gltf(d, [binc], world, up)


def decode_tileset(path, parent=np.eye(4), out=None):
    out = [] if out is None else out
    ts = json.load(open(path))
    base = os.path.dirname(path)
    up = ts.get('asset', {}).get('gltfUpAxis', 'Y')

    def walk(t, P):
        W = P @ (np.array(t['transform'], float).reshape(4, 4).T if 'transform' in t else np.eye(4))
        cs = ([t['content']] if 'content' in t else []) + t.get('contents', [])
        for c in cs:
            u = c.get('uri', c.get('url'))
            p = os.path.join(base, u)
            if p.endswith('.json'): decode_tileset(p, W, out)
            else: out.extend(decode_content(p, W, up))
        for ch in t.get('children', []): walk(ch, W)

    walk(ts['root'], parent)
    return out

TOOLS = os.environ.get('TOOLS', '.')
from osgeo import gdal

A = 6378137.0; F = 1 / 298.257223563; E2 = F * (2 - F)


def ecef(lat, lon, h):
    la, lo = math.radians(lat), math.radians(lon)
    n = A / math.sqrt(1 - E2 * math.sin(la) ** 2)
    return np.array([(n + h) * math.cos(la) * math.cos(lo), (n + h) * math.cos(la) * math.sin(lo),
                     (n * (1 - E2) + h) * math.sin(la)])


def enu(lat, lon, h):
    la, lo = math.radians(lat), math.radians(lon)
    e = [-math.sin(lo), math.cos(lo), 0]
    n = [-math.sin(la) * math.cos(lo), -math.sin(la) * math.sin(lo), math.cos(la)]
    u = [math.cos(la) * math.cos(lo), math.cos(la) * math.sin(lo), math.sin(la)]
    M = np.eye(4); M[:3, 0] = e; M[:3, 1] = n; M[:3, 2] = u; M[:3, 3] = ecef(lat, lon, h)
    return M


def colmajor(M): return [float(x) for x in M.T.ravel()]


def jpeg_bytes(w=16, h=16):
    drv = gdal.GetDriverByName('MEM')
    ds = drv.Create('', w, h, 3, gdal.GDT_Byte)
    for b in range(3):
        a = np.zeros((h, w), np.uint8); a[: h // 2] = 200 if b == 0 else 30; a[h // 2:] = 40 if b == 0 else 180
        ds.GetRasterBand(b + 1).WriteArray(a)
    gdal.GetDriverByName('JPEG').CreateCopy('/vsimem/t.jpg', ds)
    f = gdal.VSIFOpenL('/vsimem/t.jpg', 'rb'); gdal.VSIFSeekL(f, 0, 2); n = gdal.VSIFTellL(f); gdal.VSIFSeekL(f, 0, 0)
    b = gdal.VSIFReadL(1, n, f); gdal.VSIFCloseL(f); gdal.Unlink('/vsimem/t.jpg')
    return bytes(b)


def grid(n, size, relief, x0=0.0, z0=0.0):
    """Y-up grid: x east, y up, z = -north."""
    pts = []
    for j in range(n + 1):
        for i in range(n + 1):
            x = x0 + size * i / n; z = z0 - size * j / n
            y = relief * math.sin(i * 0.7) * math.cos(j * 0.5)
            pts.append((x, y, z))
    idx = []
    for j in range(n):
        for i in range(n):
            a = j * (n + 1) + i; b = a + 1; c = a + n + 1; d = c + 1
            idx += [a, b, d, a, d, c]
    return np.array(pts, float), idx


def uvs(n):
    return np.array([(i / n, j / n) for j in range(n + 1) for i in range(n + 1)], float)


def textured_material(g, jpeg, wrap=10497):
    v = g.view(jpeg)
    g.d['images'] = [{'bufferView': v, 'mimeType': 'image/jpeg'}]
    g.d['samplers'] = [{'wrapS': wrap, 'wrapT': wrap, 'magFilter': 9729, 'minFilter': 9987}]
    g.d['textures'] = [{'sampler': 0, 'source': 0}]
    g.d['materials'] = [{'pbrMetallicRoughness': {'baseColorTexture': {'index': 0}, 'metallicFactor': 0},
                         'extensions': {'KHR_materials_unlit': {}}}]
    g.ext('KHR_materials_unlit')
    return 0


def c_interleaved_jpeg(x0=0.0, z0=0.0):
    """Float positions and uvs interleaved in one view (stride 20), uint16 indices, JPEG in the GLB, unlit."""
    g = G()
    p, idx = grid(8, 40.0, 2.0, x0, z0)
    t = uvs(8)
    inter = b''.join(struct.pack('<3f2f', *p[k], *t[k]) for k in range(len(p)))
    v = g.view(inter, stride=20, target=34962)
    ap = g.acc(v, 5126, len(p), 'VEC3', 0, mn=[float(x) for x in p.min(0)], mx=[float(x) for x in p.max(0)])
    at = g.acc(v, 5126, len(p), 'VEC2', 12)
    ai = g.arr(idx, 5123, 'SCALAR', target=34963)
    m = textured_material(g, jpeg_bytes())
    batch = g.arr(np.zeros(len(p)), 5126, 'SCALAR')
    g.root(g.node(mesh=g.mesh([{'attributes': {'POSITION': ap, 'TEXCOORD_0': at, '_BATCHID': batch}, 'indices': ai,
                                 'material': m}])))
    return g.glb()


def c_quant_u16(x0, z0):
    """KHR_mesh_quantization: uint16 positions (not normalised) dequantised by the node, uint16
    normalised uvs, uint8 indices, int8 normalised normals."""
    g = G()
    p, idx = grid(4, 20.0, 1.5, x0, z0)
    lo = p.min(0); hi = p.max(0); sc = (hi - lo) / 65535.0
    sc[sc == 0] = 1e-6
    q = np.round((p - lo) / sc).astype(int)
    ap = g.arr(np.hstack([q, np.zeros((len(q), 1), int)]), 5123, 'VEC4')
    g.d['accessors'][ap].update(type='VEC3', min=[int(x) for x in q.min(0)], max=[int(x) for x in q.max(0)])
    g.d['bufferViews'][g.d['accessors'][ap]['bufferView']]['byteStride'] = 8
    at = g.arr(np.round(uvs(4) * 65535).astype(int), 5123, 'VEC2', normalized=True)
    nrm = np.tile([0, 127, 0, 0], (len(p), 1))
    an = g.arr(nrm, 5120, 'VEC4', normalized=True)  # padded to 4 bytes
    g.d['accessors'][an]['type'] = 'VEC3'
    g.d['bufferViews'][g.d['accessors'][an]['bufferView']]['byteStride'] = 4
    ai = g.arr(idx, 5121, 'SCALAR')
    m = textured_material(g, jpeg_bytes(8, 8), 33071)
    g.ext('KHR_mesh_quantization', True)
    g.root(g.node(mesh=g.mesh([{'attributes': {'POSITION': ap, 'TEXCOORD_0': at, 'NORMAL': an}, 'indices': ai,
                                 'material': m}]), translation=[float(x) for x in lo],
                  scale=[float(x) for x in sc]))
    return g.glb()


def strip_of(n):
    # rows of a grid stitched into one strip by degenerate triangles
    s = []
    for j in range(n):
        row = []
        for i in range(n + 1):
            row += [j * (n + 1) + i + n + 1, j * (n + 1) + i]
        if s: s += [s[-1], row[0]]
        s += row
    return s


def c_quant_i16_strip(x0, z0):
    """int16 normalised positions under a node scale, as a triangle strip (mode 5)."""
    g = G()
    p, _ = grid(5, 25.0, 3.0, x0, z0)
    c = (p.min(0) + p.max(0)) / 2; half = (p.max(0) - p.min(0)) / 2; half[half == 0] = 1
    q = np.round((p - c) / half * 32767).astype(int)
    ap = g.arr(np.hstack([q, np.zeros((len(q), 1), int)]), 5122, 'VEC4', normalized=True)
    g.d['accessors'][ap].update(type='VEC3', min=[int(x) for x in q.min(0)], max=[int(x) for x in q.max(0)])
    g.d['bufferViews'][g.d['accessors'][ap]['bufferView']]['byteStride'] = 8
    ai = g.arr(strip_of(5), 5123, 'SCALAR')
    g.ext('KHR_mesh_quantization', True)
    g.root(g.node(mesh=g.mesh([{'attributes': {'POSITION': ap}, 'indices': ai, 'mode': 5,
                                 'material': 0}]), translation=[float(x) for x in c], scale=[float(x) for x in half]))
    g.d['materials'] = [{'pbrMetallicRoughness': {'baseColorFactor': [0.6, 0.5, 0.4, 1]}}]
    return g.glb()


def c_sparse_fan(x0, z0):
    """A sparse accessor over a view, one over zeros, and a fan without indices."""
    g = G()
    p, idx = grid(3, 15.0, 0.0, x0, z0)
    base = g.arr(p.astype(np.float32), 5126, 'VEC3')
    sidx = [5, 6, 9]
    svals = np.array([p[k] + [0, 4.0 + k, 0] for k in sidx], np.float32)
    vi = g.view(struct.pack('<3B', *sidx))
    vv = g.view(svals.tobytes())
    a = g.d['accessors'][base]
    fin = p.copy(); fin[sidx] = svals
    a.update(min=[float(x) for x in fin.min(0)], max=[float(x) for x in fin.max(0)])
    a['sparse'] = {'count': 3, 'indices': {'bufferView': vi, 'componentType': 5121}, 'values': {'bufferView': vv}}
    ai = g.arr(idx, 5123, 'SCALAR')
    # zeros plus three placed vertices: one triangle
    tri = np.array([[x0 + 20, 1, z0], [x0 + 25, 1, z0], [x0 + 20, 1, z0 - 5]], np.float32)
    vi2 = g.view(struct.pack('<3H', 0, 1, 2))
    vv2 = g.view(tri.tobytes())
    az = g.acc(None, 5126, 3, 'VEC3', mn=[float(x) for x in tri.min(0)], mx=[float(x) for x in tri.max(0)], sparse={'count': 3, 'indices': {'bufferView': vi2, 'componentType': 5123},
                                              'values': {'bufferView': vv2}})
    fan = np.array([[x0 + 30, 0, z0 - 5]] + [[x0 + 30 + 4 * math.cos(a), 0, z0 - 5 - 4 * math.sin(a)]
                                             for a in np.linspace(0, 2 * math.pi, 9)], np.float32)
    af = g.arr(fan, 5126, 'VEC3', minmax=True)
    g.root(g.node(mesh=g.mesh([{'attributes': {'POSITION': base}, 'indices': ai},
                               {'attributes': {'POSITION': az}},
                               {'attributes': {'POSITION': af}, 'mode': 6}])))
    return g.glb()


def c_cesium_rtc(centre, x0, z0):
    g = G()
    p, idx = grid(4, 30.0, 2.0, x0, z0)
    ap = g.arr(p.astype(np.float32), 5126, 'VEC3', minmax=True)
    ai = g.arr(idx, 5125, 'SCALAR')
    g.root(g.node(mesh=g.mesh([{'attributes': {'POSITION': ap}, 'indices': ai}])))
    g.d['extensions'] = {'CESIUM_RTC': {'center': [float(x) for x in centre]}}
    g.ext('CESIUM_RTC', True)
    return g.glb()


def region(lat, lon, h, r=0.002):
    return {'region': [math.radians(lon - r), math.radians(lat - r), math.radians(lon + r), math.radians(lat + r),
                       h - 50, h + 50]}


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    open(path, 'wb').write(data if isinstance(data, bytes) else data.encode())


def photo_set(out, lat=30.52, lon=114.36, h=25.0):
    """Root transform ENU->ECEF, region volumes, REPLACE, LODs, b3dm with batch tables, an external set."""
    shutil.rmtree(out, ignore_errors=True)
    write(out + '/Data/L0.b3dm', b3dm(c_interleaved_jpeg(-40, 40), batch_json={'name': ['a']}, batch_len=1))
    write(out + '/Data/L1_0.b3dm', b3dm(c_quant_u16(-40, 40)))
    write(out + '/Data/L1_1.b3dm', b3dm(c_quant_i16_strip(0, 40)))
    write(out + '/Data/L1_2.b3dm', b3dm(c_sparse_fan(-40, 0), feature={'RTC_CENTER': [1.5, -2.0, 0.25]}))
    write(out + '/Data/sub/L2.b3dm', b3dm(c_interleaved_jpeg(0, 0), feature={'RTC_CENTER': [50.0, 60.0, 5.0]}))
    # One content as third-party writers make it: gltfpack packs the grid,
    # 3d-tiles-tools wraps it as a b3dm.
    write(out + '/Data/plain.glb', c_interleaved_jpeg(0, 0))
    subprocess.run([TOOLS + '/gltfpack', '-i', out + '/Data/plain.glb', '-o', out + '/Data/packed.glb'], check=True,
                   capture_output=True)
    subprocess.run([TOOLS + '/3d-tiles-tools', 'glbToB3dm', '-i', out + '/Data/packed.glb', '-o',
                    out + '/Data/L1_3.b3dm', '-f'], check=True, capture_output=True)
    os.unlink(out + '/Data/plain.glb'); os.unlink(out + '/Data/packed.glb')
    sub = {'asset': {'version': '1.0'}, 'geometricError': 5,
           'root': {'boundingVolume': region(lat, lon, h), 'geometricError': 0, 'refine': 'REPLACE',
                    'transform': colmajor(np.array([[1, 0, 0, 10], [0, 1, 0, -10], [0, 0, 1, 0], [0, 0, 0, 1.]])),
                    'content': {'uri': 'L2.b3dm'}}}
    write(out + '/Data/sub/tileset.json', json.dumps(sub, indent=1))
    kids = [{'boundingVolume': region(lat, lon, h, 0.001), 'geometricError': 2, 'refine': 'REPLACE',
             'content': {'uri': 'Data/%s' % n}} for n in ('L1_0.b3dm', 'L1_1.b3dm', 'L1_2.b3dm', 'L1_3.b3dm')]
    kids.append({'boundingVolume': region(lat, lon, h, 0.001), 'geometricError': 2,
                 'content': {'uri': 'Data/sub/tileset.json'}})
    ts = {'asset': {'version': '1.0', 'gltfUpAxis': 'Y'}, 'geometricError': 200,
          'root': {'transform': colmajor(enu(lat, lon, h)), 'boundingVolume': region(lat, lon, h),
                   'geometricError': 50, 'refine': 'REPLACE', 'content': {'uri': 'Data/L0.b3dm'}, 'children': kids}}
    write(out + '/tileset.json', json.dumps(ts, indent=1))


def rtc_set(out, lat=-33.86, lon=151.21, h=40.0):
    """No transforms: RTC_CENTER in ECEF in b3dm, a glb content with CESIUM_RTC, a box volume."""
    shutil.rmtree(out, ignore_errors=True)
    c = ecef(lat, lon, h)
    R = enu(lat, lon, h)[:3, :3]
    # content in glTF Y-up, but oriented to ENU at the place: a node matrix does east-north-up -> ECEF axes
    def oriented(glbbytes):
        return glbbytes
    g = G()
    p, idx = grid(6, 60.0, 3.0, -30, 30)
    # ENU positions to ECEF offsets, then to Y-up (the reader turns Y-up to Z-up: (x,y,z)->(x,-z,y))
    P = np.stack([p[:, 0], -p[:, 2], p[:, 1]], 1)  # ENU
    off = (R @ P.T).T  # ECEF offsets, Z-up
    yup = np.stack([off[:, 0], off[:, 2], -off[:, 1]], 1)
    ap = g.arr(yup.astype(np.float32), 5126, 'VEC3', minmax=True)
    ai = g.arr(idx, 5123, 'SCALAR')
    g.root(g.node(mesh=g.mesh([{'attributes': {'POSITION': ap}, 'indices': ai}])))
    write(out + '/tiles/0.b3dm', b3dm(g.glb(), feature={'RTC_CENTER': [float(x) for x in c]}))
    # CESIUM_RTC content 100 m east
    c2 = ecef(lat, lon + 0.001, h)
    g2 = G()
    ap2 = g2.arr(yup.astype(np.float32), 5126, 'VEC3', minmax=True)
    ai2 = g2.arr(idx, 5123, 'SCALAR')
    g2.root(g2.node(mesh=g2.mesh([{'attributes': {'POSITION': ap2}, 'indices': ai2}])))
    g2.d['extensions'] = {'CESIUM_RTC': {'center': [float(x) for x in c2]}}
    g2.ext('CESIUM_RTC')
    write(out + '/tiles/1.glb', g2.glb())
    ts = {'asset': {'version': '1.0'}, 'extensionsUsed': ['3DTILES_content_gltf'], 'extensionsRequired': ['3DTILES_content_gltf'],
          'extensions': {'3DTILES_content_gltf': {'extensionsUsed': ['CESIUM_RTC'], 'extensionsRequired': ['CESIUM_RTC']}},
          'geometricError': 100,
          'root': {'boundingVolume': {'box': [float(c[0]), float(c[1]), float(c[2]), 200, 0, 0, 0, 200, 0, 0, 0, 200]},
                   'geometricError': 10, 'refine': 'ADD', 'content': {'uri': 'tiles/0.b3dm'},
                   'children': [{'boundingVolume': {'sphere': [float(c2[0]), float(c2[1]), float(c2[2]), 100]},
                                 'geometricError': 0, 'content': {'uri': 'tiles/1.glb'}}]}}
    write(out + '/tileset.json', json.dumps(ts, indent=1))


# ------------------------------------------------ expected project positions

def utm_vertices(folder, epsg):
    """Every distinct vertex of the decoded set, taken by PROJ from ECEF to
    latitude, longitude and ellipsoidal height, then to the UTM zone."""
    from osgeo import osr
    tris = np.array(decode_tileset(os.path.join(folder, 'tileset.json')))
    pts = np.unique(np.round(tris.reshape(-1, 3), 6), axis=0)
    ecef_crs = osr.SpatialReference(); ecef_crs.ImportFromEPSG(4978)
    geo3 = osr.SpatialReference(); geo3.ImportFromEPSG(4979)
    geo2 = osr.SpatialReference(); geo2.ImportFromEPSG(4326)
    utm = osr.SpatialReference(); utm.ImportFromEPSG(epsg)
    for c in (ecef_crs, geo3, geo2, utm): c.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    to_geo = osr.CoordinateTransformation(ecef_crs, geo3)
    to_utm = osr.CoordinateTransformation(geo2, utm)
    out = []
    for p in pts:
        lon, lat, h = to_geo.TransformPoint(*[float(x) for x in p])
        e, n, _ = to_utm.TransformPoint(lon, lat, 0.0)
        out.append('%.4f %.4f %.4f' % (e, n, h))
    return len(tris), sorted(set(out))


if __name__ == '__main__':
    root = sys.argv[1]
    photo_set(root + '/enu_lods')
    subprocess.run([TOOLS + '/3d-tiles-tools', 'upgrade', '-i', root + '/enu_lods', '-o', root + '/enu_lods_v11',
                    '--targetVersion', '1.1', '-f'], check=True, capture_output=True)
    rtc_set(root + '/ecef_rtc')
    for name, epsg in (('enu_lods', 32650), ('ecef_rtc', 32756)):
        n, lines = utm_vertices(root + '/' + name, epsg)
        write(root + '/' + name + '.utm.txt', '# EPSG:%d, %d triangles; E N h of every vertex\n' % (epsg, n) +
              '\n'.join(lines) + '\n')
