// Times the page's colour compression at the desktop defaults on one picture, served from
// 127.0.0.1 in headless chromium: best of three, from the press of 彩色压缩 to the result shown
// (the page measures it). Prints seconds.
//   node bench/web/page_bench.js SITE_DIR PICTURE
"use strict";
const fs = require("fs");
const http = require("http");
const os = require("os");
const path = require("path");
const puppeteer = require("puppeteer-core");

const [siteDir, picture] = process.argv.slice(2).map((p) => path.resolve(p));

async function main() {
  const server = http.createServer((req, res) => {
    const file = path.join(siteDir, "index.html");
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" }).end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "ostrel-chromium-"));
  const browser = await puppeteer.launch({
    executablePath: process.env.OSTREL_CHROMIUM || "/usr/bin/chromium", headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync", `--user-data-dir=${profile}`],
  });
  try {
    const page = await browser.newPage();
    await page.goto(`http://127.0.0.1:${server.address().port}/index.html`);
    await (await page.$("#file")).uploadFile(picture);
    await page.waitForFunction(() => document.getElementById("original").hasAttribute("src"), { timeout: 60000 });
    let best = Infinity;
    for (let i = 0; i < 3; i++) {
      const before = await page.evaluate(() => Number(document.body.dataset.runs || 0));
      await page.click("#color");
      await page.waitForFunction((n) => Number(document.body.dataset.runs || 0) > n, { timeout: 300000 }, before);
      const s = await page.evaluate(() => ({
        seconds: Number(document.body.dataset.seconds), marks: document.body.dataset.marks,
        error: document.getElementById("status").classList.contains("error"), text: document.getElementById("status").textContent,
      }));
      if (s.error) throw new Error(s.text);
      console.error(`page run ${i + 1}: ${s.seconds.toFixed(3)} s, in ms: ${s.marks}`);
      best = Math.min(best, s.seconds);
    }
    console.log(best.toFixed(3));
  } finally {
    await browser.close();
    server.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
}
main().catch((e) => { console.error(e); process.exit(1); });
