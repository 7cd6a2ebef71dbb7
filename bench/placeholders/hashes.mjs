// ThumbHash and BlurHash of every picture that placeholder_bench prepared in DIR/work: ThumbHash
// of the picture fitted into 100 x 100 (its input limit), decoded at its own small size; BlurHash of
// the shown reference, for each target the component count (1-9 either way) that scores best among
// those whose text fits, decoded at the shown size. Writes PPMs and thumbhash.tsv, blurhash.tsv.
//   OSTREL_NPM_DIR=FOLDER node hashes.mjs DIR   (FOLDER holds node_modules, as run.sh installs it)
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const require = createRequire(join(process.env.OSTREL_NPM_DIR ?? process.cwd(), 'x.js'));
const thumbhash = await import(require.resolve('thumbhash'));
const blurhash = await import(require.resolve('blurhash'));

const targets = [16, 20, 24, 32, 48, 64, 100, 150, 200];
const work = join(process.argv[2], 'work');

function readPpm(path) {
  const bytes = readFileSync(path);
  const head = bytes.subarray(0, 64).toString('latin1');
  const m = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(head);
  if (!m) throw new Error(`${path}: not a PPM`);
  const w = +m[1], h = +m[2];
  return { w, h, rgb: bytes.subarray(m[0].length, m[0].length + w * h * 3) };
}
function writePpm(path, w, h, rgba) {
  const rgb = Buffer.alloc(w * h * 3);
  for (let i = 0; i < w * h; ++i) for (let c = 0; c < 3; ++c) rgb[i * 3 + c] = rgba[i * 4 + c];
  writeFileSync(path, Buffer.concat([Buffer.from(`P6\n${w} ${h}\n255\n`, 'latin1'), rgb]));
}
function rgba(image) {
  const out = new Uint8ClampedArray(image.w * image.h * 4);
  for (let i = 0; i < image.w * image.h; ++i) {
    for (let c = 0; c < 3; ++c) out[i * 4 + c] = image.rgb[i * 3 + c];
    out[i * 4 + 3] = 255;
  }
  return out;
}
function squaredError(image, pixels) {
  let sum = 0;
  for (let i = 0; i < image.w * image.h; ++i)
    for (let c = 0; c < 3; ++c) {
      const d = image.rgb[i * 3 + c] - pixels[i * 4 + c];
      sum += d * d;
    }
  return sum;
}

const names = readFileSync(join(work, 'pictures.tsv'), 'utf8').trim().split('\n').map((l) => l.split('\t')[0]);
let thumbRows = '', blurRows = '';
for (const name of names) {
  const small = readPpm(join(work, `${name}.thumbin.ppm`));
  const hash = thumbhash.rgbaToThumbHash(small.w, small.h, rgba(small));
  const decoded = thumbhash.thumbHashToRGBA(hash);
  writePpm(join(work, `${name}.thumbhash.ppm`), decoded.w, decoded.h, decoded.rgba);
  thumbRows += `${name}\t${hash.length}\t${decoded.w}x${decoded.h}\n`;

  const reference = readPpm(join(work, `${name}.ref.ppm`));
  const pixels = rgba(reference);
  const tried = [];
  for (let x = 1; x <= 9; ++x)
    for (let y = 1; y <= 9; ++y) {
      const text = blurhash.encode(pixels, reference.w, reference.h, x, y);
      const shown = blurhash.decode(text, reference.w, reference.h);
      tried.push({ x, y, text, shown, error: squaredError(reference, shown) });
    }
  for (const target of targets) {
    let best = null;
    for (const t of tried) if (t.text.length <= target && (!best || t.error < best.error)) best = t;
    if (!best) continue;
    writePpm(join(work, `${name}.blurhash.${target}.ppm`), reference.w, reference.h, best.shown);
    blurRows += `${name}\t${target}\t${best.text.length}\t${best.x}x${best.y}\n`;
  }
  process.stderr.write(`${name} hashed\n`);
}
writeFileSync(join(work, 'thumbhash.tsv'), thumbRows);
writeFileSync(join(work, 'blurhash.tsv'), blurRows);
