#!/usr/bin/env node
// The toolbox's own LAZ decompressor: `laszip -i in.laz -o out.las`, the
// command line the point-cloud code runs for a LAZ input. The points are
// decoded by npm's laz-perf; the LAS around them (header, records, extended
// records) is rewritten here, so the output is the input file as it would be
// without compression.
//
// Exit status: 0 written; 1 the input could not be read or decoded; 74 the
// output could not be written (a full disk, most often: the points take
// several times the room of the LAZ); 2 a wrong command line; 78 compression
// was asked for, which this program does not do. Nothing is left at the output
// path unless the status is 0.
'use strict';

const fs = require('fs');
const path = require('path');

const EXIT_FAILED = 1;
const EXIT_USAGE = 2;
const EXIT_WRITE_FAILED = 74;  // sysexits EX_IOERR
const EXIT_READS_ONLY = 78;  // sysexits EX_CONFIG: this laszip is set up to read only

let createdOutput = '';

// laz-perf keeps the whole compressed file in its 2 GiB WebAssembly heap.
const MAX_INPUT_BYTES = 2000000000;

// Errors this program names itself; anything else thrown comes from the
// codec on data it cannot decode.
class LazError extends Error {}
class WriteError extends Error {}

function fail(code, text) {
  process.stderr.write('laszip: ' + text + '\n');
  process.exit(code);
}

function parseArgs(argv) {
  let input = '';
  let output = '';
  for (let i = 0; i < argv.length; ++i) {
    if (argv[i] === '-i' && i + 1 < argv.length) input = argv[++i];
    else if (argv[i] === '-o' && i + 1 < argv.length) output = argv[++i];
    else fail(EXIT_USAGE, '用法：laszip -i 输入.laz -o 输出.las');
  }
  if (!input || !output) fail(EXIT_USAGE, '用法：laszip -i 输入.laz -o 输出.las');
  return { input, output };
}

function loadCodec() {
  const places = [
    path.join(__dirname, 'lq-laszip', 'laz-perf.js'),
    path.join(__dirname, 'node_modules', 'laz-perf', 'lib', 'node', 'laz-perf.js'),
  ];
  for (const p of places) {
    if (fs.existsSync(p)) return require(p);
  }
  fail(EXIT_FAILED, '找不到 laz-perf（请运行 scripts/install-deps.sh）');
}

function readExactly(fd, length, position) {
  const b = Buffer.alloc(length);
  let got = 0;
  while (got < length) {
    const n = fs.readSync(fd, b, got, length - got, position + got);
    if (n === 0) break;
    got += n;
  }
  return got === length ? b : null;
}

function u64(b, at) {
  const v = b.readBigUInt64LE(at);
  if (v > BigInt(Number.MAX_SAFE_INTEGER)) return -1;
  return Number(v);
}

// The parts of a LAZ file that are not points: header, the records before
// the points (without the compression record), the bytes between them and the
// points, and the extended records of LAS 1.4.
function readLayout(fd, size) {
  const head = readExactly(fd, Math.min(size, 375), 0);
  if (!head || head.length < 227 || head.toString('latin1', 0, 4) !== 'LASF') throw new LazError('不是 LAS/LAZ 文件');
  const minor = head[25];
  const headerSize = head.readUInt16LE(94);
  const pointOffset = head.readUInt32LE(96);
  const vlrCount = head.readUInt32LE(100);
  const formatByte = head[104];
  if ((formatByte & 0x80) === 0) throw new LazError('输入没有压缩（不是 LAZ）');
  // laz-perf decodes the point formats 0-3 and 6-8, not those that carry
  // waveform packets
  const pointFormat = formatByte & 0x3f;
  if ([4, 5, 9, 10].includes(pointFormat)) throw new LazError('点格式 ' + pointFormat + ' 带波形数据包，本程序不能解码');
  if (headerSize < 227 || headerSize > pointOffset || pointOffset > size) throw new LazError('LAS 头部的长度或点数据偏移无效');
  const header = readExactly(fd, headerSize, 0);
  const vlrs = [];
  let at = headerSize;
  let lazRecord = false;
  for (let i = 0; i < vlrCount; ++i) {
    const vh = at + 54 <= pointOffset ? readExactly(fd, 54, at) : null;
    if (!vh) throw new LazError('变长记录超出点数据偏移');
    const len = vh.readUInt16LE(20);
    if (at + 54 + len > pointOffset) throw new LazError('变长记录超出点数据偏移');
    const user = vh.toString('latin1', 2, 18).replace(/\0.*$/s, '');
    const id = vh.readUInt16LE(18);
    if (user === 'laszip encoded' && id === 22204) lazRecord = true;
    else vlrs.push(readExactly(fd, 54 + len, at));
    at += 54 + len;
  }
  if (!lazRecord) throw new LazError('缺少 LAZ 压缩记录');
  const gap = pointOffset > at ? readExactly(fd, pointOffset - at, at) : Buffer.alloc(0);
  const evlrs = [];
  if (minor >= 4 && headerSize >= 375) {
    const start = u64(header, 235);
    const count = header.readUInt32LE(243);
    let pos = start;
    for (let i = 0; i < count && start > 0; ++i) {
      const eh = pos >= 0 && pos + 60 <= size ? readExactly(fd, 60, pos) : null;
      if (!eh) throw new LazError('扩展变长记录超出文件');
      const len = u64(eh, 20);
      if (len < 0 || pos + 60 + len > size) throw new LazError('扩展变长记录超出文件');
      evlrs.push(readExactly(fd, 60 + len, pos));
      pos += 60 + len;
    }
  }
  return { header, vlrs, gap, evlrs, minor, headerSize, formatByte };
}

// What the system says when the output cannot be written, as this
// program's own error: a full disk is no damaged input.
function writing(fn) {
  try {
    return fn();
  } catch (e) {
    throw new WriteError('无法写出解压后的 LAS（' + (e.code === 'ENOSPC' ? '磁盘空间不足' : e.code || '写入失败') + '）');
  }
}

function writeAll(fd, b) {
  writing(() => {
    let done = 0;
    while (done < b.length) done += fs.writeSync(fd, b, done, b.length - done);
  });
}

async function decompress(input, output) {
  const fd = fs.openSync(input, 'r');
  const size = fs.fstatSync(fd).size;
  if (size > MAX_INPUT_BYTES) throw new LazError('LAZ 文件超过 2 GB，本机的 LAZ 解压程序无法处理');
  const layout = readLayout(fd, size);
  const create = loadCodec();
  const m = await create();
  codec = m;
  const data = m._malloc(size);
  if (!data) throw new LazError('内存不足');
  // read straight into the codec's heap: no second copy of the file
  let got = 0;
  while (got < size) {
    const n = fs.readSync(fd, m.HEAPU8, data + got, Math.min(size - got, 1 << 26), got);
    if (n === 0) throw new LazError('读取输入失败');
    got += n;
  }
  fs.closeSync(fd);
  const z = new m.LASZip();
  z.open(data, size);
  const count = z.getCount();
  const len = z.getPointLength();
  const recordLength = layout.header.readUInt16LE(105);
  if (len !== recordLength) throw new LazError('点记录长度与头部不符');

  const header = Buffer.from(layout.header);
  header[104] = layout.formatByte & 0x3f;
  header.writeUInt32LE(layout.vlrs.length, 100);
  let pointOffset = layout.headerSize + layout.gap.length;
  for (const v of layout.vlrs) pointOffset += v.length;
  header.writeUInt32LE(pointOffset, 96);
  if (layout.evlrs.length > 0) header.writeBigUInt64LE(BigInt(pointOffset) + BigInt(count) * BigInt(len), 235);

  const out = writing(() => fs.openSync(output, 'w'));
  createdOutput = output;
  try {
    writeAll(out, header);
    for (const v of layout.vlrs) writeAll(out, v);
    writeAll(out, layout.gap);
    const point = m._malloc(len);
    const per = Math.max(1, Math.floor((4 << 20) / len));
    const block = Buffer.alloc(per * len);
    for (let done = 0; done < count;) {
      const k = Math.min(per, count - done);
      for (let j = 0; j < k; ++j) {
        z.getPoint(point);
        block.set(m.HEAPU8.subarray(point, point + len), j * len);
      }
      writeAll(out, block.subarray(0, k * len));
      done += k;
    }
    for (const e of layout.evlrs) writeAll(out, e);
    writing(() => fs.fsyncSync(out));
  } finally {
    fs.closeSync(out);
  }
  z.delete();
}

// The codec is built without C++ exception catching: what it throws reaches
// here as the address of the exception object, whose text (a
// std::runtime_error's, the second word of the object) says why it stopped.
// '' when the thrown value is not that or the text is not plain.
function codecReason(m, e) {
  if (!m) return '';
  const address = parseInt(String(e), 10);
  if (!(address > 0) || address % 4 !== 0) return '';
  const heap = m.HEAPU8;
  if (address + 8 > heap.length) return '';
  const text = new DataView(heap.buffer).getUint32(address + 4, true);
  let reason = '';
  for (let i = text; i < heap.length && i < text + 200; ++i) {
    const c = heap[i];
    if (c === 0) return reason;
    if (c < 0x20 || c > 0x7e) return '';
    reason += String.fromCharCode(c);
  }
  return '';
}

let codec = null;

function main() {
  const { input, output } = parseArgs(process.argv.slice(2));
  if (output.toLowerCase().endsWith('.laz')) {
    fail(EXIT_READS_ONLY, '本机的 LAZ 支持只能读取，不能写出 LAZ');
  }
  decompress(input, output).catch((e) => {
    if (createdOutput) {
      try {
        fs.unlinkSync(createdOutput);
      } catch (_) {
        // already gone
      }
    }
    if (e instanceof WriteError) fail(EXIT_WRITE_FAILED, e.message);
    if (e instanceof LazError) fail(EXIT_FAILED, e.message);
    const why = codecReason(codec, e);
    fail(EXIT_FAILED, why ? 'LAZ 点数据无法解码（解码器：' + why + '）' : 'LAZ 点数据无法解码（文件损坏或点格式不受支持）');
  });
}

main();
