// The page in headless chromium, against the native ostrel-cli's outputs.
//   node tests/web/page_test.js SITE_DIR WORK_DIR NATIVE_CLI [SCREENSHOT_DIR]
// WORK_DIR holds the fixtures test-web.sh made (see there); every check waits for what it expects
// with a deadline, never for a fixed time.
"use strict";
const fs = require("fs");
const http = require("http");
const path = require("path");
const os = require("os");
const { execFileSync, spawnSync } = require("child_process");
const puppeteer = require("puppeteer-core");

const [siteDir, work, nativeCli, shotDir = path.join(work, "screenshots")] = process.argv.slice(2).map((p) => path.resolve(p));
const DEADLINE = 120000;
let failures = 0;

function check(ok, what) {
  console.log(`${ok ? "ok  " : "FAIL"} ${what}`);
  if (!ok) failures++;
}

// A static server for the site on 127.0.0.1, as any web server would serve it.
function serve(dir) {
  const types = { ".html": "text/html; charset=utf-8", ".js": "text/javascript" };
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, "http://x").pathname).replace(/\/$/, "/index.html");
    const file = path.join(dir, path.normalize(name));
    if (!file.startsWith(dir) || !fs.existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Type": types[path.extname(file)] || "application/octet-stream" });
    res.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// The pixels of an uncompressed 8- or 24-bit BMP as RGBA, as a canvas holds them.
function bmpPixels(file) {
  const b = fs.readFileSync(file);
  const offset = b.readUInt32LE(10), width = b.readInt32LE(18), h = b.readInt32LE(22), bpp = b.readUInt16LE(28);
  const height = Math.abs(h), stride = Math.ceil((width * bpp) / 32) * 4;
  const out = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; y++) {
    const row = offset + (h > 0 ? height - 1 - y : y) * stride;
    for (let x = 0; x < width; x++) {
      const o = (y * width + x) * 4;
      if (bpp === 24) {
        out[o] = b[row + x * 3 + 2]; out[o + 1] = b[row + x * 3 + 1]; out[o + 2] = b[row + x * 3];
      } else {
        const p = 54 + b[row + x] * 4;  // the gray ramp's palette follows the 40-byte header
        out[o] = b[p + 2]; out[o + 1] = b[p + 1]; out[o + 2] = b[p];
      }
      out[o + 3] = 255;
    }
  }
  return { width, height, data: out };
}

function native(...args) {
  return execFileSync(nativeCli, args, { encoding: "utf8" });
}

// The symbols native `ostrel-cli qr` writes for a compact file, read back from its SVG (one pixel a
// module, the symbols side by side, each with its quiet zone of 4): [{size, modules: "0101..."}].
function nativeQr(compact, svg) {
  native("qr", compact, "-o", svg, "--module-px", "1", "-q");
  const text = fs.readFileSync(svg, "utf8");
  const [, w, h] = /width="(\d+)" height="(\d+)"/.exec(text).map(Number);
  const dark = new Uint8Array(w * h);
  for (const [, x, y, n] of text.matchAll(/M(\d+) (\d+)h(\d+)v1h-\d+z/g))
    for (let i = 0; i < Number(n); i++) dark[Number(y) * w + Number(x) + i] = 1;
  const size = h - 8, symbols = [];
  for (let s = 0; s * h < w; s++) {
    let modules = "";
    for (let y = 0; y < size; y++) for (let x = 0; x < size; x++) modules += dark[(y + 4) * w + s * h + x + 4];
    symbols.push({ size, modules });
  }
  return symbols;
}

// The QR symbols the page draws, read from its canvases at each module's centre, and whether the
// quiet zone around each is white and every module is one flat colour (drawn crisp).
async function shownQr(page) {
  return page.$$eval("#qr-codes canvas", (canvases) => canvases.map((c) => {
    const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    const size = Number(c.dataset.size), k = c.width / (size + 8);
    let modules = "", crisp = Number.isInteger(k) && c.height === c.width, quiet = true;
    for (let y = 0; y < c.height; y++) {
      for (let x = 0; x < c.width; x++) {
        const my = Math.floor(y / k) - 4, mx = Math.floor(x / k) - 4, v = d[(y * c.width + x) * 4];
        if (my < 0 || mx < 0 || my >= size || mx >= size) { if (v !== 255) quiet = false; continue; }
        const centre = d[((Math.floor((my + 4.5) * k)) * c.width + Math.floor((mx + 4.5) * k)) * 4];
        if (v !== centre || (v !== 0 && v !== 255)) crisp = false;
      }
    }
    for (let y = 0; y < size; y++)
      for (let x = 0; x < size; x++) modules += d[((Math.floor((y + 4.5) * k)) * c.width + Math.floor((x + 4.5) * k)) * 4] < 128 ? 1 : 0;
    return { size, modules, crisp, quiet };
  }));
}

// What the controls offer: which downloads are on screen and whether each leads to bytes, whether
// the sending part shows, which buttons answer.
async function controls(page) {
  return page.evaluate(async () => {
    const sending = document.getElementById("send");
    const out = { shown: [], dead: [], send: !!sending && !sending.hidden, enabled: [] };
    for (const a of document.querySelectorAll(".downloads a")) {
      if (a.getClientRects().length === 0) continue;
      out.shown.push(a.id);
      let bytes = 0;
      try { bytes = (await (await fetch(a.href)).arrayBuffer()).byteLength; } catch (e) { /* a revoked blob */ }
      if (!bytes) out.dead.push(a.id);
    }
    for (const b of document.querySelectorAll("button")) if (!b.disabled && b.getClientRects().length) out.enabled.push(b.id);
    return out;
  });
}

// The kinds the page makes, by the key native compress --kind takes.
const KINDS = ["jpeg2000", "av1"];
const ALL_DOWNLOADS = ["save-img", "save-bmp", "save-png"];
const WORK_BUTTONS = ["load", "color", "gray", "open-text", "read-qr", "camera"];
const SEND_BUTTONS = ["copy-text", "share-file", "share-text"];

// After a step, the downloads on screen are `downloads` (each leading to bytes), the sending part
// shows with its buttons exactly when there is a result, and every other button answers.
async function expectControls(page, step, downloads) {
  // The PNG link follows the shown result when the browser has made the PNG: wait for the set.
  await page.waitForFunction((ids) => [...document.querySelectorAll(".downloads a")]
    .every((a) => (a.getClientRects().length > 0) === ids.includes(a.id)), { timeout: 30000 }, downloads).catch(() => {});
  const c = await controls(page);
  const send = downloads.length > 0;
  const buttons = [...WORK_BUTTONS, ...(send ? SEND_BUTTONS : [])];
  check(c.shown.join() === downloads.join() && c.dead.length === 0 && c.send === send &&
        c.enabled.sort().join() === buttons.sort().join(),
        `${step}: downloads [${c.shown}]${c.dead.length ? `, dead [${c.dead}]` : ""}, sending ${c.send ? "shown" : "hidden"}, ` +
        `buttons [${c.enabled}]`);
}

async function upload(page, file) {
  const before = Number(await page.evaluate(() => document.body.dataset.runs || 0));
  const input = await page.$("#file");
  await input.uploadFile(file);
  return before;
}

async function waitRun(page, before) {
  await page.waitForFunction((n) => Number(document.body.dataset.runs || 0) > n, { timeout: DEADLINE }, before);
}

async function shown(page) {
  return page.evaluate(() => {
    const c = document.getElementById("result");
    return { width: c.width, height: c.height, data: Array.from(c.getContext("2d").getImageData(0, 0, c.width, c.height).data) };
  });
}

async function blobOf(page, id) {
  return Buffer.from(await page.evaluate(async (linkId) => {
    const a = document.getElementById(linkId);
    if (a.hidden || !a.href.startsWith("blob:")) return [];  // nothing to download (see the status)
    return Array.from(new Uint8Array(await (await fetch(a.href)).arrayBuffer()));
  }, id));
}

async function status(page) {
  return page.evaluate(() => ({ text: document.getElementById("status").textContent,
                                error: document.getElementById("status").classList.contains("error") }));
}

async function setBox(page, target, height, width) {
  for (const [id, v] of [["target", target], ["max-height", height], ["max-width", width]]) {
    await page.$eval("#" + id, (el, value) => { el.value = value; }, String(v));
  }
}

// Loads a picture and compresses it, checking the controls after each step: a picture just loaded
// shows no result, a compressed one its three downloads, a failed one none.
async function compressIn(page, file, gray, ok = true) {
  const loads = await page.evaluate(() => Number(document.body.dataset.loads || 0));
  const before = await upload(page, file);
  await page.waitForFunction((n) => Number(document.body.dataset.loads || 0) > n, { timeout: DEADLINE }, loads);
  const name = path.basename(file);
  await expectControls(page, `${name} loaded`, []);
  check(!(await page.$eval("#result", (c) => "shown" in c.dataset)), `${name} loaded: no result shown`);
  await page.click(gray ? "#gray" : "#color");
  await waitRun(page, before);
  await expectControls(page, `${name} compressed${ok ? "" : " (refused)"}`, ok ? ALL_DOWNLOADS : []);
}

// Opens a compact file in the page and decodes it natively: what the page shows, the native
// pixels and the native BMP's path.
async function openCompact(page, src, nativeBmp) {
  native("decode", src, "-q", "-o", nativeBmp);
  const before = await upload(page, src);
  await waitRun(page, before);
  await expectControls(page, `${path.basename(src)} opened`, ALL_DOWNLOADS);
  check((await blobOf(page, "save-img")).equals(fs.readFileSync(src)), `${path.basename(src)} opened: 下载 comp.img gives the file opened`);
  return { got: await shown(page), want: bmpPixels(nativeBmp) };
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The bytes of a file the browser downloads into `dir` once it is whole, or null past the deadline.
async function downloadedBytes(dir, name) {
  const file = path.join(dir, name);
  for (const until = Date.now() + DEADLINE; Date.now() < until; await sleep(100))
    if (fs.existsSync(file) && fs.statSync(file).size > 0 && !fs.existsSync(file + ".crdownload")) return fs.readFileSync(file);
  return null;
}

// A photo of a QR picture as a phone might take it, made in a blank page: on grey, turned by a few
// degrees, blurred, with noise, saved as a JPEG of low quality.
async function degradedPhoto(tool, png, out, o) {
  const bytes = await tool.evaluate(async (b64, o) => {
    const bitmap = await createImageBitmap(new Blob([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))]));
    const c = new OffscreenCanvas(o.width, Math.round((o.width * bitmap.height) / bitmap.width));
    const ctx = c.getContext("2d");
    ctx.fillStyle = "#8c8c8c";
    ctx.fillRect(0, 0, c.width, c.height);
    ctx.filter = `blur(${o.blur}px)`;
    ctx.translate(c.width / 2, c.height / 2);
    ctx.rotate((o.angle * Math.PI) / 180);
    const scale = (0.8 * o.width) / bitmap.width;
    ctx.scale(scale, scale);
    ctx.drawImage(bitmap, -bitmap.width / 2, -bitmap.height / 2);
    const img = ctx.getImageData(0, 0, c.width, c.height);
    let seed = 12345;
    for (let i = 0; i < img.data.length; i += 4) {
      seed = (seed * 1103515245 + 12345) >>> 0;
      const n = ((seed >>> 16) % (2 * o.noise + 1)) - o.noise;
      for (let k = 0; k < 3; k++) img.data[i + k] += n;
    }
    ctx.putImageData(img, 0, 0);
    const blob = await c.convertToBlob({ type: "image/jpeg", quality: o.quality });
    return Array.from(new Uint8Array(await blob.arrayBuffer()));
  }, png.toString("base64"), o);
  fs.writeFileSync(out, Buffer.from(bytes));
}

// A Y4M video (4:2:0) of a few frames showing one QR symbol, for chromium's fake camera.
function qrVideo(symbol, out) {
  const W = 640, H = 480, px = 5, side = (symbol.size + 8) * px, x0 = (W - side) >> 1, y0 = (H - side) >> 1;
  const y = Buffer.alloc(W * H, 150);
  for (let v = 0; v < side; v++) {
    for (let u = 0; u < side; u++) {
      const my = Math.floor(v / px) - 4, mx = Math.floor(u / px) - 4;
      const dark = my >= 0 && mx >= 0 && my < symbol.size && mx < symbol.size && symbol.modules[my * symbol.size + mx] === "1";
      y[(y0 + v) * W + x0 + u] = dark ? 20 : 235;
    }
  }
  const chroma = Buffer.alloc((W / 2) * (H / 2) * 2, 128);
  const frames = [];
  for (let i = 0; i < 3; i++) frames.push(Buffer.from("FRAME\n"), y, chroma);
  fs.writeFileSync(out, Buffer.concat([Buffer.from(`YUV4MPEG2 W${W} H${H} F10:1 Ip A1:1 C420jpeg\n`), ...frames]));
}

const chromiumArgs = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                      "--disable-background-networking", "--disable-component-update", "--disable-sync"];

async function main() {
  fs.mkdirSync(shotDir, { recursive: true });
  const server = await serve(siteDir);
  const base = `http://127.0.0.1:${server.address().port}/`;
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "ostrel-chromium-"));
  const downloads = path.join(work, "downloads");
  fs.mkdirSync(downloads, { recursive: true });
  const browser = await puppeteer.launch({
    executablePath: process.env.OSTREL_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: [...chromiumArgs, `--user-data-dir=${profile}`],
  });
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 1280, height: 800 });
    const requests = [];
    let loaded = false;
    page.on("request", (r) => { if (loaded && /^https?:/.test(r.url())) requests.push(r.url()); });
    const consoleErrors = [];
    page.on("pageerror", (e) => consoleErrors.push(String(e)));
    await page.goto(base + "index.html", { waitUntil: "load" });
    // The service worker is registered on 127.0.0.1; once it is active the page needs nothing more.
    const swActive = await Promise.race([
      page.evaluate(() => navigator.serviceWorker.ready.then((r) => !!r.active)),
      new Promise((resolve) => setTimeout(() => resolve(false), DEADLINE)),
    ]);
    check(swActive, "the service worker is active when served from 127.0.0.1");
    loaded = true;
    await expectControls(page, "at start", []);
    check(await page.$eval("#av1", (c) => c.type === "checkbox" && !c.checked).catch(() => false), "the AV1 option is there, off at start");
    const cdp = await page.createCDPSession();
    await cdp.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads });

    // BMP in: the downloaded comp.img and the decoded BMP are byte for byte the native ones.
    const bmpCases = [
      ["imagemagick-rose-rgb24.bmp", 1200, 137, 100, false],
      ["skimage-chelsea-rgb24.bmp", 600, 137, 100, true],
      ["skimage-coins-gray8.bmp", 2400, 200, -1, false],
      ["imagemagick-rose-gray8.bmp", 300, 0, 0, true],
    ];
    for (const [name, target, h, w, gray] of bmpCases) {
      const src = path.join(work, "data", name);
      const want = path.join(work, `native-${name}.img`), wantBmp = path.join(work, `native-${name}.bmp`);
      native("compress", src, "-q", "--target", String(target), "--height", String(h), "--width", String(w),
             ...(gray ? ["--gray"] : []), "-o", want, "--decoded", wantBmp);
      await setBox(page, target, h, w);
      await compressIn(page, src, gray);
      const img = await blobOf(page, "save-img"), bmp = await blobOf(page, "save-bmp");
      const what = `${name} ${gray ? "gray" : "colour"} ${target} B in ${h}x${w}`;
      const s = await status(page);
      check(!s.error, `${what}: compressed (${s.text.replace(/\n/g, " / ")})`);
      check(img.equals(fs.readFileSync(want)), `${what}: comp.img is the native one (${img.length} bytes)`);
      check(bmp.equals(fs.readFileSync(wantBmp)), `${what}: the decoded BMP is the native one`);
    }
    // One real download through the link, as a user gets it.
    fs.rmSync(path.join(downloads, "comp.img"), { force: true });
    await page.click("#save-img");
    const downloaded = path.join(downloads, "comp.img");
    const lastNative = path.join(work, `native-${bmpCases[3][0]}.img`);
    const until = Date.now() + DEADLINE;
    while (!(fs.existsSync(downloaded) && fs.statSync(downloaded).size > 0) && Date.now() < until)
      await new Promise((r) => setTimeout(r, 100));
    check(fs.existsSync(downloaded) && fs.readFileSync(downloaded).equals(fs.readFileSync(lastNative)),
          "the comp.img link downloads the native bytes");

    // Both kinds through the AV1 option (off at start, as in the dialog): the native compact file
    // and decoded BMP, and the summary line native compress prints after the picture's name.
    for (const kind of KINDS) {
      for (const [name, target, gray] of [["imagemagick-rose-rgb24.bmp", 600, false], ["skimage-coins-gray8.bmp", 900, true]]) {
        const src = path.join(work, "data", name), dir = fs.mkdtempSync(path.join(work, "kind-"));
        // The summary goes to standard error.
        const printed = spawnSync(nativeCli, ["compress", src, "--kind", kind, "--target", String(target),
                                              ...(gray ? ["--gray"] : []), "-o", "comp.img", "--decoded", "compress.bmp"],
                                  { cwd: dir, encoding: "utf8" }).stderr.trim();
        const summary = printed.slice(printed.indexOf(src + ": ") + src.length + 2);
        await setBox(page, target, 137, 100);
        await page.$eval("#av1", (c, on) => { c.checked = on; }, kind === "av1");
        await compressIn(page, src, gray);
        const what = `${name} ${gray ? "gray" : "colour"}, kind ${kind}`;
        const s = await status(page);
        check((await blobOf(page, "save-img")).equals(fs.readFileSync(path.join(dir, "comp.img"))) &&
              (await blobOf(page, "save-bmp")).equals(fs.readFileSync(path.join(dir, "compress.bmp"))),
              `${what}: comp.img and the decoded BMP are native compress --kind ${kind}'s`);
        check(!s.error && summary.length > 0 && s.text.includes(summary), `${what}: the status shows native's line "${summary}"`);
      }
    }
    // The best quality (AV1's effort 3), offered only with the AV1 option: native --effort 3's file.
    {
      await page.$eval("#av1", (c) => { c.checked = false; c.dispatchEvent(new Event("change")); });
      check(await page.$eval("#best", (c) => !c.checked && c.disabled), "the best quality is off and waits for the AV1 option");
      const src = path.join(work, "data", "imagemagick-rose-rgb24.bmp"), dir = fs.mkdtempSync(path.join(work, "best-"));
      spawnSync(nativeCli, ["compress", src, "--kind", "av1", "--effort", "3", "--target", "600", "-o", "comp.img",
                            "--decoded", "compress.bmp"], { cwd: dir });
      await setBox(page, 600, 137, 100);
      await page.click("#av1");
      check(await page.$eval("#best", (c) => !c.disabled), "the AV1 option offers the best quality");
      await page.click("#best");
      await compressIn(page, src, false);
      check((await blobOf(page, "save-img")).equals(fs.readFileSync(path.join(dir, "comp.img"))),
            "the best quality gives native compress --kind av1 --effort 3's file");
      await page.click("#best");
      await page.click("#av1");
      check(await page.$eval("#best", (c) => c.disabled), "without the AV1 option the best quality is not offered");
    }
    // A placeholder: the box chosen for a 32-byte target, shown in the box fields' box, as native
    // compress --auto-box; its few pixels drawn smoothed.
    {
      const src = path.join(work, "data", "imagemagick-rose-rgb24.bmp"), dir = fs.mkdtempSync(path.join(work, "auto-"));
      const printed = spawnSync(nativeCli, ["compress", src, "--kind", "av1", "--target", "32", "--auto-box", "-o", "comp.img",
                                            "--decoded", "compress.bmp"], { cwd: dir, encoding: "utf8" }).stderr.trim();
      const summary = printed.slice(printed.indexOf(src + ": ") + src.length + 2);
      check(await page.$eval("#auto-box", (c) => c.disabled), "the placeholder waits for the AV1 option");
      await setBox(page, 32, 137, 100);
      await page.click("#av1");
      await page.click("#auto-box");
      await compressIn(page, src, false);
      const s = await status(page);
      check((await blobOf(page, "save-img")).equals(fs.readFileSync(path.join(dir, "comp.img"))) &&
            (await blobOf(page, "save-bmp")).equals(fs.readFileSync(path.join(dir, "compress.bmp"))),
            "the placeholder is native compress --auto-box's file and decoded BMP");
      check(!s.error && summary.includes("box chosen") && s.text.includes(summary), `the placeholder's status shows native's line "${summary}"`);
      check(await page.$eval("#result", (c) => c.classList.contains("smooth")), "the placeholder is drawn smoothed");
      await page.click("#auto-box");
      await page.click("#av1");
    }
    await page.$eval("#av1", (c) => { c.checked = false; });

    // A compact file in: the shown pixels are the native decode's.
    await setBox(page, 1200, 137, 100);
    for (const vector of ["coffee-rgb24_r0.023.jpc", "crop17x33_r0.1.jpc", "imagemagick-rose-gray8_r0.5.jpc"]) {
      const src = path.join(work, "vectors", vector);
      if (!fs.existsSync(src)) continue;
      const nativeBmp = path.join(work, vector + ".bmp");
      const { got, want } = await openCompact(page, src, nativeBmp);
      check(got.width === want.width && got.height === want.height && Buffer.from(got.data).equals(want.data),
            `${vector}: the page shows the native decode (${got.width}x${got.height})`);
      const bmp = await blobOf(page, "save-bmp");
      check(bmp.equals(fs.readFileSync(nativeBmp)), `${vector}: its BMP download is the native BMP`);
    }

    // An AV1 compact file in: the browser decodes the AVIF the page rebuilds around it, with its
    // own colour conversion, so each sample is within one level of the native decode.
    for (const name of ["av1-colour.img", "av1-gray.img"]) {
      const src = path.join(work, "av1", name);
      if (!fs.existsSync(src)) continue;
      const nativeBmp = path.join(work, name + ".bmp");
      const { got, want } = await openCompact(page, src, nativeBmp);
      const s = await status(page);
      let worst = got.width === want.width && got.height === want.height ? 0 : 256;
      for (let i = 0; worst < 256 && i < want.data.length; i++) worst = Math.max(worst, Math.abs(got.data[i] - want.data[i]));
      check(!s.error && worst <= 1, `${name}: the page shows ${got.width}x${got.height}, at most ${worst} level(s) from the native decode`);
      const bmp = await blobOf(page, "save-bmp");
      check(bmp.length === fs.statSync(nativeBmp).size, `${name}: its BMP download has the native BMP's layout (${bmp.length} bytes)`);
    }

    // JPEG in: a file within the target whose decoded size is the fit the native program makes,
    // Exif orientation included.
    for (const [name, target, gray, kind] of [["mate-FreshFlower.jpg", 1200, false, "jpeg2000"], ["rose-exif-6.jpg", 800, false, "jpeg2000"],
                                              ["jpegdec-tower_grayscale.jpg", 600, true, "jpeg2000"], ["imagemagick-rose.png", 1200, false, "jpeg2000"],
                                              ["mate-FreshFlower.jpg", 600, false, "av1"], ["imagemagick-rose.png", 600, true, "av1"]]) {
      const src = path.join(work, "data", name);
      native("compress", src, "-q", "--target", String(target), ...(gray ? ["--gray"] : []), "--kind", kind,
                         "-o", path.join(work, "n.img"), "--decoded", path.join(work, "n.bmp"));
      await setBox(page, target, 137, 100);
      await page.$eval("#av1", (c, on) => { c.checked = on; c.dispatchEvent(new Event("change")); }, kind === "av1");
      await compressIn(page, src, gray);
      const s = await status(page);
      check(!s.error, `${name}: compressed (${s.text.replace(/\n/g, " / ")})`);
      const img = await blobOf(page, "save-img");
      const got = await shown(page);
      const want = bmpPixels(path.join(work, "n.bmp"));
      check(img.length <= target && img.length > 0, `${name}: ${img.length} bytes within ${target}`);
      check(got.width === want.width && got.height === want.height,
            `${name}: fitted to ${got.width}x${got.height}, as native (${want.width}x${want.height})`);
      check(img.equals(fs.readFileSync(path.join(work, "n.img"))) &&
            (await blobOf(page, "save-bmp")).equals(fs.readFileSync(path.join(work, "n.bmp"))),
            `${name}, kind ${kind}: comp.img and the decoded BMP are native's (the module reads the picture itself)`);
    }
    await page.$eval("#av1", (c) => { c.checked = false; c.dispatchEvent(new Event("change")); });

    // Failures: in Chinese, naming the file and the cause.
    for (const [name, expect] of [["broken.bmp", "已损坏或不完整"], ["broken.jpg", "已损坏或不完整"],
                                  ["huge.png", "像素太多"], ["notes.png", "不是本程序能读取的图片"],
                                  ["broken.img", "已损坏或不完整"]]) {
      const src = path.join(work, "bad", name);
      if (!fs.existsSync(src)) continue;
      if (/\.img$/.test(name)) {
        const before = await upload(page, src);
        await waitRun(page, before);
        await expectControls(page, `${name} refused`, []);
      } else {
        await compressIn(page, src, false, false);
      }
      const s = await status(page);
      check(s.error && s.text.includes(`“${name}”`) && s.text.includes(expect), `${name}: "${s.text.replace(/\n/g, " / ")}"`);
    }
    // A number box that holds no integer is said so, with the dialog's words.
    await page.$eval("#target", (el) => { el.value = "12x"; });
    await page.click("#color");
    check((await status(page)).text === "请输入一个整数。", "a target that is not an integer is refused with the dialog's prompt");
    await setBox(page, 1200, 137, 100);

    // Keyboard: Tab reaches every control, in the dialog's order.
    await page.evaluate(() => document.activeElement && document.activeElement.blur());
    const order = [];
    for (let i = 0; i < 20; i++) {
      await page.keyboard.press("Tab");
      order.push(await page.evaluate(() => document.activeElement.id));
    }
    for (const id of ["target", "max-height", "max-width", "load", "color", "gray"])
      check(order.includes(id), `Tab reaches #${id}`);

    // ---- Sending and receiving ----
    // Compact files to send: one QR symbol, and one that needs a structured-append set of two.
    const rose = path.join(work, "data", "imagemagick-rose-rgb24.bmp");
    const sendCases = [["one symbol", 1200, 137, 100], ["two symbols", 4000, 0, 0]];
    const sent = [];
    for (const [what, target, h, w] of sendCases) {
      await setBox(page, target, h, w);
      await compressIn(page, rose, false);
      const file = path.join(work, `send-${target}.img`);
      fs.writeFileSync(file, await blobOf(page, "save-img"));
      sent.push(file);
      const want = nativeQr(file, file + ".svg");
      // Drawn, or refused with its reason under the place of the codes.
      await page.waitForFunction((n) => document.querySelectorAll("#qr-codes canvas").length === n ||
                                        document.getElementById("qr-caption").textContent.startsWith("无法"),
                                 { timeout: DEADLINE }, want.length).catch(() => {});
      const caption = await page.$eval("#qr-caption", (p) => p.textContent);
      if (/not part of this build/.test(caption)) {
        // A module built without libqrencode refuses QR codes by name; the page says so.
        check(caption.startsWith("无法生成二维码") && (await page.$$("#qr-codes canvas")).length === 0,
              `${what}: the module has no QR writer, and the page says so (${caption})`);
        console.log(`     ${what}: the comparison with native qr is skipped: this module has no QR writer`);
        continue;
      }
      const got = await shownQr(page);
      check(got.length === want.length && got.every((g, i) => g.size === want[i].size && g.modules === want[i].modules),
            `${what} (${fs.statSync(file).size} B): the page's QR symbols are native qr's (${got.length} of ${got[0] ? got[0].size : 0} modules)`);
      check(got.length > 0 && got.every((g) => g.crisp && g.quiet), `${what}: every symbol drawn crisp, with a white quiet zone`);
    }
    await setBox(page, 1200, 137, 100);
    const shownFile = sent[1];
    const textOf = (file, ...more) => native("text", file, "-q", ...more).trim();

    // Copy as text: the native text form to the clipboard, or in a selected text box where the
    // browser refuses the clipboard.
    for (const [what, writes] of [["the clipboard takes it", true], ["the clipboard refuses", false]]) {
      await page.evaluate((writes) => {
        window.copied = null;
        Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText: async (t) => {
          if (!writes) throw new DOMException("Write permission denied.", "NotAllowedError");
          window.copied = t;
        } } });
      }, writes);
      const before = await status(page);
      await page.click("#copy-text");
      await page.waitForFunction((t) => document.getElementById("status").textContent !== t, { timeout: DEADLINE }, before.text);
      const got = await page.evaluate(() => {
        const box = document.getElementById("text-out");
        return { copied: window.copied, box: box.hidden ? null : box.value,
                 selected: !box.hidden && box.selectionStart === 0 && box.selectionEnd === box.value.length };
      });
      const want = textOf(shownFile);
      check(writes ? got.copied === want && got.box === null : got.copied === null && got.box === want && got.selected,
            `copy as text, ${what}: ${writes ? "the clipboard holds" : "the text box shows, selected,"} native text's form (${want.length} characters)`);
      await expectControls(page, `copy as text, ${what}`, ALL_DOWNLOADS);
    }

    // Sharing: through the Web Share API where the browser can share, else a download.
    for (const [what, present] of [["Web Share present", true], ["Web Share absent", false]]) {
      await page.evaluate((present) => {
        window.shared = [];
        const share = present ? async (d) => {
          window.shared.push({ text: d.text || null, files: await Promise.all((d.files || []).map(async (f) =>
            ({ name: f.name, bytes: Array.from(new Uint8Array(await f.arrayBuffer())) }))) });
        } : undefined;
        Object.defineProperty(navigator, "share", { configurable: true, value: share });
        Object.defineProperty(navigator, "canShare", { configurable: true, value: present ? () => true : undefined });
      }, present);
      for (const name of ["comp.img", "comp.txt"]) fs.rmSync(path.join(downloads, name), { force: true });
      await page.click("#share-file");
      await page.click("#share-text");
      const link = textOf(shownFile, "--link", base + "index.html");
      if (present) {
        await page.waitForFunction(() => window.shared.length === 2, { timeout: DEADLINE }).catch(() => {});
        const got = await page.evaluate(() => window.shared);
        const file = got.find((s) => s.files.length), text = got.find((s) => s.text);
        check(!!file && file.files[0].name === "comp.img" && Buffer.from(file.files[0].bytes).equals(fs.readFileSync(shownFile)),
              `${what}: the file shared is comp.img, the native bytes`);
        check(!!text && text.text === link, `${what}: the text shared is native text --link's (${link.length} characters)`);
      } else {
        const img = await downloadedBytes(downloads, "comp.img"), txt = await downloadedBytes(downloads, "comp.txt");
        check(!!img && img.equals(fs.readFileSync(shownFile)), `${what}: comp.img is downloaded instead, the native bytes`);
        check(!!txt && txt.toString("utf8") === link + "\n", `${what}: comp.txt is downloaded instead, native text --link's`);
      }
      await expectControls(page, `sharing, ${what}`, ALL_DOWNLOADS);
    }

    // Receiving a text: typed or pasted into the box, pasted anywhere, a broken one refused.
    const pasted = path.join(work, "pasted.img"), pastedBmp = path.join(work, "pasted.bmp");
    native("compress", path.join(work, "data", "skimage-chelsea-rgb24.bmp"), "-q", "--target", "500", "--gray",
           "-o", pasted, "--decoded", pastedBmp);
    native("decode", pasted, "-q", "-o", pastedBmp);
    const vectorFile = path.join(work, "vectors", "coffee-rgb24_r0.023.jpc");
    const receiveCases = [
      ["the text form in the box", pasted, textOf(pasted), "box"],
      ["the link form pasted on the page", vectorFile, textOf(vectorFile, "--link", "https://example.org/o/"), "page"],
      ["the Base32768 form in the box", pasted, textOf(pasted, "--text-form", "base32768"), "box"],
    ];
    for (const [what, file, text, where] of receiveCases) {
      const before = Number(await page.evaluate(() => document.body.dataset.runs || 0));
      if (where === "box") {
        await page.$eval("#paste-text", (el, t) => { el.value = t; }, text);
        await page.click("#open-text");
      } else {
        await page.evaluate((t) => {
          const data = new DataTransfer();
          data.setData("text/plain", t);
          document.body.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true }));
        }, text);
      }
      await waitRun(page, before);
      const wantBmp = file + ".native.bmp";
      native("decode", file, "-q", "-o", wantBmp);
      const got = await shown(page), want = bmpPixels(wantBmp);
      check(got.width === want.width && got.height === want.height && Buffer.from(got.data).equals(want.data) && !(await status(page)).error,
            `${what}: the page shows the native decode (${got.width}x${got.height})`);
      check((await blobOf(page, "save-img")).equals(fs.readFileSync(file)), `${what}: 下载 comp.img gives the file the text holds`);
      await expectControls(page, what, ALL_DOWNLOADS);
    }
    for (const [what, text, expect] of [["a foreign character", "ostrel:KQBk\u00e9AIn", "已损坏"],
                                        ["no text form", "hello", "不是压缩文件"]]) {
      const before = Number(await page.evaluate(() => document.body.dataset.runs || 0));
      await page.$eval("#paste-text", (el, t) => { el.value = t; }, text);
      await page.click("#open-text");
      await waitRun(page, before);
      const s = await status(page);
      check(s.error && s.text.includes(expect), `a pasted text with ${what} is refused: "${s.text.replace(/\n/g, " / ")}"`);
      await expectControls(page, `a pasted text with ${what} refused, the last file still shown`, ALL_DOWNLOADS);
    }

    // The page opened on its own link form: the file in the fragment is decoded at once.
    {
      const linkPage = await browser.newPage();
      await linkPage.goto(base + "index.html#" + textOf(pasted), { waitUntil: "load" });
      await waitRun(linkPage, 0);
      const got = await shown(linkPage), want = bmpPixels(pasted + ".native.bmp");
      check(got.width === want.width && Buffer.from(got.data).equals(want.data),
            `the page opened at its link form shows the native decode (${got.width}x${got.height})`);
      await expectControls(linkPage, "the page opened at its link form", ALL_DOWNLOADS);
      await linkPage.close();
      await page.bringToFront();
    }

    // A QR photo chosen as a picture: the same compact file back. The reader is loaded now, from
    // beside the page, and only now.
    const beforeQr = requests.length;
    // The photos are made in a page of their own, closed before the page is driven again (a page in
    // the background gets no animation frames, by which puppeteer polls).
    const tool = await browser.newPage();
    const photos = [];
    for (const [i] of sendCases.entries()) {
      const png = sent[i] + ".qr.png", photo = path.join(work, `photo-${i}.jpg`);
      native("qr", sent[i], "-o", png, "-q");
      await degradedPhoto(tool, fs.readFileSync(png), photo, { width: 1400 + 600 * i, angle: 4, blur: 0.8, noise: 6, quality: 0.6 });
      photos.push(photo);
    }
    await tool.close();
    await page.bringToFront();
    for (const [i, [what]] of sendCases.entries()) {
      const photo = photos[i];
      const loads = await page.evaluate(() => Number(document.body.dataset.loads || 0));
      await (await page.$("#file")).uploadFile(path.join(work, "data", "imagemagick-rose-gray8.bmp"));
      await page.waitForFunction((n) => Number(document.body.dataset.loads || 0) > n, { timeout: DEADLINE }, loads);
      await expectControls(page, `a picture loaded before reading the QR photo of ${what}`, []);
      const before = Number(await page.evaluate(() => document.body.dataset.runs || 0));
      await (await page.$("#qr-file")).uploadFile(photo);
      await page.waitForFunction((n) => Number(document.body.dataset.runs || 0) > n && !document.body.classList.contains("busy"),
                                 { timeout: DEADLINE }, before + 1).catch(() => {});
      const s = await status(page);
      check(!s.error && (await blobOf(page, "save-img")).equals(fs.readFileSync(sent[i])),
            `a degraded QR photo of ${what} (${fs.statSync(photo).size} B JPEG) read back into the same compact file (${s.text.replace(/\n/g, " / ")})`);
      await expectControls(page, `the QR photo of ${what} read`, ALL_DOWNLOADS);
    }
    const own = new Set([base + "zxing_reader.js", base + "zxing_reader.wasm"]);
    check(beforeQr === 0 && requests.length > 0 && requests.every((r) => own.has(r)),
          `requests after load: none before the first QR read, then only the page's own reader (${requests.join(", ")})`);

    // Screenshots from a handheld's screen to a desktop's, with a result shown: no sideways scrolling.
    await compressIn(page, path.join(work, "data", "skimage-chelsea-rgb24.bmp"), false);
    for (const [w, h] of [[240, 320], [360, 640], [1280, 800]]) {
      await page.setViewport({ width: w, height: h });
      await page.waitForFunction((width) => window.innerWidth === width, { timeout: DEADLINE }, w);
      const m = await page.evaluate(() => ({ scroll: document.scrollingElement.scrollWidth, inner: window.innerWidth }));
      check(m.scroll <= m.inner, `${w}x${h}: scrollWidth ${m.scroll} <= innerWidth ${m.inner}`);
      await page.screenshot({ path: path.join(shotDir, `page-${w}x${h}.png`), fullPage: true });
    }
    check(consoleErrors.length === 0, `no script errors (${consoleErrors.join("; ") || "none"})`);

    // Opened from a file, as on a phone: the worker and the module still run.
    const filePage = await browser.newPage();
    const fileErrors = [];
    filePage.on("pageerror", (e) => fileErrors.push(String(e)));
    await filePage.goto("file://" + path.join(siteDir, "index.html"), { waitUntil: "load" });
    const vector = path.join(work, "vectors", "coffee-rgb24_r0.023.jpc");
    const before = await upload(filePage, vector);
    await waitRun(filePage, before);
    const got = await shown(filePage), want = bmpPixels(path.join(work, "coffee-rgb24_r0.023.jpc.bmp"));
    check(Buffer.from(got.data).equals(want.data) && fileErrors.length === 0,
          `from file://: a compact file shows the native decode (${fileErrors.join("; ") || "no errors"})`);
    // There the QR reader, a second file, cannot be had: the page says it needs to be served.
    check(await filePage.$eval("#qr-note", (p) => !p.hidden && p.textContent.includes("需要通过网址")), "from file://: a note says reading QR codes needs the page served");
    await filePage.click("#read-qr");
    const fileStatus = await status(filePage);
    check(fileStatus.error && fileStatus.text.includes("需要通过网址"), `from file://: 读取二维码图片 says so (${fileStatus.text})`);

    // The camera, with chromium's fake capture device playing a video of a QR code: read, and
    // the compact file opened, on the page served from 127.0.0.1 (a secure context).
    const small = path.join(work, "camera.img"), video = path.join(work, "camera.y4m");
    native("compress", path.join(work, "data", "imagemagick-rose-rgb24.bmp"), "-q", "--target", "300",
           "-o", small, "--decoded", path.join(work, "camera.bmp"));
    qrVideo(nativeQr(small, small + ".svg")[0], video);
    const camera = await puppeteer.launch({
      executablePath: process.env.OSTREL_CHROMIUM || "/usr/bin/chromium",
      headless: true,
      args: [...chromiumArgs, `--user-data-dir=${profile}-camera`, "--use-fake-ui-for-media-stream",
             "--use-fake-device-for-media-stream", `--use-file-for-fake-video-capture=${video}`],
    });
    try {
      const camPage = await camera.newPage();
      await camPage.goto(base + "index.html", { waitUntil: "load" });
      await camPage.click("#camera");
      await waitRun(camPage, 0);
      const s = await status(camPage);
      check(!s.error && (await blobOf(camPage, "save-img")).equals(fs.readFileSync(small)),
            `the camera (fake capture device) reads the QR code into the same compact file (${s.text.replace(/\n/g, " / ")})`);
      await expectControls(camPage, "the QR code read from the camera", ALL_DOWNLOADS);
      check(await camPage.$eval("#camera-view", (v) => v.hidden && !v.srcObject), "the camera is stopped once the file is read");
    } finally {
      await camera.close();
      fs.rmSync(`${profile}-camera`, { recursive: true, force: true });
    }
  } finally {
    await browser.close();
    server.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
  console.log(failures ? `page_test.js: ${failures} failed` : "page_test.js: all passed");
  process.exit(failures ? 1 : 0);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
