"use strict";
// The page: the desktop dialog's controls, with the work done in a worker.
const $ = (id) => document.getElementById(id);
const ui = {
  original: $("original"), result: $("result"), caption: $("result-caption"), status: $("status"),
  file: $("file"), target: $("target"), maxHeight: $("max-height"), maxWidth: $("max-width"),
  buttons: [$("load"), $("color"), $("gray")], inputs: [$("target"), $("max-height"), $("max-width")],
  saveImg: $("save-img"), saveBmp: $("save-bmp"), savePng: $("save-png"),
};

// The desktop program's failure texts, by ostrel::ErrorKind.
const KIND_TEXT = [
  "处理“%1”时出错。", "无法读取文件“%1”。", "无法写入文件“%1”。",
  "“%1”不是本程序能读取的图片（BMP、JPEG 或 PNG）。", "“%1”已损坏或不完整，无法读取。",
  "“%1”用到了本程序不支持的格式特性。", "“%1”的像素太多，超出了本程序的上限。",
  "“%1”的扩展名不是 bmp、jpg、jpeg 或 png（区分大小写），无法压缩。", "“%1”不是压缩文件（*.jpc 或 *.img）。",
  "无法由“%1”得出输出文件名：文件名太短，或输出文件会覆盖它本身。", "处理“%1”时内存不足。",
];

function failureText(name, f) {
  let text = (KIND_TEXT[f.kind] || KIND_TEXT[0]).replace("%1", name);
  if (f.kind === 6 && f.width) text += `\n它有 ${f.width}×${f.height} 像素，上限是 ${64 * 1024 * 1024} 像素，所以没有解码。`;
  if (/AV1/.test(f.reason)) text += "\n这是 AV1 压缩文件，这个浏览器无法解码它。";
  if (/browser cannot decode/.test(f.reason)) text += "\n浏览器无法解码这张图片。";
  return text + "\n（" + f.reason + "）";
}

let worker = null, nextId = 1, busy = false, runs = 0, loads = 0;
const pending = new Map();
let picture = null;  // {file, name}
const urls = {};

function startWorker() {
  const url = URL.createObjectURL(new Blob([WORKER_SOURCE], { type: "text/javascript" }));
  worker = new Worker(url);
  worker.onmessage = (e) => {
    if (e.data.ready) return;
    const done = pending.get(e.data.id);
    pending.delete(e.data.id);
    if (done) done(e.data);
  };
  worker.onerror = (e) => {
    for (const done of pending.values()) done({ ok: false, kind: 0, reason: e.message || "worker failed" });
    pending.clear();
  };
}

function run(message) {
  if (!worker) startWorker();
  return new Promise((resolve) => {
    const id = nextId++;
    pending.set(id, resolve);
    worker.postMessage({ id, ...message });
  });
}

function setBusy(on, text) {
  busy = on;
  if (!on) document.body.dataset.runs = String(++runs);
  document.body.classList.toggle("busy", on);
  document.body.setAttribute("aria-busy", on ? "true" : "false");
  for (const b of ui.buttons) b.disabled = on;
  for (const i of ui.inputs) i.readOnly = on;
  if (text) say(text);
}

function say(text, error) {
  ui.status.textContent = text;
  ui.status.classList.toggle("error", !!error);
}

function link(a, bytes, type) {
  if (urls[a.id]) URL.revokeObjectURL(urls[a.id]);
  if (!bytes) { a.hidden = true; delete urls[a.id]; return; }
  urls[a.id] = URL.createObjectURL(new Blob([bytes], { type }));
  a.href = urls[a.id];
  a.hidden = false;
}

function show(width, height, rgba) {
  ui.result.width = width;
  ui.result.height = height;
  ui.result.getContext("2d").putImageData(new ImageData(rgba, width, height), 0, 0);
  ui.result.dataset.shown = `${width}x${height}`;
  ui.result.toBlob((png) => link(ui.savePng, png, "image/png"), "image/png");
}

// An integer in -2147483648..2147483647 with optional blanks and sign, as the dialog's boxes take.
function integerOf(input) {
  const m = /^\s*([+-]?)(\d+)\s*$/.exec(input.value);
  if (!m) return { prompt: "请输入一个整数。" };
  const v = Number(m[1] + m[2]);
  if (v < -2147483648 || v > 2147483647) return { prompt: "请输入一个 -2147483648 到 2147483647 之间的整数。" };
  return { value: v };
}

function isCompactName(name) { return /\.(jpc|img)$/i.test(name); }

async function looksCompact(file) {
  const head = new Uint8Array(await file.slice(0, 8).arrayBuffer());
  const picture = (head[0] === 0x42 && head[1] === 0x4d) || (head[0] === 0xff && head[1] === 0xd8) ||
                  (head[0] === 0x89 && head[1] === 0x50);
  return !picture && (isCompactName(file.name) || [41, 47, 160, 161].includes(head[0]));
}

async function take(file) {
  if (!file || busy) return;
  if (await looksCompact(file)) return openCompact(file);
  picture = { file, name: file.name };
  if (urls.original) URL.revokeObjectURL(urls.original);
  urls.original = URL.createObjectURL(file);
  ui.original.src = urls.original;
  ui.original.alt = file.name;
  document.body.dataset.loads = String(++loads);
  say(`已载入“${file.name}”。按“彩色压缩”或“黑白压缩”。`);
}

async function openCompact(file) {
  setBusy(true, `正在解压“${file.name}”……`);
  const answer = await run({ op: "open", file });
  setBusy(false);
  if (!answer.ok) return say(failureText(file.name, answer), true);
  const r = answer.report;
  show(r.width, r.height, answer.rgba);
  const base = file.name.replace(/\.[^.]*$/, "");
  ui.saveBmp.download = base + ".bmp";
  ui.savePng.download = base + ".png";
  link(ui.saveBmp, answer.bmp, "image/bmp");
  link(ui.saveImg, null);
  ui.caption.textContent = `${file.name}：${r.width}×${r.height}`;
  say(`已解压“${file.name}”：${r.width}×${r.height} 像素，${r.components === 1 ? "黑白" : "彩色"}${r.avif ? "（AV1，由浏览器解码）" : ""}，${file.size} 字节。`);
}

async function compress(gray) {
  if (busy) return;
  if (!picture) return say("请先打开图片", true);
  const numbers = [];
  for (const input of ui.inputs) {
    const n = integerOf(input);
    if (n.prompt) {
      say(n.prompt, true);
      input.focus();
      input.select();
      return;
    }
    numbers.push(n.value);
  }
  const [target, maxHeight, maxWidth] = numbers;
  setBusy(true, `正在${gray ? "黑白" : "彩色"}压缩“${picture.name}”……`);
  const started = performance.now();
  const answer = await run({ op: "compress", file: picture.file, name: picture.name, target, maxHeight, maxWidth, gray });
  const seconds = (performance.now() - started) / 1000;
  setBusy(false);
  if (!answer.ok) return say("压缩失败：\n" + failureText(picture.name, answer), true);
  const r = answer.report;
  show(r.width, r.height, answer.rgba);
  ui.saveBmp.download = "compress.bmp";
  ui.savePng.download = "compress.png";
  link(ui.saveImg, answer.compact, "application/octet-stream");
  link(ui.saveBmp, answer.bmp, "image/bmp");
  const over = r.bytes > target;
  ui.caption.textContent = `${r.bytes}/${target} 字节 - ${r.fitted[0]}×${r.fitted[1]}`;
  say(`大小：${r.bytes} 字节（目标 ${target} 字节）` +
      (over ? `\n目标低于可能的最小文件 ${r.bytes} 字节（只有文件头、没有图像数据），所以文件比目标大。` : "") +
      `\n图片：${r.original[0]}×${r.original[1]} 像素，缩放到 ${r.fitted[0]}×${r.fitted[1]} 像素` +
      `\n${r.rate}，用时 ${seconds.toFixed(2)} 秒`);
  document.body.dataset.seconds = seconds.toFixed(3);
  document.body.dataset.marks = JSON.stringify(r.marks || {});
}

ui.buttons[0].addEventListener("click", () => ui.file.click());
ui.buttons[1].addEventListener("click", () => compress(false));
ui.buttons[2].addEventListener("click", () => compress(true));
ui.file.addEventListener("change", () => { take(ui.file.files[0]); ui.file.value = ""; });
for (const input of ui.inputs)
  input.addEventListener("keydown", (e) => { if (e.key === "Enter") compress(false); });
const drop = $("drop");
drop.addEventListener("dragover", (e) => { e.preventDefault(); drop.classList.add("dragging"); });
drop.addEventListener("dragleave", () => drop.classList.remove("dragging"));
drop.addEventListener("drop", (e) => {
  e.preventDefault();
  drop.classList.remove("dragging");
  take(e.dataTransfer.files[0]);
});
startWorker();

// Offline once served: a service worker keeps the page, only where browsers allow one.
const local = ["localhost", "127.0.0.1", "[::1]"].includes(location.hostname);
if ("serviceWorker" in navigator && (location.protocol === "https:" || (location.protocol === "http:" && local)))
  navigator.serviceWorker.register("sw.js").catch(() => {});
