// The page's worker: holds the WebAssembly module and does every long step, so the page keeps
// answering. Messages: {id, op, ...} with op "compress" or "open" (a file), "fromText" (a pasted
// text or link form), "qr", "text" or "link" (a compact file's bytes); answers {id, ok, ...}.
"use strict";
const modulePromise = OstrelModule({ print: () => {}, printErr: () => {} }).then((M) => {
  for (const dir of ["/in", "/out"]) M.FS.mkdir(dir);
  return M;
});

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

// Where a run's time goes, in milliseconds (the page's figures; bench/web prints them).
let marks = {};
let markAt = 0;
function mark(name) {
  const now = performance.now();
  marks[name] = Math.round(now - markAt);
  markAt = now;
}

// A picture in: the module reads BMP, JPEG and PNG itself (libjpeg-turbo decodes only the rows the
// fit samples), with the native program's Exif rule and caps, and runs the desktop sequence.
async function compress(msg) {
  marks = {};
  markAt = performance.now();
  const M = await modulePromise;
  M.FS.writeFile("/in/picture", new Uint8Array(await msg.file.arrayBuffer()));
  mark("read");
  let answer;
  try {
    answer = call(M, "ow_compress_file", ["/in/picture", "/out/comp.img", "/out/compress.bmp", msg.target,
                                         msg.maxHeight, msg.maxWidth, msg.gray ? 1 : 0, msg.kind || "jpeg2000",
                                         msg.effort || 0, msg.autoBox ? 1 : 0]);
  } finally {
    M.FS.unlink("/in/picture");
  }
  check(answer);
  mark("compress");
  const rgba = rgbaOf(M, answer);
  const compact = M.FS.readFile("/out/comp.img");
  const bmp = M.FS.readFile("/out/compress.bmp");
  answer.marks = marks;
  return { report: answer, rgba, compact, bmp, transfer: [rgba.buffer, compact.buffer, bmp.buffer] };
}

// A compact file (or a text holding its text or link form) in: every kind decodes in the module.
async function open(msg) {
  const M = await modulePromise;
  M.FS.writeFile("/in/compact", new Uint8Array(await msg.file.arrayBuffer()));
  let answer;
  try {
    answer = check(call(M, "ow_decode", ["/in/compact", "/out/decoded.bmp"]));
  } finally {
    M.FS.unlink("/in/compact");
  }
  const rgba = rgbaOf(M, answer);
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
