"use strict";
// The page: the desktop dialog's controls, with the work done in a worker.
const $ = (id) => document.getElementById(id);
const ui = {
  original: $("original"), result: $("result"), caption: $("result-caption"), status: $("status"),
  file: $("file"), target: $("target"), maxHeight: $("max-height"), maxWidth: $("max-width"), av1: $("av1"), best: $("best"), autoBox: $("auto-box"),
  inputs: [$("target"), $("max-height"), $("max-width")],
  saveImg: $("save-img"), saveBmp: $("save-bmp"), savePng: $("save-png"),
  send: $("send"), qrCodes: $("qr-codes"), qrCaption: $("qr-caption"), textOut: $("text-out"),
  copyText: $("copy-text"), shareFile: $("share-file"), shareText: $("share-text"),
  pasteText: $("paste-text"), openText: $("open-text"), readQr: $("read-qr"), camera: $("camera"),
  qrFile: $("qr-file"), cameraView: $("camera-view"), qrNote: $("qr-note"),
};
// The buttons that start work (all wait while the worker is busy), and those that send the compact
// file shown (there only while there is one).
const workButtons = [$("load"), $("color"), $("gray"), ui.openText, ui.readQr, ui.camera];
const sendButtons = [ui.copyText, ui.shareFile, ui.shareText];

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
  return text + "\n（" + f.reason + "）";
}

let worker = null, nextId = 1, busy = false, runs = 0, loads = 0;
const pending = new Map();
let picture = null;  // {file, name}: the picture loaded, to compress
let current = null;  // {compact, name}: the compact file shown on the right, to send
let cameraScan = null;  // the camera being read, while it is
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

function run(message, transfer) {
  if (!worker) startWorker();
  return new Promise((resolve) => {
    const id = nextId++;
    pending.set(id, resolve);
    worker.postMessage({ id, ...message }, transfer || []);
  });
}

// Which controls answer: none of the work buttons while the worker is busy, the sending ones
// only while a compact file is shown.
function refresh() {
  for (const b of workButtons) b.disabled = busy;
  for (const b of sendButtons) b.disabled = busy || !current;
  ui.camera.textContent = cameraScan ? "停止扫描" : "用摄像头扫描";
  if (cameraScan) ui.camera.disabled = false;
  ui.send.hidden = !current;
}

function setBusy(on, text) {
  busy = on;
  if (!on) document.body.dataset.runs = String(++runs);
  document.body.classList.toggle("busy", on);
  document.body.setAttribute("aria-busy", on ? "true" : "false");
  for (const i of ui.inputs) i.readOnly = on;
  ui.av1.disabled = on;
  // The best quality is the AV1 encoder's slowest search, as in the dialog's system menu.
  // Both are the AV1 kind's own: the best quality its slowest search; the placeholder (a few dozen
  // bytes) its box chosen for the target, the box fields then giving the box it is shown in.
  ui.best.disabled = ui.autoBox.disabled = on || !ui.av1.checked;
  refresh();
  if (text) say(text);
}

function say(text, error) {
  ui.status.textContent = text;
  ui.status.classList.toggle("error", !!error);
}

// Points a download link at new bytes, or hides it; a hidden link keeps no address, so that it
// never leads to a blob already revoked.
function link(a, bytes, type) {
  if (urls[a.id]) URL.revokeObjectURL(urls[a.id]);
  if (!bytes) { a.hidden = true; a.removeAttribute("href"); delete urls[a.id]; return; }
  urls[a.id] = URL.createObjectURL(new Blob([bytes], { type }));
  a.href = urls[a.id];
  a.hidden = false;
}

// The PNG of the result is made after the result is shown; `shownAt` tells a late PNG of an
// earlier result from the PNG of the one on screen.
let shownAt = 0;
function show(width, height, rgba, smooth) {
  ui.result.width = width;
  ui.result.height = height;
  ui.result.getContext("2d").putImageData(new ImageData(rgba, width, height), 0, 0);
  ui.result.dataset.shown = `${width}x${height}`;
  // A placeholder's few pixels are shown smoothed, as a viewer enlarges them; other results keep
  // their pixels sharp.
  ui.result.classList.toggle("smooth", Boolean(smooth));
  const at = ++shownAt;
  link(ui.savePng, null);  // the last result's PNG is not this one's
  ui.result.toBlob((png) => { if (at === shownAt) link(ui.savePng, png, "image/png"); }, "image/png");
}

// Nothing on the right: no result, no downloads, nothing to send.
function clearResult() {
  ++shownAt;
  ui.result.width = 1;
  ui.result.height = 1;
  ui.result.getContext("2d").clearRect(0, 0, 1, 1);
  delete ui.result.dataset.shown;
  ui.caption.textContent = "压缩结果";
  for (const a of [ui.saveImg, ui.saveBmp, ui.savePng]) link(a, null);
  setCurrent(null);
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
  clearResult();
  document.body.dataset.loads = String(++loads);
  say(`已载入“${file.name}”。按“彩色压缩”或“黑白压缩”。`);
}

// Shows a decoded compact file as the result, with its downloads and its ways to send it.
function showOpened(answer, compact, name, lead) {
  const r = answer.report;
  show(r.width, r.height, answer.rgba);
  const base = name.replace(/\.[^.]*$/, "");
  ui.saveImg.download = /\.(jpc|img)$/i.test(name) ? name : base + ".img";
  ui.saveBmp.download = base + ".bmp";
  ui.savePng.download = base + ".png";
  link(ui.saveImg, compact, "application/octet-stream");
  link(ui.saveBmp, answer.bmp, "image/bmp");
  ui.caption.textContent = `${name}：${r.width}×${r.height}`;
  setCurrent({ compact, name: ui.saveImg.download });
  say(`${lead}：${r.width}×${r.height} 像素，${r.components === 1 ? "黑白" : "彩色"}` +
      `${r.kind === "av1" ? "，AV1" : ""}，${compact.length} 字节。`);
}

async function openCompact(file) {
  setBusy(true, `正在解压“${file.name}”……`);
  const compact = new Uint8Array(await file.arrayBuffer());
  const answer = await run({ op: "open", file });
  setBusy(false);
  if (!answer.ok) return say(failureText(file.name, answer), true);
  showOpened(answer, compact, file.name, `已解压“${file.name}”`);
}

// A text or link form pasted or in the page's own address: decoded as a compact file is.
async function openText(text, from) {
  if (busy) return;
  text = text.trim();
  if (!text) return say("请先粘贴 ostrel: 开头的文本或链接。", true);
  setBusy(true, `正在解压${from}……`);
  const answer = await run({ op: "fromText", text });
  setBusy(false);
  if (!answer.ok) return say(failureText(from, answer), true);
  if (ui.pasteText.value.trim() === text) ui.pasteText.value = "";
  showOpened(answer, answer.compact, "comp.img", `已解压${from}，得到“comp.img”`);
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
  const kind = ui.av1.checked ? "av1" : "jpeg2000";
  const effort = kind === "av1" && ui.best.checked ? 3 : 0;
  const autoBox = kind === "av1" && ui.autoBox.checked;
  setBusy(true, `正在${gray ? "黑白" : "彩色"}压缩“${picture.name}”……`);
  const started = performance.now();
  const answer = await run({ op: "compress", file: picture.file, name: picture.name, target, maxHeight, maxWidth, gray, kind, effort, autoBox });
  const seconds = (performance.now() - started) / 1000;
  setBusy(false);
  if (!answer.ok) {
    clearResult();
    return say("压缩失败：\n" + failureText(picture.name, answer), true);
  }
  const r = answer.report;
  show(r.width, r.height, answer.rgba, autoBox);
  ui.saveImg.download = "comp.img";
  ui.saveBmp.download = "compress.bmp";
  ui.savePng.download = "compress.png";
  link(ui.saveImg, answer.compact, "application/octet-stream");
  link(ui.saveBmp, answer.bmp, "image/bmp");
  setCurrent({ compact: answer.compact, name: "comp.img" });
  const over = r.bytes > target;
  ui.caption.textContent = `${r.bytes}/${target} 字节 - ${r.fitted[0]}×${r.fitted[1]}${r.kind === "av1" ? " - AV1" : ""}`;
  say(`大小：${r.bytes} 字节（目标 ${target} 字节）` +
      (over ? `\n目标低于可能的最小文件 ${r.bytes} 字节（只有文件头、没有图像数据），所以文件比目标大。` : "") +
      `\n图片：${r.original[0]}×${r.original[1]} 像素，缩放到 ${r.fitted[0]}×${r.fitted[1]} 像素` +
      `\n${r.summary || r.rate}，用时 ${seconds.toFixed(2)} 秒`);
  document.body.dataset.seconds = seconds.toFixed(3);
  document.body.dataset.marks = JSON.stringify(r.marks || {});
}

// ---- Sending: the QR code, the text form, the Web Share API ----

// The compact file shown, to send: its QR symbols drawn, the text box emptied.
let currentAt = 0;
async function setCurrent(c) {
  current = c;
  const at = ++currentAt;
  ui.qrCodes.replaceChildren();
  ui.qrCaption.textContent = "";
  ui.textOut.hidden = true;
  ui.textOut.value = "";
  refresh();
  if (!c) return;
  const answer = await run({ op: "qr", compact: c.compact });
  if (at !== currentAt) return;  // another file is shown by now
  if (!answer.ok) {
    ui.qrCaption.textContent = "无法生成二维码：" + answer.reason;
    return;
  }
  drawQr(answer.symbols);
}

// Each symbol on a canvas of its own, a whole number of pixels a module and a quiet zone of 4
// modules (ISO/IEC 18004), scaled by the browser without smoothing so the modules stay sharp.
const QUIET = 4, MODULE_PX = 4;
function drawQr(symbols) {
  symbols.forEach((s, i) => {
    const side = (s.size + 2 * QUIET) * MODULE_PX;
    const canvas = document.createElement("canvas");
    canvas.width = canvas.height = side;
    canvas.className = "qr";
    canvas.dataset.size = String(s.size);
    const ctx = canvas.getContext("2d");
    ctx.fillStyle = "#fff";
    ctx.fillRect(0, 0, side, side);
    ctx.fillStyle = "#000";
    for (let y = 0; y < s.size; y++)
      for (let x = 0; x < s.size; x++)
        if (s.modules[y * s.size + x] === "1") ctx.fillRect((x + QUIET) * MODULE_PX, (y + QUIET) * MODULE_PX, MODULE_PX, MODULE_PX);
    const figure = document.createElement("figure");
    figure.append(canvas);
    canvas.setAttribute("role", "img");
    canvas.setAttribute("aria-label", symbols.length > 1 ? `二维码 ${i + 1}/${symbols.length}` : "二维码");
    if (symbols.length > 1) {
      const caption = document.createElement("figcaption");
      caption.textContent = `${i + 1}/${symbols.length}`;
      figure.append(caption);
    }
    ui.qrCodes.append(figure);
  });
  const s = symbols[0];
  ui.qrCaption.textContent = `二维码：版本 ${s.version || (s.size - 17) / 4}（${s.size}×${s.size} 模块），纠错等级 M` +
    (symbols.length > 1 ? `，分成 ${symbols.length} 个（结构链接），请依次扫描` : "") + "。";
}

async function textForm(base) {
  const answer = await run(base ? { op: "link", compact: current.compact, base } : { op: "text", compact: current.compact });
  if (!answer.ok) {
    say(failureText(current.name, answer), true);
    return null;
  }
  return answer.text;
}

// The page's own address as the base of a link, where it is one that others can open.
function linkBase() {
  return /^https?:$/.test(location.protocol) ? location.href.replace(/#.*$/, "") : null;
}

function showText(text) {
  ui.textOut.value = text;
  ui.textOut.hidden = false;
  ui.textOut.focus();
  ui.textOut.select();
}

async function copyText() {
  if (!current || busy) return;
  const text = await textForm(null);
  if (text === null) return;
  try {
    if (!navigator.clipboard || !navigator.clipboard.writeText) throw new Error("no clipboard");
    await navigator.clipboard.writeText(text);
    ui.textOut.hidden = true;
    say(`已复制文本形式（${text.length} 个字符），可以粘贴到短信或聊天里发送。`);
  } catch (e) {
    showText(text);
    say(`浏览器不让本页写入剪贴板。文本形式（${text.length} 个字符）在下面的文本框里，已选中，请手动复制。`);
  }
}

// Saves bytes through a temporary link, as the download links do.
function download(bytes, name, type) {
  const a = document.createElement("a");
  a.href = URL.createObjectURL(new Blob([bytes], { type }));
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 60000);
}

function canShare(data) {
  try {
    return typeof navigator.share === "function" && typeof navigator.canShare === "function" && navigator.canShare(data);
  } catch (e) {
    return false;
  }
}

async function share(data, fallback, what) {
  if (canShare(data)) {
    try {
      await navigator.share(data);
      say(`已分享${what}。`);
    } catch (e) {
      if (e.name !== "AbortError") say(`分享${what}失败：${e.message}`, true);
    }
    return;
  }
  fallback();
  say(`这个浏览器不能分享${what}，已改为下载。`);
}

async function shareFile() {
  if (!current || busy) return;
  const { compact, name } = current;
  const file = new File([compact], name, { type: "application/octet-stream" });
  await share({ files: [file], title: name }, () => download(compact, name, "application/octet-stream"), `“${name}”`);
}

async function shareText() {
  if (!current || busy) return;
  const base = linkBase();
  const text = await textForm(base);
  if (text === null) return;
  const txtName = current.name.replace(/\.[^.]*$/, "") + ".txt";
  await share({ text }, () => download(new TextEncoder().encode(text + "\n"), txtName, "text/plain"),
              base ? "链接" : "文本形式");
}

// ---- Receiving from a QR code: zxing-wasm, the page's own second files, loaded on first use ----

const served = /^https?:$/.test(location.protocol);
let readerPromise = null;

function qrReader() {
  if (!readerPromise) {
    readerPromise = (async () => {
      if (!window.ZXingWASM) {
        await new Promise((resolve, reject) => {
          const script = document.createElement("script");
          script.src = "zxing_reader.js";
          script.onload = resolve;
          script.onerror = () => reject(new Error("zxing_reader.js did not load"));
          document.head.append(script);
        });
      }
      // Its .wasm from beside the page, handed over as bytes: the reader never asks another host.
      const response = await fetch("zxing_reader.wasm");
      if (!response.ok) throw new Error("zxing_reader.wasm: HTTP " + response.status);
      const wasmBinary = await response.arrayBuffer();
      await ZXingWASM.prepareZXingModule({
        overrides: { wasmBinary, locateFile: (file) => new URL(file, location.href).href },
        fireImmediately: true,
      });
      return ZXingWASM;
    })();
    readerPromise.catch(() => { readerPromise = null; });
  }
  return readerPromise;
}

const READ_OPTIONS = { formats: ["QRCode"], tryHarder: true, tryRotate: true, tryInvert: true, tryDownscale: true,
                       maxNumberOfSymbols: 16, textMode: "Plain", characterSet: "BINARY" };

// The symbols of a structured-append set (ISO/IEC 18004) join in their order; a lone symbol is a
// file of its own. Returns {bytes} once whole, {missing} while parts are missing.
function joinSymbols(parts) {
  if (!parts.size) return { missing: "没有找到二维码" };
  const sets = new Map();
  for (const p of parts.values()) {
    const key = p.sequenceSize > 1 ? `${p.sequenceSize}/${p.sequenceId}` : "single";
    if (!sets.has(key)) sets.set(key, []);
    sets.get(key).push(p);
  }
  if (sets.size > 1 || (sets.has("single") && sets.get("single").length > 1))
    return { error: "图片里有不止一个压缩文件的二维码，请只拍一个文件的二维码。" };
  const [symbols] = sets.values();
  const size = symbols[0].sequenceSize > 1 ? symbols[0].sequenceSize : 1;
  if (symbols.length < size) {
    const have = new Set(symbols.map((p) => p.sequenceIndex));
    const lacking = [];
    for (let i = 0; i < size; i++) if (!have.has(i)) lacking.push(i + 1);
    return { missing: `共 ${size} 个二维码，还缺第 ${lacking.join("、")} 个` };
  }
  symbols.sort((a, b) => a.sequenceIndex - b.sequenceIndex);
  const bytes = new Uint8Array(symbols.reduce((n, p) => n + p.bytes.length, 0));
  let at = 0;
  for (const p of symbols) { bytes.set(p.bytes, at); at += p.bytes.length; }
  return { bytes };
}

// Adds what a read found to `parts` (keyed by set and place, so a symbol read twice counts once).
function collect(parts, results) {
  for (const r of results) {
    if (!r.isValid || r.format !== "QRCode") continue;
    const key = r.sequenceSize > 1 ? `${r.sequenceId}:${r.sequenceSize}:${r.sequenceIndex}` : "single:" + r.bytes.join(",");
    parts.set(key, { bytes: Uint8Array.from(r.bytes), sequenceSize: r.sequenceSize, sequenceIndex: r.sequenceIndex,
                     sequenceId: r.sequenceId });
  }
}

// What a QR code held: a compact file's bytes, or (from another writer) its text or link form.
async function openScanned(bytes, from) {
  const head = new TextDecoder().decode(bytes.subarray(0, 200));
  if (/^\s*(ostrel(32k)?:|[!-~]*#ostrel:)/.test(head)) return openText(new TextDecoder().decode(bytes), from);
  const name = "comp.img";
  setBusy(true, `正在解压${from}……`);
  const answer = await run({ op: "open", file: new Blob([bytes]) });
  setBusy(false);
  if (!answer.ok) return say(failureText(from, answer), true);
  showOpened(answer, bytes, name, `已解压${from}，得到“${name}”`);
}

function needsServing() {
  if (served) return false;
  say("读取二维码要用到本页旁边的读码程序，需要通过网址（http 或 https）打开本页；从文件打开时不能读取二维码。", true);
  return true;
}

async function readQrPicture(file) {
  if (!file || busy) return;
  const from = `“${file.name}”里的二维码`;
  setBusy(true, `正在读取${from}……`);
  let found;
  try {
    const zxing = await qrReader();
    const parts = new Map();
    collect(parts, await zxing.readBarcodes(file, READ_OPTIONS));
    found = joinSymbols(parts);
  } catch (e) {
    found = { error: "无法读取二维码：" + (e.message || e) };
  }
  setBusy(false);
  if (found.bytes) return openScanned(found.bytes, from);
  say(found.error || `在“${file.name}”里读不出压缩文件的二维码：${found.missing}。`, true);
}

// The camera, where the browser lets a page have it (a secure context): frames are read until the
// symbols of one file have all been seen, over as many frames as it takes.
async function toggleCamera() {
  if (cameraScan) return stopCamera("已停止扫描。");
  if (busy || needsServing()) return;
  if (!window.isSecureContext || !navigator.mediaDevices || !navigator.mediaDevices.getUserMedia)
    return say("这个浏览器不让本页使用摄像头（需要 https 网址）。可以拍照后用“读取二维码图片”。", true);
  let stream;
  try {
    const [zxing, media] = await Promise.all([qrReader(), navigator.mediaDevices.getUserMedia({
      video: { facingMode: "environment", width: { ideal: 1280 }, height: { ideal: 720 } }, audio: false })]);
    stream = media;
    cameraScan = { stream, zxing, parts: new Map(), stopped: false };
  } catch (e) {
    if (stream) stream.getTracks().forEach((t) => t.stop());
    return say("无法打开摄像头：" + (e.message || e.name), true);
  }
  ui.cameraView.srcObject = stream;
  ui.cameraView.hidden = false;
  await ui.cameraView.play().catch(() => {});
  refresh();
  say("正在扫描：把二维码对准摄像头。");
  scanFrames(cameraScan);
}

function stopCamera(text) {
  const scan = cameraScan;
  if (!scan) return;
  scan.stopped = true;
  scan.stream.getTracks().forEach((t) => t.stop());
  ui.cameraView.srcObject = null;
  ui.cameraView.hidden = true;
  cameraScan = null;
  refresh();
  if (text) say(text);
}

async function scanFrames(scan) {
  const canvas = document.createElement("canvas");
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  while (!scan.stopped) {
    const v = ui.cameraView;
    if (v.videoWidth > 0) {
      canvas.width = v.videoWidth;
      canvas.height = v.videoHeight;
      ctx.drawImage(v, 0, 0);
      const results = await scan.zxing.readBarcodes(ctx.getImageData(0, 0, canvas.width, canvas.height), READ_OPTIONS)
        .catch(() => []);
      if (scan.stopped) return;
      collect(scan.parts, results);
      const found = joinSymbols(scan.parts);
      if (found.bytes) {
        stopCamera();
        return openScanned(found.bytes, "摄像头读到的二维码");
      }
      if (found.error) scan.parts.clear();
      if (scan.parts.size) say(`正在扫描：${found.missing}。`);
    }
    await new Promise((resolve) => setTimeout(resolve, 150));
  }
}

// ---- Controls ----

$("load").addEventListener("click", () => ui.file.click());
$("color").addEventListener("click", () => compress(false));
$("gray").addEventListener("click", () => compress(true));
ui.file.addEventListener("change", () => { take(ui.file.files[0]); ui.file.value = ""; });
for (const input of ui.inputs)
  input.addEventListener("keydown", (e) => { if (e.key === "Enter") compress(false); });
ui.av1.addEventListener("change", () => { ui.best.disabled = ui.autoBox.disabled = busy || !ui.av1.checked; });
ui.copyText.addEventListener("click", copyText);
ui.shareFile.addEventListener("click", shareFile);
ui.shareText.addEventListener("click", shareText);
ui.openText.addEventListener("click", () => openText(ui.pasteText.value, "粘贴的文本"));
ui.readQr.addEventListener("click", () => { if (!needsServing()) ui.qrFile.click(); });
ui.qrFile.addEventListener("change", () => { readQrPicture(ui.qrFile.files[0]); ui.qrFile.value = ""; });
ui.camera.addEventListener("click", toggleCamera);
const drop = $("drop");
drop.addEventListener("dragover", (e) => { e.preventDefault(); drop.classList.add("dragging"); });
drop.addEventListener("dragleave", () => drop.classList.remove("dragging"));
drop.addEventListener("drop", (e) => {
  e.preventDefault();
  drop.classList.remove("dragging");
  take(e.dataTransfer.files[0]);
});
// Pasted anywhere but in a text box: a file is taken as if loaded, a text opened as a text form.
document.addEventListener("paste", (e) => {
  const t = e.target;
  if (t instanceof HTMLTextAreaElement || t instanceof HTMLInputElement) return;
  const data = e.clipboardData;
  if (!data) return;
  e.preventDefault();
  if (data.files && data.files.length) return take(data.files[0]);
  const text = data.getData("text/plain");
  if (text) {
    ui.pasteText.value = text;
    openText(text, "粘贴的文本");
  }
});
// The link form opens the page on its own fragment: the compact file is in the address.
function openFragment() {
  const hash = decodeURIComponent(location.hash.slice(1));
  if (/^\s*ostrel(32k)?:/.test(hash)) openText(hash, "链接里的文件");
}
window.addEventListener("hashchange", openFragment);
if (!served) {
  ui.qrNote.textContent = "读取二维码（图片或摄像头）需要通过网址打开本页；从文件打开时不可用。";
  ui.qrNote.hidden = false;
}
startWorker();
refresh();
openFragment();

// Offline once served: a service worker keeps the page, only where browsers allow one.
const local = ["localhost", "127.0.0.1", "[::1]"].includes(location.hostname);
if ("serviceWorker" in navigator && (location.protocol === "https:" || (location.protocol === "http:" && local)))
  navigator.serviceWorker.register("sw.js").catch(() => {});
