// Ostrel's tiny decoder for web pages. An AV1 compact file (kind 160 gray, 161 colour: the 5-byte
// header, then the payload of one frame OBU), or its text form ("ostrel:" and base64url, or a link
// BASE#ostrel:...), becomes the minimal AVIF that `ostrel-cli restore` writes, byte for byte; the
// browser's own AV1 decoder shows it in an <img>. No dependencies. Everything refused is thrown
// as an OstrelError that says what the input is and why it is refused, and nothing else is thrown
// for a string, an ArrayBuffer or a view of one. It stays under 2 KB minified
// (scripts/test-tiny.sh measures it), which is why the reasons are short.

export class OstrelError extends Error {}

const fail = (why) => {
  throw new OstrelError(why);
};

// The bytes of a text form ("ostrel:" and base64url without padding) or of a link form (a web
// address, printable ASCII up to its first "#", then the text form). Spaces, tabs and line
// breaks, which a text split over several messages picks up, are ignored anywhere.
function bytes(text) {
  const squeezed = text.replace(/[ \t\r\n]/g, "");
  const [, , payload] = /^([!"$-~]+#)?ostrel:([^]*)/.exec(squeezed) || fail("no text form");
  const base64 = payload.replace(/-/g, "+").replace(/_/g, "/");
  const foreign = payload.match(/[^\w-]/u);
  if (foreign) fail(`text: foreign "${foreign}"`);
  // atob reads more than an encoder writes: the text must be what btoa writes of its bytes (no
  // group of one character, spare bits 0), or it was cut short or altered.
  let binary;
  if (payload.length % 4 == 1 || !btoa((binary = atob(base64))).startsWith(base64)) fail("text: cut or altered");
  return ascii(binary);
}

// Big-endian; every byte is taken modulo 256 where the AVIF's Uint8Array is made.
const u32 = (n) => [n >>> 24, n >> 16, n >> 8, n];
const ascii = (text) => [...text].map((c) => c.charCodeAt());
// An ISO-BMFF box, and a full box (version, then no flags).
const box = (type, ...content) => ((content = content.flat()), [...u32(content.length + 8), ...ascii(type), ...content]);
const full = (type, ...content) => box(type, 0, 0, 0, 0, ...content);
// The AV1 levels a still picture at 30 a second first needs (2.0, 2.1, 3.0, 3.1, 4.0, 5.0, 6.0):
// largest width and height, the share of their product that is the largest picture in luma
// samples, seq_level_idx; beyond them the level without limits, 31.
const LEVELS = [
  [2048, 1152, 16, 0], [2816, 1584, 16, 1], [4352, 2448, 16, 4], [5504, 3096, 16, 5], [6144, 3456, 9, 8],
  [8192, 4352, 4, 12], [16384, 8704, 4, 16], [1 / 0, 1 / 0, 1, 31],
];

// The minimal AVIF of an AV1 compact file (an ArrayBuffer or any view of one: Uint8Array, Node's
// Buffer) or of its text form (a string), as a Uint8Array.
export function avif(input) {
  const file =
    typeof input == "string"
      ? bytes(input)
      : input?.byteLength >= 0 // an ArrayBuffer or a view of one
        ? new Uint8Array(input.buffer || input, input.byteOffset, input.byteLength)
        : fail("not bytes or text");
  const [kind, w1, w0, h1, h0] = file;
  const width = (w1 << 8) | w0, height = (h1 << 8) | h0, pixels = width * height, size = file.length;
  const length = size - 5, gray = kind == 160;
  const damaged = (why) => fail("damaged AV1 file: " + why), none = (why) => fail("not a compact file: " + why);
  // Kind bytes 160 and 161 are the AV1 kinds; 41 and 47 the JPEG-2000 ones.
  if (size < 5 || kind >> 1 != 80)
    size < 5 ? none(size + " bytes") : kind - 41 && kind - 47 ? none("kind " + kind) : fail(`JPEG-2000 compact file (kind ${kind}): AV1 only`);
  // The native reader's checks: a picture with pixels, within the default pixel cap (67,108,864);
  // a frame whose last byte holds the end of its data; no more bytes than such a picture can need.
  if ((pixels - 1) >>> 26) damaged(`${width}x${height} pixels`);
  if (!length || !file[size - 1]) damaged(length ? "last byte 0" : "no frame");
  if (size > (1 << 20) + (gray ? 2 : 6) * pixels) damaged(size + " bytes");

  const [, , , level] = LEVELS.find(([w, h, share]) => width <= w && height <= h && pixels * share <= w * h);
  // The sequence header of every file of the kind at the size, bit by bit: profile 0 (monochrome)
  // or 1 (4:4:4), still picture with the reduced header and the level (10 bits), the bit lengths
  // of the size fields less one (4 bits each), width and height less one; then 36 bits the same
  // for every size (64x64 superblocks, filter intra and intra edge filter on, superres off, CDEF
  // and loop restoration on, 8 bits and in gray monochrome, BT.709 primaries, sRGB transfer,
  // BT.601 matrix (2, none named, in gray), full range, in colour no separate delta q for chroma,
  // no film grain, the trailing one bit) and 7 zeros, of which those to the byte are kept.
  const w = (width - 1).toString(2), h = (height - 1).toString(2);
  const binary = (v, n) => v.toString(2).padStart(n, 0);
  const sequence = (
    binary((((gray ? 96 : 224) | level) << 8) | (w.length * 16 + h.length - 17), 18) + w + h +
    binary(gray ? 3762461870720 : 3745352529024, 43)
  ).match(/.{8}/g);
  const obu = [10, sequence.length, ...sequence.map((b) => parseInt(b, 2))];
  // The frame OBU's header and its size, LEB128.
  const item = [...obu, 50];
  for (let n = length; n; n >>>= 7) item.push((n & 127) | ((n > 127) << 7));
  const itemSize = item.length + length;

  const meta = (offset) =>
    full(
      "meta",
      full("hdlr", ascii("\0\0\0\0pict"), Array(13).fill(0)),
      full("pitm", 0, 1),
      full("iloc", 68, 0, 0, 1, 0, 1, 0, 0, 0, 1, u32(offset), u32(itemSize)),
      full("iinf", 0, 1, box("infe", 2, 0, 0, 0, 0, 1, 0, 0, ascii("av01"), 0)),
      box(
        "iprp",
        box(
          "ipco",
          full("ispe", u32(width), u32(height)),
          box("av1C", 129, level | (!gray << 5), gray ? 28 : 0, 0, obu),
          full("pixi", gray ? [1, 8] : [3, 8, 8, 8]),
          box("colr", ascii("nclx"), 0, 1, 0, 13, 0, gray ? 2 : 6, 128),
        ),
        full("ipma", 0, 0, 0, 1, 0, 1, 4, 1, 130, 3, 4),
      ),
    );
  // ftyp (28 bytes), meta, then mdat; the item's offset is known once the meta box's size is.
  return new Uint8Array([
    ...box("ftyp", ascii("avif\0\0\0\0mif1avifmiaf")), ...meta(meta(0).length + 36), ...u32(itemSize + 8),
    ...ascii("mdat"), ...item, ...file.slice(5),
  ]);
}

// The AVIF as a Blob, for an <img>'s src through URL.createObjectURL.
export const blob = (input) => new Blob([avif(input)], { type: "image/avif" });
