// The tiny decoder (web/tiny/ostrel-tiny.js) against the native ostrel-cli:
//   node tests/tiny/tiny_test.mjs NODE_MODULES NATIVE_CLI WORK_DIR [MANIFEST]
// 1. its size minified (terser) and gzipped, within 2 KB minified;
// 2. in Node, the source and the minified module: the AVIF of every AV1 file that native
//    `compress --kind av1` makes from the table below equals native `restore`'s bytes, from the
//    bytes and from the text and link forms native `text` prints (its Base32768 form is refused:
//    the module reads base64url only); headers at the AV1 level edges the same; JPEG-2000 and
//    broken inputs refused with OstrelError and the reason;
// 3. in headless chromium, the minified module: each AVIF shown in an <img> (drawn to a canvas)
//    is within one level of native `decode`'s BMP, from the bytes and from the link form.
// With MANIFEST (bench/quality/manifest.tsv) the pictures are the quality benchmark's that are
// installed, at the default box, and the figures are printed (scripts/test-tiny.sh --bench).
// Every wait is for a condition (an image decoded, a process ended), never for a fixed time.
import fs from "fs";
import path from "path";
import os from "os";
import http from "http";
import zlib from "zlib";
import { execFile } from "child_process";
import { createRequire } from "module";
import { fileURLToPath, pathToFileURL } from "url";

const [nodeModules, nativeCli, work, manifest] = process.argv.slice(2).map((p) => path.resolve(p));
const require = createRequire(path.join(nodeModules, "x.js"));
const puppeteer = require("puppeteer-core");
const { minify } = require("terser");
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const source = path.join(root, "web/tiny/ostrel-tiny.js");

let failures = 0, passed = 0;
function check(ok, what) {
  if (!ok) console.log(`FAIL ${what}`);
  else if (process.env.OSTREL_VERBOSE) console.log(`ok   ${what}`);
  ok ? passed++ : failures++;
}

// Native ostrel-cli, at most four at once; resolves to { code, stdout, stderr }.
let running = 0;
const queue = [];
function native(...args) {
  return new Promise((resolve) => {
    const start = () => {
      running++;
      execFile(nativeCli, args, { encoding: "utf8", maxBuffer: 1 << 26 }, (error, stdout, stderr) => {
        running--;
        if (queue.length) queue.shift()();
        resolve({ code: error ? (error.code ?? 1) : 0, stdout, stderr });
      });
    };
    running < 4 ? start() : queue.push(start);
  });
}

// The pixels of an uncompressed 8- or 24-bit BMP as RGBA.
function bmpPixels(file) {
  const b = fs.readFileSync(file);
  const offset = b.readUInt32LE(10), width = b.readInt32LE(18), h = b.readInt32LE(22), bpp = b.readUInt16LE(28);
  const height = Math.abs(h), stride = Math.ceil((width * bpp) / 32) * 4;
  const out = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; y++) {
    const row = offset + (h > 0 ? height - 1 - y : y) * stride;
    for (let x = 0; x < width; x++) {
      const o = (y * width + x) * 4;
      if (bpp === 24) [out[o], out[o + 1], out[o + 2]] = [b[row + x * 3 + 2], b[row + x * 3 + 1], b[row + x * 3]];
      else {
        const p = 54 + b[row + x] * 4; // the palette follows the 40-byte header
        [out[o], out[o + 1], out[o + 2]] = [b[p + 2], b[p + 1], b[p]];
      }
      out[o + 3] = 255;
    }
  }
  return { width, height, data: out };
}

// 1. Size.
fs.mkdirSync(work, { recursive: true });
const minified = (await minify(fs.readFileSync(source, "utf8"), { module: true, compress: { passes: 2 }, mangle: true })).code;
const minifiedFile = path.join(work, "ostrel-tiny.min.js");
fs.writeFileSync(minifiedFile, minified);
const minBytes = Buffer.byteLength(minified), gzBytes = zlib.gzipSync(minified, { level: 9 }).length;
console.log(`tiny decoder: ${fs.statSync(source).size} B source, ${minBytes} B minified (terser), ${gzBytes} B gzipped`);
check(minBytes <= 2048, `the minified module is within 2 KB (${minBytes} B)`);
const modules = { source: await import(pathToFileURL(source)), minified: await import(pathToFileURL(minifiedFile)) };

// 2. The files. Boxes as the compress options take them (--height H --width W); each picture is
// coded at each target of its row, in colour and in gray, and targets below the smallest file of
// a picture, which native refuses, are skipped.
const data = path.join(root, "tests/data");
const pictures = manifest
  ? fs.readFileSync(manifest, "utf8").split("\n").filter((l) => l && !l.startsWith("#"))
      .map((l) => l.split("\t")[4]).filter((f) => fs.existsSync(f) && !/\.webp$/.test(f)) // ostrel-cli reads no WebP
  : ["imagemagick-rose.png", "skimage-coffee.png", "skimage-chelsea.png", "skimage-coins.png", "jpegdec-tower.jpg",
     "mate-FreshFlower.jpg"].map((f) => path.join(data, f));
if (manifest && !pictures.length) {
  console.log("tiny_test: none of the quality benchmark's pictures is installed (bench/quality/run.sh installs them)");
  process.exit(0);
}
const TARGETS = [16, 24, 32, 48, 64, 100, 150, 200, 300, 600, 1200, 2400];
const boxes = manifest
  ? [[137, 100, TARGETS]]
  : [
      [1, 1, [16, 24]], [3, 5, [16, 32]], [7, 2, [24]], [1, 37, [32]], [101, 1, [48]], [9, 12, [24, 64]],
      [17, 13, [32, 100]], [33, 25, [48, 150]], [64, 47, [64, 300]], [137, 100, [200, 600, 1200, 2400]],
    ];
const files = [];
const jobs = [];
let refusedTargets = 0;
for (const [p, picture] of pictures.entries())
  for (const [h, w, targets] of boxes)
    for (const target of targets)
      for (const gray of [false, true]) {
        const name = `${p}-${path.basename(picture).replace(/\.[^.]*$/, "")}-${h}x${w}-${target}${gray ? "-gray" : ""}`;
        const img = path.join(work, name + ".img");
        jobs.push(native("compress", picture, "--kind", "av1", "--target", String(target), "--height", String(h),
                         "--width", String(w), ...(gray ? ["--gray"] : []), "-q", "-o", img, "--decoded",
                         path.join(work, name + ".compress.bmp")).then(async (r) => {
          if (r.code !== 0) {
            if (/no AV1 file of this picture fits/.test(r.stderr)) refusedTargets++;
            else check(false, `${name}: native compress: ${r.stderr}`);
            return;
          }
          const restored = path.join(work, name + ".avif");
          fs.copyFileSync(img, restored);
          const [rs, dec, b64, link] = await Promise.all([
            native("restore", restored, "-q"), native("decode", img, "-q", "-o", path.join(work, name + ".bmp")),
            native("text", img, "-q"), native("text", img, "-q", "--link", "https://example.org/o/"),
          ]);
          for (const r of [rs, dec, b64, link]) check(r.code === 0, `${name}: native ${r.stderr}`);
          files.push({ name, target, size: fs.statSync(img).size, texts: { b64: b64.stdout, link: link.stdout.trim() } });
        }));
      }
await Promise.all(jobs);
files.sort((a, b) => (a.name < b.name ? -1 : 1));
const sizes = files.map((f) => f.size);
console.log(`${files.length} AV1 files of ${Math.min(...sizes)}-${Math.max(...sizes)} B from ${pictures.length} pictures` +
            ` (${refusedTargets} targets under a picture's smallest file skipped)`);
check(files.length > 0 && (manifest || (Math.min(...sizes) <= 24 && Math.max(...sizes) > 2000)), "the files span 16-2400 B");

const equal = (a, b) => a instanceof Uint8Array && Buffer.from(a.buffer, a.byteOffset, a.byteLength).equals(b);
for (const [label, m] of Object.entries(modules)) {
  let same = 0;
  for (const f of files) {
    const compact = fs.readFileSync(path.join(work, f.name + ".img"));
    const restored = fs.readFileSync(path.join(work, f.name + ".avif"));
    const forms = [["bytes", compact], ["an ArrayBuffer", compact.buffer.slice(compact.byteOffset, compact.byteOffset + compact.length)],
                   ["base64url", f.texts.b64], ["the link", f.texts.link]];
    let ok = true;
    for (const [form, input] of forms) {
      const got = m.avif(input);
      if (!equal(got, restored)) {
        check(false, `${label}: ${f.name} from ${form}: not native restore's ${restored.length} bytes`);
        ok = false;
      }
    }
    same += ok;
  }
  check(same === files.length, `${label}: ${same} of ${files.length} files restore to native restore's bytes from every form`);
}

// A compact file made by the test for a header: a few payload bytes ending in a nonzero byte.
const compactOf = (kind, width, height, payload = 3) => {
  const b = Buffer.alloc(5 + payload, 0x5a);
  b[0] = kind;
  b.writeUInt16BE(width, 1);
  b.writeUInt16BE(height, 3);
  return b;
};
if (!manifest) {
  // Headers at the edges of the AV1 levels and of the frame size's field lengths, against native
  // restore (which reads no frame data): the sequence header, level and sizes all agree.
  const edges = [
    [1, 1], [2, 1], [255, 256], [256, 257], [2048, 72], [2048, 73], [2049, 1], [1, 1152], [1, 1153], [384, 384],
    [385, 384], [2816, 99], [528, 528], [4352, 153], [1032, 1032], [5504, 1], [1536, 1536], [6144, 1], [8192, 1088],
    [4096, 2176], [8192, 4352], [16384, 1], [16385, 1], [1, 8704], [1, 8705], [65535, 1], [1, 65535], [8192, 8192],
  ];
  const payloads = [1, 127, 128, 16384 - 5, 16384];
  const cases = [];
  for (const [i, [w, h]] of edges.entries())
    for (const kind of [160, 161]) cases.push([kind, w, h, payloads[(i + kind) % payloads.length]]);
  let same = 0;
  await Promise.all(cases.map(async ([kind, w, h, payload], i) => {
    const file = path.join(work, `edge-${i}.img`);
    const compact = compactOf(kind, w, h, payload);
    fs.writeFileSync(file, compact);
    const r = await native("restore", file, "-q");
    const ok = r.code === 0 && Object.values(modules).every((m) => equal(m.avif(compact), fs.readFileSync(file)));
    check(ok, `kind ${kind} ${w}x${h} with ${payload} payload bytes: native restore's bytes (${r.stderr.trim()})`);
    same += ok;
  }));
  console.log(`${same} of ${cases.length} headers at level and field edges restore to native's bytes`);

  // Refusals: JPEG-2000 files (made by native compress) and broken inputs, each with its reason.
  const j2k = path.join(work, "j2k.img"), j2kGray = path.join(work, "j2k-gray.img");
  await native("compress", path.join(data, "skimage-coffee.png"), "--target", "300", "-q", "-o", j2k, "--decoded", path.join(work, "j.bmp"));
  await native("encode", path.join(data, "skimage-coins-gray8.bmp"), "-q", "-o", j2kGray);
  const j2kText = (await native("text", j2k, "-q")).stdout;
  const wide = (await native("text", path.join(work, files[0].name + ".img"), "-q", "--text-form", "base32768")).stdout;
  const real = fs.readFileSync(path.join(work, files[0].name + ".img"));
  const realText = files[0].texts.b64.trim();
  const refusals = [
    ["a JPEG-2000 colour file", fs.readFileSync(j2k), /^JPEG-2000 compact file \(kind 47\): AV1 only$/],
    ["a JPEG-2000 gray file", fs.readFileSync(j2kGray), /^JPEG-2000 compact file \(kind 41\)/],
    ["a JPEG-2000 file's text form", j2kText, /^JPEG-2000 compact file \(kind 47\)/],
    ["no bytes", new Uint8Array(0), /^not a compact file: 0 bytes$/],
    ["4 bytes", real.subarray(0, 4), /^not a compact file: 4 bytes$/],
    ["a foreign kind byte", Buffer.concat([Buffer.from([66]), real.subarray(1)]), /^not a compact file: kind 66$/],
    ["native restore's AVIF", fs.readFileSync(path.join(work, files[0].name + ".avif")), /^not a compact file: kind 0$/],
    ["a picture without pixels", compactOf(161, 0, 7), /^damaged AV1 file: 0x7 pixels$/],
    ["a header alone", real.subarray(0, 5), /^damaged AV1 file: no frame$/],
    ["a file padded with a zero", Buffer.concat([real, Buffer.from([0])]), /^damaged AV1 file: last byte 0$/],
    ["a picture over the pixel cap", compactOf(160, 65535, 1025), /^damaged AV1 file: 65535x1025 pixels$/],
    ["more bytes than the picture can need", compactOf(160, 1, 1, (1 << 20) + 3), /^damaged AV1 file: 1048584 bytes$/],
    ["a number", 7, /^not bytes or text$/],
    ["null", null, /^not bytes or text$/],
    ["no text form", "hello", /^no text form$/],
    ["an address without the prefix", "https://example.org/#hello", /^no text form$/],
    ["an address with two \"#\"", "https://example.org/#a#" + realText, /^no text form$/],
    ["the Base32768 form", wide, /^no text form$/],
    ["the prefix alone", "ostrel: \n", /^not a compact file: 0 bytes$/],
    ["padding", realText.replace(/.$/, "="), /^text: foreign "="$/],
    ["a foreign character after whitespace", "ostrel:\n\tA\u00e9", /^text: foreign "é"$/],
    ["a character outside the Basic Multilingual Plane", realText + "\u{1F600}", /^text: foreign "\u{1F600}"$/u],
    // Cut to a length no encoder writes (4n + 1 characters of payload).
    ["a cut text", realText.slice(0, 7 + ((realText.length - 9) & ~3) + 1), /^text: cut or altered$/],
    ["base64url spare bits set", "ostrel:oAB", /^text: cut or altered$/],
  ];
  for (const [label, m] of Object.entries(modules))
    for (const [what, input, reason] of refusals) {
      let error;
      try {
        m.avif(input);
      } catch (e) {
        error = e;
      }
      check(error instanceof m.OstrelError && reason.test(error.message),
            `${label}: ${what} refused: ${error ? error.message : "accepted"}`);
    }
  // Whitespace anywhere in a text, the prefix included, is read past.
  const spaced = realText.replace(/(.)(.)/g, "$1 $2\r\n\t");
  const restored = fs.readFileSync(path.join(work, files[0].name + ".avif"));
  check(equal(modules.minified.avif(spaced), restored) && equal(modules.minified.avif(`\n  ${files[0].texts.link.replace(/(.)/g, "$1\t")}`), restored),
        "whitespace anywhere in a text or link form is read past");
}

// 3. Chromium: the AVIF shown, from the bytes and from the link form.
const types = { ".html": "text/html; charset=utf-8", ".js": "text/javascript" };
const server = http.createServer((req, res) => {
  const file = path.join(work, path.basename(decodeURIComponent(new URL(req.url, "http://x").pathname)) || "index.html");
  if (!fs.existsSync(file)) return res.writeHead(404).end();
  res.writeHead(200, { "Content-Type": types[path.extname(file)] || "application/octet-stream" });
  res.end(fs.readFileSync(file));
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
fs.writeFileSync(path.join(work, "index.html"), '<!doctype html><meta charset="utf-8"><title>tiny</title><body></body>');
const profile = fs.mkdtempSync(path.join(os.tmpdir(), "ostrel-tiny-chromium-"));
const browser = await puppeteer.launch({
  executablePath: process.env.OSTREL_CHROMIUM || "/usr/bin/chromium",
  headless: true,
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync", `--user-data-dir=${profile}`],
});
try {
  const page = await browser.newPage();
  const pageErrors = [];
  page.on("pageerror", (e) => pageErrors.push(String(e)));
  await page.goto(`http://127.0.0.1:${server.address().port}/index.html`, { waitUntil: "load" });
  // Shows one file both ways; returns each way's RGBA (base64) or the error.
  const show = (name, link) => page.evaluate(async (name, link) => {
    const tiny = await import("/ostrel-tiny.min.js");
    const pixels = async (src) => {
      const img = new Image();
      img.src = src;
      await img.decode();
      const c = document.createElement("canvas");
      [c.width, c.height] = [img.naturalWidth, img.naturalHeight];
      const g = c.getContext("2d", { colorSpace: "srgb" });
      g.drawImage(img, 0, 0);
      const data = g.getImageData(0, 0, c.width, c.height).data;
      let s = "";
      for (let i = 0; i < data.length; i += 8192) s += String.fromCharCode(...data.subarray(i, i + 8192));
      return { width: c.width, height: c.height, rgba: btoa(s) };
    };
    try {
      const url = URL.createObjectURL(tiny.blob(await (await fetch(`/${name}.img`)).arrayBuffer()));
      return [await pixels(url), await pixels(URL.createObjectURL(tiny.blob(link)))];
    } catch (e) {
      return String(e);
    }
  }, name, link);
  const worst = new Map(); // largest difference -> files
  for (const f of files) {
    const got = await show(f.name, f.texts.link);
    const want = bmpPixels(path.join(work, f.name + ".bmp"));
    if (typeof got === "string") {
      check(false, `${f.name}: not shown in chromium: ${got}`);
      continue;
    }
    let most = 0;
    for (const shown of got) {
      const px = Buffer.from(shown.rgba, "base64");
      if (shown.width !== want.width || shown.height !== want.height) most = 256;
      else for (let i = 0; i < px.length; i++) most = Math.max(most, Math.abs(px[i] - want.data[i]));
    }
    check(most <= 1, `${f.name} (${f.size} B, ${want.width}x${want.height}): shown within one level of native decode (largest difference ${most})`);
    worst.set(most, (worst.get(most) || 0) + 1);
  }
  console.log(`chromium: ${files.length} files shown from Blob and link: largest difference per sample ` +
              [...worst].sort((a, b) => a[0] - b[0]).map(([d, n]) => `${d}: ${n} files`).join(", "));
  // A refusal inside the page is the module's own error, with its reason.
  const refused = await page.evaluate(async () => {
    const tiny = await import("/ostrel-tiny.min.js");
    try {
      tiny.avif(new Uint8Array([47, 0, 1, 0, 1, 9]));
    } catch (e) {
      return e instanceof tiny.OstrelError && e.message;
    }
  });
  check(/^JPEG-2000 compact file \(kind 47\)/.test(refused || ""), `chromium: a JPEG-2000 file refused (${refused})`);
  check(pageErrors.length === 0, `no page errors (${pageErrors.join("; ")})`);
} finally {
  await browser.close();
  server.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
console.log(`tiny_test: ${passed} passed, ${failures} failed`);
process.exit(failures ? 1 : 0);
