// The page in headless chromium, against the native ostrel-cli's outputs.
//   node tests/web/page_test.js SITE_DIR WORK_DIR NATIVE_CLI [SCREENSHOT_DIR]
// WORK_DIR holds the fixtures test-web.sh made (see there); every check waits for what it expects
// with a deadline, never for a fixed time.
"use strict";
const fs = require("fs");
const http = require("http");
const path = require("path");
const os = require("os");
const { execFileSync } = require("child_process");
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

async function compressIn(page, file, gray) {
  const loads = await page.evaluate(() => Number(document.body.dataset.loads || 0));
  const before = await upload(page, file);
  await page.waitForFunction((n) => Number(document.body.dataset.loads || 0) > n, { timeout: DEADLINE }, loads);
  await page.click(gray ? "#gray" : "#color");
  await waitRun(page, before);
}

// Opens a compact file in the page and decodes it natively: what the page shows, the native
// pixels and the native BMP's path.
async function openCompact(page, src, nativeBmp) {
  native("decode", src, "-q", "-o", nativeBmp);
  const before = await upload(page, src);
  await waitRun(page, before);
  return { got: await shown(page), want: bmpPixels(nativeBmp) };
}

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
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync", `--user-data-dir=${profile}`],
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
    for (const [name, target, gray] of [["mate-FreshFlower.jpg", 1200, false], ["rose-exif-6.jpg", 800, false],
                                        ["jpegdec-tower_grayscale.jpg", 600, true], ["imagemagick-rose.png", 1200, false]]) {
      const src = path.join(work, "data", name);
      native("compress", src, "-q", "--target", String(target), ...(gray ? ["--gray"] : []),
                         "-o", path.join(work, "n.img"), "--decoded", path.join(work, "n.bmp"));
      await setBox(page, target, 137, 100);
      await compressIn(page, src, gray);
      const s = await status(page);
      check(!s.error, `${name}: compressed (${s.text.replace(/\n/g, " / ")})`);
      const img = await blobOf(page, "save-img");
      const got = await shown(page);
      const want = bmpPixels(path.join(work, "n.bmp"));
      check(img.length <= target && img.length > 0, `${name}: ${img.length} bytes within ${target}`);
      check(got.width === want.width && got.height === want.height,
            `${name}: fitted to ${got.width}x${got.height}, as native (${want.width}x${want.height})`);
      console.log(`     ${name}: the page's file is ${img.equals(fs.readFileSync(path.join(work, "n.img"))) ? "" : "not "}byte-identical to native (browser's decoder)`);
    }

    // Failures: in Chinese, naming the file and the cause.
    for (const [name, expect] of [["broken.bmp", "已损坏或不完整"], ["broken.jpg", "已损坏或不完整"],
                                  ["huge.png", "像素太多"], ["notes.png", "不是本程序能读取的图片"],
                                  ["broken.img", "已损坏或不完整"]]) {
      const src = path.join(work, "bad", name);
      if (!fs.existsSync(src)) continue;
      if (/\.img$/.test(name)) {
        const before = await upload(page, src);
        await waitRun(page, before);
      } else {
        await compressIn(page, src, false);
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

    // Screenshots from a handheld's screen to a desktop's, with a result shown: no sideways scrolling.
    await compressIn(page, path.join(work, "data", "skimage-chelsea-rgb24.bmp"), false);
    for (const [w, h] of [[240, 320], [360, 640], [1280, 800]]) {
      await page.setViewport({ width: w, height: h });
      await page.waitForFunction((width) => window.innerWidth === width, { timeout: DEADLINE }, w);
      const m = await page.evaluate(() => ({ scroll: document.documentElement.scrollWidth, client: document.documentElement.clientWidth }));
      check(m.scroll <= m.client, `${w}x${h}: scrollWidth ${m.scroll} <= clientWidth ${m.client}`);
      await page.screenshot({ path: path.join(shotDir, `page-${w}x${h}.png`), fullPage: true });
    }
    check(requests.length === 0, `no request after load (${requests.join(", ") || "none"})`);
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
