// The engine's Base32768 against the npm package base32768 (pinned in package-lock.json next to
// this file), byte for byte both ways: random buffers of every length 0..64 and a few large ones
// encoded by each and read back by the other, and ostrel-cli text --text-form base32768 on a
// compact file. Exits 77 (skipped) when the package is not installed.
//   node oracle_test.mjs BASE32768_TOOL OSTREL_CLI DATA_DIR NODE_MODULES
import { execFileSync } from 'node:child_process'
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { pathToFileURL } from 'node:url'

const [tool, cli, data, nodeModules] = process.argv.slice(2)
const entry = join(nodeModules, 'base32768', 'src', 'index.js')
if (!existsSync(entry)) {
  console.log(`skipped: ${entry} is not installed (scripts/oracle-npm.sh installs it)`)
  process.exit(77)
}
const { encode, decode } = await import(pathToFileURL(entry))
const version = JSON.parse(readFileSync(join(nodeModules, 'base32768', 'package.json'), 'utf8')).version
const prefix = 'ostrel32k:'

let failures = 0
const fail = what => { console.log(`FAIL ${what}`); failures++ }
const run = (args, input) => execFileSync(tool, args, { input, maxBuffer: 1 << 26 })
const same = (a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)) === 0

// A fixed generator, so that a failure repeats.
let state = 0x2545f491
const random = () => { state ^= state << 13; state ^= state >>> 17; state ^= state << 5; return state & 0xff }

const lengths = [...Array(65).keys(), 299, 300, 600, 1200, 2400, 4099, 65536 + 7]
for (const length of lengths) {
  const bytes = Uint8Array.from({ length }, random)
  const theirs = prefix + encode(bytes)
  const ours = run(['encode'], bytes)
  if (!same(ours, Buffer.from(theirs, 'utf8'))) fail(`${length} bytes: the texts differ`)
  // npm's reader on our text, ours on npm's (an empty text holds nothing: refused, as "ostrel:" is).
  const text = ours.toString('utf8')
  if (!text.startsWith(prefix) || !same(decode(text.slice(prefix.length)), bytes)) fail(`${length} bytes: npm cannot read our text`)
  if (length === 0) continue
  let back
  try { back = run(['decode'], Buffer.from(theirs, 'utf8')) } catch (e) { fail(`${length} bytes: ${e.stderr}`); continue }
  if (!same(back, bytes)) fail(`${length} bytes: we read npm's text to other bytes`)
}

// ostrel-cli on a compact file, and its text read back by npm.
const work = mkdtempSync(join(tmpdir(), 'ostrel-b32k-'))
try {
  const img = join(work, 'rose.img')
  execFileSync(cli, ['encode', '-q', join(data, 'imagemagick-rose-rgb24.bmp'), '--rate', '0.1', '-o', img])
  const compact = readFileSync(img)
  const text = execFileSync(cli, ['text', '-q', img, '--text-form', 'base32768']).toString('utf8')
  if (text !== prefix + encode(compact) + '\n') fail('ostrel-cli text differs from npm')
  if (!same(decode(text.trim().slice(prefix.length)), compact)) fail('npm cannot read ostrel-cli text')
} finally {
  rmSync(work, { recursive: true, force: true })
}

if (failures) process.exit(1)
console.log(`Base32768: ${lengths.length} lengths and ostrel-cli text agree with npm base32768 ${version}`)
