// Puts the page together: web/page/index.html with its style, script, the worker's script and
// the WebAssembly module (the .wasm inside it, base64) in one file, plus the service worker and
// the page's second files: the QR reader (npm zxing-wasm, the IIFE build and its .wasm), which
// the page loads from beside itself the first time it reads a QR code.
//   node web/make_page.js build-web/ostrel-web.js web/page build-web/site VERSION [ZXING_WASM_DIR]
"use strict";
const fs = require("fs");
const path = require("path");
const [moduleJs, pageDir, siteDir, version, zxingDir] = process.argv.slice(2);
const read = (name) => fs.readFileSync(path.join(pageDir, name), "utf8");
// Inside a <script>, "</script" would end it; in a JavaScript string "<\/" is the same text.
const scriptSafe = (text) => text.replace(/<\//g, "<\\/").replace(/<!--/g, "<\\!--");
const workerSource = fs.readFileSync(moduleJs, "utf8") + "\n" + read("worker.js");
let html = read("index.html").split("@VERSION@").join(version);
const fill = (marker, text) => {
  if (!html.includes(marker)) throw new Error("make_page.js: no " + marker + " in index.html");
  html = html.split(marker).join(text);
};
fill("/*STYLE*/", read("style.css"));
fill("/*WORKER*/", scriptSafe(JSON.stringify(workerSource)));
fill("/*PAGE*/", scriptSafe(read("page.js")));
fs.mkdirSync(siteDir, { recursive: true });
fs.writeFileSync(path.join(siteDir, "index.html"), html);
fs.writeFileSync(path.join(siteDir, "sw.js"), read("sw.js").split("@VERSION@").join(version));
if (zxingDir) {
  fs.copyFileSync(path.join(zxingDir, "dist/iife/reader/index.js"), path.join(siteDir, "zxing_reader.js"));
  fs.copyFileSync(path.join(zxingDir, "dist/reader/zxing_reader.wasm"), path.join(siteDir, "zxing_reader.wasm"));
}
