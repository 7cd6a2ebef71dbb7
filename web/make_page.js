// Puts the page together: web/page/index.html with its style, script, the worker's script and
// the WebAssembly module (the .wasm inside it, base64) in one file, plus the service worker.
//   node web/make_page.js build-web/ostrel-web.js web/page build-web/site VERSION
"use strict";
const fs = require("fs");
const path = require("path");
const [moduleJs, pageDir, siteDir, version] = process.argv.slice(2);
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
