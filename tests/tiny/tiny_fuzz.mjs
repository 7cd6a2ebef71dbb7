// Fuzzes the tiny decoder (web/tiny/ostrel-tiny.js) for a fixed time from a fixed seed:
//   node tests/tiny/tiny_fuzz.mjs SECONDS SEED MODULE[,MODULE...] [SEED_FILE...]
// Inputs are the seed files (compact files of every kind) and random bytes, mutated (bits, bytes,
// cuts, paddings, headers of every kind and size, splices), half of them given as their text or
// link form, mutated as text (whitespace, foreign characters, cuts), and now and then a value of
// another type. Each module must either refuse with its own OstrelError and a reason, or give an
// AVIF whose boxes this script parses on its own and finds to be exactly the input's: ftyp, meta
// (hdlr, pitm, iloc, iinf, iprp with ispe, av1C, pixi, colr, ipma), mdat holding the sequence
// header (the av1C's own, of the header's size and kind) and one frame OBU carrying the payload.
// An input that breaks this is written to the working folder and the run fails.
import fs from "fs";
import path from "path";
import { pathToFileURL } from "url";

const [seconds, seed, moduleList, ...seedFiles] = process.argv.slice(2);
const modules = await Promise.all(moduleList.split(",").map((m) => import(pathToFileURL(path.resolve(m)))));

// mulberry32: small, seeded, the same sequence on every machine.
let state = Number(seed) >>> 0;
const random = () => {
  state = (state + 0x6d2b79f5) >>> 0;
  let t = state;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
};
const below = (n) => Math.floor(random() * n);
const pick = (list) => list[below(list.length)];
const randomBytes = (n) => Uint8Array.from({ length: n }, () => below(256));

const seeds = seedFiles.map((f) => new Uint8Array(fs.readFileSync(f)));
if (!seeds.length) seeds.push(Uint8Array.of(161, 0, 1, 0, 1, 30, 192, 0, 0, 88, 0, 0, 0, 0, 176, 9));

function mutateBytes(input) {
  let b = Array.from(input);
  for (let n = 1 + below(4); n--; ) {
    switch (below(8)) {
      case 0: if (b.length) b[below(b.length)] ^= 1 << below(8); break;
      case 1: if (b.length) b[below(b.length)] = below(256); break;
      case 2: b = b.slice(0, below(b.length + 1)); break;
      case 3: b.push(...randomBytes(pick([1, 2, 3, 8, 100]))); break;
      case 4: b.push(...new Array(pick([1, 2, 1000])).fill(pick([0, 255]))); break;
      case 5: {
        // A header of every kind and of edge sizes.
        while (b.length < 5) b.push(below(256));
        b[0] = pick([41, 47, 160, 161, 160, 161, below(256)]);
        for (const at of [1, 3]) {
          const v = pick([0, 1, 2, 255, 256, 2048, 2049, 16384, 16385, 65535, below(65536)]);
          [b[at], b[at + 1]] = [v >> 8, v & 255];
        }
        break;
      }
      case 6: {
        const other = pick(seeds), from = below(other.length + 1);
        b.splice(below(b.length + 1), below(8), ...other.slice(from, from + below(64)));
        break;
      }
      default: if (b.length > 5) b[b.length - 1] = below(2) ? 0 : 1 + below(255);
    }
  }
  return Uint8Array.from(b);
}

const foreign = ["=", "+", "/", "#", "é", "\u0000", "\u00a0", "\u2028", "\ud800", "\u{1f600}", "\u04a0", ":", "\\"];
function mutateText(text) {
  let t = [...text];
  for (let n = below(3); n--; ) {
    const at = below(t.length + 1);
    switch (below(5)) {
      case 0: t.splice(at, 0, pick([" ", "\t", "\r\n", "\n\n"])); break;
      case 1: t.splice(at, 1, pick(foreign)); break;
      case 2: t = t.slice(0, at); break;
      case 3: t.splice(at, 1, pick([..."ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"])); break;
      default: t.splice(at, 1);
    }
  }
  return t.join("");
}

function textOf(bytes) {
  const text = "ostrel:" + Buffer.from(bytes).toString("base64url");
  return pick([text, text, "https://example.org/o/#" + text, "p#" + text]);
}

// The compact file an accepted input stands for, by Node's own base64url reader (lenient, so
// only for inputs the module accepted, which must be in the encoder's form).
function compactOf(input) {
  if (typeof input != "string") return new Uint8Array(input.buffer || input, input.byteOffset, input.byteLength);
  const squeezed = input.replace(/[ \t\r\n]/g, "");
  return new Uint8Array(Buffer.from(squeezed.slice(squeezed.indexOf("ostrel:") + 7), "base64url"));
}

// Throws unless `avif` is the minimal AVIF of `compact`, read box by box.
function checkAvif(avif, compact) {
  const fail = (why) => {
    throw new Error(why);
  };
  const u32 = (at) => avif[at] * 2 ** 24 + ((avif[at + 1] << 16) | (avif[at + 2] << 8) | avif[at + 3]);
  const u16 = (at) => (avif[at] << 8) | avif[at + 1];
  const type = (at) => String.fromCharCode(...avif.subarray(at + 4, at + 8));
  const children = (from, to) => {
    const list = {};
    const order = [];
    for (let at = from; at < to; ) {
      const size = u32(at);
      if (size < 8 || at + size > to) fail(`box at ${at} of ${size} bytes does not fit in ${to}`);
      list[type(at)] = { at, body: at + 8, end: at + size };
      order.push(type(at));
      at += size;
    }
    return { list, order: order.join(" ") };
  };
  const same = (a, b, what) => a.length === b.length && a.every((v, i) => v === b[i]) || fail(what);

  const top = children(0, avif.length);
  if (top.order !== "ftyp meta mdat") fail(`top-level boxes ${top.order}`);
  const { ftyp, meta, mdat } = top.list;
  if (String.fromCharCode(...avif.subarray(ftyp.body, ftyp.end)) !== "avif\0\0\0\0mif1avifmiaf") fail("ftyp");
  const inMeta = children(meta.body + 4, meta.end);
  if (inMeta.order !== "hdlr pitm iloc iinf iprp") fail(`meta holds ${inMeta.order}`);
  const { hdlr, pitm, iloc, iinf, iprp } = inMeta.list;
  if (String.fromCharCode(...avif.subarray(hdlr.body + 8, hdlr.body + 12)) !== "pict") fail("hdlr");
  if (u16(pitm.body + 4) !== 1) fail("pitm");
  // iloc: 4-byte offsets and lengths, one item (1) of one extent: the whole of mdat's content.
  const b = iloc.body;
  if (avif[b + 4] !== 0x44 || u16(b + 6) !== 1 || u16(b + 8) !== 1 || u16(b + 12) !== 1) fail("iloc fields");
  if (u32(b + 14) !== mdat.body || u32(b + 18) !== mdat.end - mdat.body) fail("iloc extent is not mdat's content");
  const infe = children(iinf.body + 6, iinf.end).list.infe;
  if (!infe || avif[infe.body] !== 2 || String.fromCharCode(...avif.subarray(infe.body + 8, infe.body + 12)) !== "av01")
    fail("infe");
  const inIprp = children(iprp.body, iprp.end);
  if (inIprp.order !== "ipco ipma") fail(`iprp holds ${inIprp.order}`);
  const props = children(inIprp.list.ipco.body, inIprp.list.ipco.end);
  if (props.order !== "ispe av1C pixi colr") fail(`ipco holds ${props.order}`);
  const { ispe, av1C, pixi, colr } = props.list;
  const width = u32(ispe.body + 4), height = u32(ispe.body + 8);
  const kind = compact[0], gray = kind === 160;
  if (width !== ((compact[1] << 8) | compact[2]) || height !== ((compact[3] << 8) | compact[4])) fail("ispe");
  if (avif[pixi.body + 4] !== (gray ? 1 : 3)) fail("pixi");
  if (avif[colr.body + 9] !== (gray ? 2 : 6)) fail("colr");
  if (avif[av1C.body] !== 0x81 || avif[av1C.body + 1] >> 5 !== (gray ? 0 : 1) || avif[av1C.body + 2] !== (gray ? 0x1c : 0))
    fail("av1C fields");

  // mdat: the sequence header OBU (av1C's config OBU), then the frame OBU to the end.
  const config = avif.subarray(av1C.body + 4, av1C.end);
  same(Array.from(avif.subarray(mdat.body, mdat.body + config.length)), Array.from(config), "mdat's sequence header is not av1C's");
  if (config[0] !== 0x0a || config[1] !== config.length - 2) fail("sequence header OBU header");
  let bit = 16;
  const bits = (n) => {
    let v = 0;
    for (; n--; bit++) v = v * 2 + ((config[bit >> 3] >> (7 - (bit & 7))) & 1);
    return v;
  };
  const profile = bits(3), still = bits(1), reduced = bits(1), level = bits(5);
  const wBits = bits(4) + 1, hBits = bits(4) + 1, seqWidth = bits(wBits) + 1, seqHeight = bits(hBits) + 1;
  if (profile !== (gray ? 0 : 1) || !still || !reduced) fail("sequence header profile or still picture");
  if (level !== (avif[av1C.body + 1] & 31)) fail("av1C level is not the sequence header's");
  if (seqWidth !== width || seqHeight !== height) fail("sequence header size");
  let at = mdat.body + config.length;
  if (avif[at++] !== 0x32) fail("frame OBU header");
  let size = 0;
  for (let shift = 0; ; shift += 7) {
    size += (avif[at] & 127) * 2 ** shift;
    if (!(avif[at++] & 128)) break;
  }
  if (at + size !== avif.length) fail("frame OBU size is not the rest of the file");
  same(Array.from(avif.subarray(at)), Array.from(compact.subarray(5)), "frame payload is not the compact file's");
  // What the module accepted is what the native reader accepts of a header and a frame end.
  if (kind >> 1 !== 80 || !compact[compact.length - 1] || width * height > 1 << 26) fail("accepted a header native refuses");
}

const others = [7, null, undefined, {}, [], [161, 0, 1, 0, 1, 9], Symbol("x"), 10n, true, () => 0];
const deadline = Date.now() + Number(seconds) * 1000;
let runs = 0, accepted = 0;
const reasons = new Map();
while (Date.now() < deadline) {
  for (let batch = 0; batch < 200; batch++, runs++) {
    let input;
    const r = random();
    if (r < 0.02) input = pick(others);
    else {
      let bytes = r < 0.1 ? randomBytes(below(64)) : mutateBytes(pick(seeds));
      if (below(2000) === 0) {
        // Now and then a file about the size bound of a 1x1 picture (1 MiB and 6 bytes).
        const big = randomBytes((1 << 20) + 11 - below(12));
        big.set([pick([160, 161]), 0, 1, 0, 1]);
        bytes = big;
      }
      if (below(2)) input = below(4) ? mutateText(textOf(bytes)) : textOf(bytes);
      else
        input = pick([
          () => bytes,
          () => bytes.buffer,
          () => {
            const spaced = new Uint8Array(bytes.length + 2);
            spaced.set(bytes, 2);
            return new DataView(spaced.buffer, 2);
          },
          () => Buffer.from(bytes),
        ])();
    }
    for (const m of modules) {
      let avif;
      try {
        avif = m.avif(input);
      } catch (e) {
        if (!(e instanceof m.OstrelError) || typeof e.message !== "string" || !e.message) {
          const file = path.resolve(`tiny-fuzz-crash-${runs}.txt`);
          fs.writeFileSync(file, String(typeof input == "string" ? input : input?.byteLength >= 0 ? Buffer.from(compactOf(input)).toString("base64url") : String(input)));
          console.log(`FAIL run ${runs}: threw ${e && e.stack}; the input is in ${file}`);
          process.exit(1);
        }
        const reason = e.message.replace(/(?<![\w-])[0-9]+(x[0-9]+)?/g, "N").replace(/".*"/u, '"C"');
        reasons.set(reason, (reasons.get(reason) || 0) + 1);
        continue;
      }
      try {
        checkAvif(avif, compactOf(input));
        accepted++;
      } catch (e) {
        const file = path.resolve(`tiny-fuzz-bad-${runs}.txt`);
        fs.writeFileSync(file, typeof input == "string" ? input : Buffer.from(compactOf(input)).toString("base64url"));
        console.log(`FAIL run ${runs}: accepted, but the AVIF is wrong: ${e.message}; the input is in ${file}`);
        process.exit(1);
      }
    }
  }
}
console.log(`tiny_fuzz: ${runs} inputs in ${seconds} s (seed ${seed}, ${modules.length} module(s)): ${accepted} AVIF files checked, refusals:`);
for (const [reason, n] of [...reasons].sort((a, b) => b[1] - a[1])) console.log(`  ${n}\t${reason}`);
