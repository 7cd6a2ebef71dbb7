// The page's worker: holds the WebAssembly module and does every long step, so the page keeps
// answering. Messages: {id, op, ...} with op "compress" or "open" (a file), "fromText" (a pasted
// text or link form), "qr", "text" or "link" (a compact file's bytes); answers {id, ok, ...}.
"use strict";
const modulePromise = OstrelModule({ print: () => {}, printErr: () => {} }).then((M) => {
  for (const dir of ["/in", "/out"]) M.FS.mkdir(dir);
  return M;
});

const MAX_PIXELS = 64 * 1024 * 1024;  // the engine's default pixel cap

// Our own error shape, as the module reports it (kind: ostrel::ErrorKind's value).
const Kind = { Other: 0, CannotRead: 1, NotAPicture: 3, Damaged: 4, Unsupported: 5, TooLarge: 6 };
class Failure extends Error {
  constructor(kind, reason, extra) { super(reason); Object.assign(this, { kind, reason }, extra); }
}

function call(M, name, args) {
  const held = [];
  const converted = args.map((a) => {
    if (typeof a !== "string") return a;
    const size = a.length * 3 + 1, ptr = M._malloc(size);
    M.stringToUTF8(a, ptr, size);
    held.push(ptr);
    return ptr;
  });
  try {
    return JSON.parse(M.UTF8ToString(M["_" + name](...converted)));
  } finally {
    held.forEach((p) => M._free(p));
  }
}

function check(answer) {
  if (!answer.ok) throw new Failure(answer.kind, answer.reason, { errno: answer.errno });
  return answer;
}

// The picture the module holds, as RGBA for a canvas.
function rgbaOf(M, answer) {
  const n = answer.width * answer.height, c = answer.components;
  const src = M.HEAPU8.subarray(answer.samples, answer.samples + n * c);
  const out = new Uint8ClampedArray(n * 4);
  for (let i = 0, j = 0; i < n; i++, j += c) {
    out[i * 4] = src[j];
    out[i * 4 + 1] = src[c === 3 ? j + 1 : j];
    out[i * 4 + 2] = src[c === 3 ? j + 2 : j];
    out[i * 4 + 3] = 255;
  }
  return out;
}

function formatOf(b) {
  if (b.length >= 2 && b[0] === 0x42 && b[1] === 0x4d) return "bmp";
  if (b.length >= 3 && b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff) return "jpeg";
  if (b.length >= 8 && b[0] === 0x89 && b[1] === 0x50 && b[2] === 0x4e && b[3] === 0x47) return "png";
  return null;
}

// The size a JPEG declares (its first frame header) and the Exif APP1 payloads before its first
// scan, read without decoding anything.
function jpegHeader(b) {
  let i = 2, size = null;
  const exif = [];
  while (i + 4 <= b.length) {
    if (b[i] !== 0xff) break;
    const m = b[i + 1];
    if (m === 0xff) { i++; continue; }
    if (m === 0x01 || (m >= 0xd0 && m <= 0xd8)) { i += 2; continue; }
    const len = (b[i + 2] << 8) | b[i + 3];
    if (len < 2) break;
    if (m >= 0xc0 && m <= 0xcf && m !== 0xc4 && m !== 0xc8 && m !== 0xcc && i + 9 <= b.length && !size)
      size = { height: (b[i + 5] << 8) | b[i + 6], width: (b[i + 7] << 8) | b[i + 8] };
    if (m === 0xe1 && len >= 8 && b[i + 4] === 0x45 && b[i + 5] === 0x78 && b[i + 6] === 0x69 && b[i + 7] === 0x66 &&
        b[i + 8] === 0 && b[i + 9] === 0)
      exif.push({ start: i + 4, end: Math.min(i + 2 + len, b.length) });
    if (m === 0xda || m === 0xd9) break;
    i += 2 + len;
  }
  return { size, exif };
}

function pngHeader(b) {
  if (b.length < 24 || String.fromCharCode(...b.subarray(12, 16)) !== "IHDR") return { size: null, exif: [] };
  const v = new DataView(b.buffer, b.byteOffset);
  return { size: { width: v.getUint32(16), height: v.getUint32(20) }, exif: [] };
}

async function decodedByBrowser(bytes, format) {
  const header = format === "jpeg" ? jpegHeader(bytes) : pngHeader(bytes);
  if (!header.size) throw new Failure(Kind.Damaged, "no picture size in the header");
  const { width, height } = header.size;
  if (width * height > MAX_PIXELS)
    throw new Failure(Kind.TooLarge, `${width} x ${height} pixels, over the cap of ${MAX_PIXELS}`, { width, height });
  let orientation = 1;
  if (header.exif.length) {
    const M = await modulePromise;
    const first = bytes.subarray(header.exif[0].start, header.exif[0].end);
    const ptr = M._malloc(first.length);
    M.HEAPU8.set(first, ptr);
    orientation = M._ow_exif_orientation(ptr, first.length);
    M._free(ptr);
    // The browser sees no Exif, so it shows the picture as stored and we turn it ourselves.
    bytes = bytes.slice();
    for (const e of header.exif) bytes[e.start] = 0x58;  // "Exif" -> "Xxif"
  }
  try {
    if (format === "jpeg" && typeof VideoFrame === "function") {
      // A JPEG has no alpha: its rows can be copied straight out of the decoded frame, without
      // drawing the whole picture into a canvas first. Anywhere that fails, the canvas does it.
      const frame = await browserFrame(new Blob([bytes]), width, height).catch(() => null);
      if (frame) return { rows: frame, width, height, orientation };
    }
    const ctx = await browserCanvas(new Blob([bytes]), width, height);
    return { rows: async (y, n) => ctx.getImageData(0, y, width, n).data, width, height, orientation };
  } catch (e) {
    if (e instanceof Failure) throw e;
    throw new Failure(Kind.Damaged, "the browser cannot decode it: " + e.message);
  }
}


// Where a run's time goes, in milliseconds (the page's figures; bench/web prints them).
let marks = {};
let markAt = 0;
function mark(name) {
  const now = performance.now();
  marks[name] = Math.round(now - markAt);
  markAt = now;
}

async function compress(msg) {
  marks = {};
  markAt = performance.now();
  const M = await modulePromise;
  const bytes = new Uint8Array(await msg.file.arrayBuffer());
  mark("read");
  const format = formatOf(bytes);
  if (!format) throw new Failure(Kind.NotAPicture, "not a BMP, JPEG or PNG picture");
  const box = [msg.target, msg.maxHeight, msg.maxWidth, msg.gray ? 1 : 0];
  const kind = msg.kind || "jpeg2000";
  let answer;
  if (format === "bmp") {
    M.FS.writeFile("/in/picture.bmp", bytes);
    answer = call(M, "ow_compress_file", ["/in/picture.bmp", "/out/comp.img", "/out/compress.bmp", ...box, kind]);
    M.FS.unlink("/in/picture.bmp");
  } else {
    const pic = await decodedByBrowser(bytes, format);
    // Only the rows the fit samples leave the canvas, straight into the module's memory.
    const rows = check(call(M, "ow_fit_rows", [pic.width, pic.height, pic.orientation, msg.maxHeight, msg.maxWidth])).rows;
    const rowBytes = pic.width * 4;
    const ptr = M._malloc(Math.max(1, rows.length * rowBytes));
    if (!ptr) throw new Failure(10, "out of memory");
    try {
      for (let i = 0; i < rows.length;) {
        let j = i;
        while (j + 1 < rows.length && rows[j + 1] === rows[j] + 1) j++;
        const part = await pic.rows(rows[i], j - i + 1);
        M.HEAPU8.set(part, ptr + i * rowBytes);
        i = j + 1;
      }
      mark("pixels");
      answer = call(M, "ow_compress_pixels", [ptr, pic.width, pic.height, pic.orientation, msg.name, "/in/fitted.bmp",
                                             "/out/comp.img", "/out/compress.bmp", ...box]);
    } finally {
      M._free(ptr);
      if (pic.rows.close) pic.rows.close();
    }
  }
  check(answer);
  mark("compress");
  const rgba = rgbaOf(M, answer);
  const compact = M.FS.readFile("/out/comp.img");
  const bmp = M.FS.readFile("/out/compress.bmp");
  answer.marks = marks;
  return { report: answer, rgba, compact, bmp, transfer: [rgba.buffer, compact.buffer, bmp.buffer] };
}

// A canvas holding the picture the browser decodes, as stored: no colour management, no Exif
// turn, no resizing. (A canvas keeps premultiplied alpha, as the bitmap would.)
async function browserCanvas(blob, width, height) {
  const bitmap = await createImageBitmap(blob, { colorSpaceConversion: "none", imageOrientation: "none" });
  if (bitmap.width !== width || bitmap.height !== height) {
    bitmap.close();
    throw new Failure(Kind.Unsupported, `the browser gave ${bitmap.width} x ${bitmap.height} for ${width} x ${height}`);
  }
  mark("decode");
  const canvas = new OffscreenCanvas(width, height);
  const ctx = canvas.getContext("2d", { colorSpace: "srgb", willReadFrequently: true });
  ctx.drawImage(bitmap, 0, 0);
  bitmap.close();
  mark("draw");
  return ctx;
}

// Rows (y, n) of the picture the browser decodes, as RGBA, read from a VideoFrame of its bitmap.
async function browserFrame(blob, width, height) {
  const bitmap = await createImageBitmap(blob, { colorSpaceConversion: "none", imageOrientation: "none" });
  if (bitmap.width !== width || bitmap.height !== height) {
    bitmap.close();
    return null;
  }
  mark("decode");
  const frame = new VideoFrame(bitmap, { timestamp: 0 });
  bitmap.close();
  const rgba = frame.format === "RGBA" || frame.format === "RGBX", bgra = frame.format === "BGRA" || frame.format === "BGRX";
  if (!rgba && !bgra) {
    frame.close();
    return null;
  }
  const rows = async (y, n) => {
    const out = new Uint8Array(width * n * 4);
    await frame.copyTo(out, { rect: { x: 0, y, width, height: n } });
    for (let i = 0; i < out.length; i += 4) {
      if (bgra) [out[i], out[i + 2]] = [out[i + 2], out[i]];
      out[i + 3] = 255;
    }
    return out;
  };
  rows.close = () => frame.close();
  return rows;
}

async function browserPixels(blob, width, height) {
  return (await browserCanvas(blob, width, height)).getImageData(0, 0, width, height).data;
}

async function open(msg) {
  const M = await modulePromise;
  M.FS.writeFile("/in/compact", new Uint8Array(await msg.file.arrayBuffer()));
  const answer = check(call(M, "ow_decode", ["/in/compact", "/out/decoded.bmp"]));
  M.FS.unlink("/in/compact");
  let rgba;
  if (answer.avif) {
    // An AV1 compact file: the browser decodes the AVIF rebuilt around its payload.
    const avif = M.FS.readFile(answer.avif);
    try {
      rgba = await browserPixels(new Blob([avif], { type: "image/avif" }), answer.width, answer.height);
    } catch (e) {
      if (e instanceof Failure) throw e;
      throw new Failure(Kind.Unsupported, "an AV1 compact file, which this browser cannot decode: " + e.message);
    }
    const ptr = M._malloc(rgba.length);
    try {
      M.HEAPU8.set(rgba, ptr);
      check(call(M, "ow_write_bmp", [ptr, answer.width, answer.height, answer.components, "/out/decoded.bmp"]));
    } finally {
      M._free(ptr);
    }
  } else {
    rgba = rgbaOf(M, answer);
  }
  const bmp = M.FS.readFile("/out/decoded.bmp");
  return { report: answer, rgba, bmp, transfer: [rgba.buffer, bmp.buffer] };
}

// The sending side works on the bytes of the compact file shown, written where the module reads them.
async function withCompact(msg, work) {
  const M = await modulePromise;
  M.FS.writeFile("/in/send.img", msg.compact);
  try {
    return work(M, "/in/send.img");
  } finally {
    M.FS.unlink("/in/send.img");
  }
}

const ops = {
  compress,
  open,
  qr: (msg) => withCompact(msg, (M, file) => ({ symbols: check(call(M, "ow_qr", [file])).symbols })),
  text: (msg) => withCompact(msg, (M, file) => ({ text: check(call(M, "ow_to_text", [file, "base64url"])).text })),
  link: (msg) => withCompact(msg, (M, file) => ({ text: check(call(M, "ow_to_link", [file, msg.base])).text })),
  // A pasted text: the compact file it holds, then decoded as an opened file is.
  async fromText(msg) {
    const M = await modulePromise;
    check(call(M, "ow_from_text", [msg.text, "/out/pasted.img"]));
    const compact = M.FS.readFile("/out/pasted.img");
    M.FS.unlink("/out/pasted.img");
    const { transfer, ...decoded } = await open({ file: new Blob([compact]) });
    return { ...decoded, compact, transfer: [...transfer, compact.buffer] };
  },
};

onmessage = async (event) => {
  const msg = event.data;
  try {
    const { transfer, ...result } = await ops[msg.op](msg);
    postMessage({ id: msg.id, ok: true, ...result }, transfer || []);
  } catch (e) {
    const failure = e instanceof Failure ? e : new Failure(e instanceof RangeError ? 10 : Kind.Other, String(e.message || e));
    postMessage({ id: msg.id, ok: false, kind: failure.kind, reason: failure.reason, errno: failure.errno || 0,
                  width: failure.width, height: failure.height });
  }
};
postMessage({ ready: true });
