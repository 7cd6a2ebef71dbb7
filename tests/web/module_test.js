// The page's module (build-web/ostrel-web.js) against the native ostrel-cli: compress of both kinds
// (the compact file, the decoded BMP and the summary line), decode, the text and link forms both
// ways, and refusals, with the native outputs and reasons.
//   node tests/web/module_test.js MODULE NATIVE_CLI WORK PICTURE...
"use strict";
const fs = require("fs");
const path = require("path");
const { spawnSync } = require("child_process");

const [moduleJs, nativeCli, work, ...pictures] = process.argv.slice(2);
let failures = 0;
const check = (ok, what) => {
  if (!ok) failures++;
  console.log(`${ok ? "ok  " : "FAIL"} ${what}`);
};

function native(...args) {
  const r = spawnSync(nativeCli, args, { cwd: work, encoding: "utf8" });
  return { status: r.status, stdout: r.stdout, stderr: r.stderr };
}

require(path.resolve(moduleJs))({ print: () => {}, printErr: () => {} }).then((M) => {
  const call = (name, ...args) => {
    const held = [];
    const converted = args.map((a) => {
      if (typeof a !== "string") return a;
      const size = Buffer.byteLength(a) + 1, ptr = M._malloc(size);
      M.stringToUTF8(a, ptr, size);
      held.push(ptr);
      return ptr;
    });
    try {
      return JSON.parse(M.UTF8ToString(M["_" + name](...converted)));
    } finally {
      held.forEach((p) => M._free(p));
    }
  };
  M.FS.mkdir("/w");
  const file = (p) => Buffer.from(M.FS.readFile(p));
  const put = (p, bytes) => M.FS.writeFile(p, bytes);

  // compress: both kinds, colour and gray, two boxes, every picture given.
  for (const picture of pictures) {
    const name = path.basename(picture);
    put("/w/picture", fs.readFileSync(picture));
    for (const [kind, gray, target, h, w] of [["jpeg2000", 0, 1200, 137, 100], ["jpeg2000", 1, 300, 60, -1],
                                              ["av1", 0, 600, 137, 100], ["av1", 1, 1200, 137, 100]]) {
      const what = `compress ${name} --kind ${kind}${gray ? " --gray" : ""} --target ${target} --height ${h} --width ${w}`;
      const got = call("ow_compress_file", "/w/picture", "/w/comp.img", "/w/compress.bmp", target, h, w, gray, kind);
      const want = native("compress", path.resolve(picture), "--kind", kind, ...(gray ? ["--gray"] : []),
                          "--target", String(target), "--height", String(h), "--width", String(w),
                          "-o", "comp.img", "--decoded", "compress.bmp");
      if (!got.ok || want.status !== 0) {
        check(false, `${what}: module ${JSON.stringify(got)}, native ${want.stderr}`);
        continue;
      }
      check(file("/w/comp.img").equals(fs.readFileSync(path.join(work, "comp.img"))) &&
            file("/w/compress.bmp").equals(fs.readFileSync(path.join(work, "compress.bmp"))),
            `${what}: the compact file and the BMP are native's`);
      check(got.kind === kind && want.stderr.trim() === `${path.resolve(picture)}: ${got.summary}`,
            `${what}: the summary "${got.summary}" is native's line`);
    }
  }

  // decode, and the text forms both ways, on one file of each kind.
  for (const kind of ["jpeg2000", "av1"]) {
    put("/w/picture", fs.readFileSync(pictures[0]));
    call("ow_compress_file", "/w/picture", "/w/in.img", "/w/x.bmp", 600, 137, 100, 0, kind);
    fs.writeFileSync(path.join(work, "in.img"), file("/w/in.img"));
    const decoded = call("ow_decode", "/w/in.img", "/w/d.bmp");
    native("decode", "in.img", "-o", "d.bmp", "-q");
    check(decoded.ok && decoded.kind === kind && file("/w/d.bmp").equals(fs.readFileSync(path.join(work, "d.bmp"))),
          `decode a ${kind} file: native's BMP`);
    for (const [form, args] of [["base64url", []], ["base32768", ["--text-form", "base32768"]]]) {
      const text = call("ow_to_text", "/w/in.img", form);
      check(text.ok && text.text === native("text", "in.img", ...args).stdout.trim(), `text ${form} of a ${kind} file: native's`);
      const back = call("ow_from_text", text.text, "/w/back.img");
      check(back.ok && back.kind === kind && file("/w/back.img").equals(file("/w/in.img")),
            `the ${form} text of a ${kind} file read back: the same bytes`);
    }
    const base = "https://example.org/ostrel/";
    const link = call("ow_to_link", "/w/in.img", base);
    check(link.ok && link.text === native("text", "in.img", "--link", base).stdout.trim(), `link form of a ${kind} file: native's`);
    const back = call("ow_from_text", `  ${link.text}\n`, "/w/back.img");
    check(back.ok && file("/w/back.img").equals(file("/w/in.img")), `the link form of a ${kind} file read back`);
  }

  // Refusals: the module says what native decode says of the same text file.
  const good = call("ow_to_text", "/w/in.img", "base64url").text;
  for (const [what, text] of [["a foreign character", good.slice(0, 20) + "!" + good.slice(21)],
                              ["a cut text", good.slice(0, good.length - 9)],
                              ["more bytes than the picture can need",
                               "ostrel:" + Buffer.concat([file("/w/in.img"), Buffer.alloc(8 << 20)]).toString("base64url")],
                              ["a text of a file too short", "ostrel:AAAA"]]) {
    fs.writeFileSync(path.join(work, "bad.txt"), text);
    const want = native("decode", "bad.txt", "-o", "bad.bmp");
    const got = call("ow_from_text", text, "/w/bad.img");
    check(!got.ok && want.status !== 0 && want.stderr.includes(got.reason),
          `${what}: refused as native refuses it ("${got.reason}")`);
  }
  // What native has no text file for: a paste that is no text form at all, and unknown words.
  for (const [what, fn, args] of [["a paste that is no text form", "ow_from_text", ["hello", "/w/bad.img"]],
                                  ["an unknown kind", "ow_compress_file", ["/w/picture", "/w/c.img", "/w/c.bmp", 600, 137, 100, 0, "webp"]],
                                  ["an unknown text form", "ow_to_text", ["/w/in.img", "base16"]],
                                  ["a link base with a space", "ow_to_link", ["/w/in.img", "https://example.org/a b"]]]) {
    const got = call(fn, ...args);
    check(!got.ok && got.reason.length > 0, `${what}: refused (${got.reason})`);
  }

  console.log(failures ? `module_test.js: ${failures} failed` : "module_test.js: all passed");
  process.exit(failures ? 1 : 0);
});
