// The Node client against the real binary on a private Xvfb. The binary is
// TRELK_MOUSE_BIN (ctest sets it to the build's); TRELK_WINDOW_CLIENT is the
// test helper that opens windows.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";

import { NoMonitorError, binaryPath, listWindows, record } from "../index.js";
import { openPipes, processGone, startXvfb, until, within } from "./xserver.js";

const tool = process.env.TRELK_MOUSE_BIN;
const windowClient = process.env.TRELK_WINDOW_CLIENT;
const indexUrl = new URL("../index.js", import.meta.url).href;

let x;
before(async () => {
  assert.ok(tool && existsSync(tool), "TRELK_MOUSE_BIN must name the built binary");
  x = await startXvfb();
});
after(async () => {
  await x?.stop();
});

// The next record that is not a move, or a rejection after 5 s.
async function nextClick(recording) {
  for (;;) {
    const { value, done } = await within(recording.next(), 5000, "record");
    assert.equal(done, false, "the stream ended early");
    if (value.k !== "m") return value;
  }
}

function restoreBin(saved) {
  if (saved === undefined) delete process.env.TRELK_MOUSE_BIN;
  else process.env.TRELK_MOUSE_BIN = saved;
}

function withoutDisplay() {
  const env = { ...process.env };
  delete env.DISPLAY;
  return env;
}

describe("record", () => {
  test("hands out the start record, then clicks and wheel steps in order; stop() gives 0", async () => {
    const recording = record({ env: x.env });
    const first = await within(recording.next(), 5000, "start record");
    assert.equal(first.done, false);
    assert.deepEqual(Object.keys(first.value), ["t", "k", "x", "y", "epoch"]);
    assert.equal(first.value.k, "s");
    assert.equal(first.value.t, 0);
    assert.ok(Math.abs(first.value.epoch - Date.now() / 1000) < 60, "epoch is now");

    await x.xdotool("mousemove", "100", "200", "click", "1", "click", "3", "click", "4", "click", "5");
    const got = [];
    for (let i = 0; i < 6; i++) got.push(await nextClick(recording));
    assert.deepEqual(got.map(({ k, x: px, y, b, dy }) => ({ k, px, y, b, dy })), [
      { k: "d", px: 100, y: 200, b: undefined, dy: undefined },
      { k: "u", px: 100, y: 200, b: undefined, dy: undefined },
      { k: "d", px: 100, y: 200, b: 2, dy: undefined },
      { k: "u", px: 100, y: 200, b: 2, dy: undefined },
      { k: "w", px: 100, y: 200, b: undefined, dy: -40 },
      { k: "w", px: 100, y: 200, b: undefined, dy: 40 },
    ]);
    for (let i = 1; i < got.length; i++) assert.ok(got[i].t >= got[i - 1].t, "t never goes back");

    assert.equal(await within(recording.stop(), 5000, "exit status"), 0);
    // Whatever was still in the pipe is handed out, then the iteration ends.
    for (;;) {
      const { done } = await within(recording.next(), 5000, "end of the stream");
      if (done) break;
    }
    assert.ok(processGone(recording.pid));
  });

  test("leaving a for-await loop stops the tool and leaves no process or pipe behind", async () => {
    const pipesBefore = openPipes();
    const recording = record({ env: x.env });
    for await (const r of recording) {
      assert.equal(r.k, "s");
      break;
    }
    await until(() => processGone(recording.pid), 5000, "the tool ends");
    await until(() => openPipes() === pipesBefore, 5000, "its pipes are closed");
  });

  test("stop() ends a recording whose reader fell behind and left the tool waiting", async () => {
    const recording = record({ env: x.env });
    await within(recording.next(), 5000, "start record");
    // Thousands of records nobody takes: the client stops reading, the pipe
    // fills and the tool waits in its write.
    await x.xdotool("click", "--repeat", "3000", "--delay", "0", "1");
    assert.equal(await within(recording.stop(), 10000, "exit status"), 0);
    let count = 0;
    for (;;) {
      const { done, value } = await within(recording.next(), 5000, "the rest of the stream");
      if (done) break;
      assert.ok(["m", "d", "u"].includes(value.k));
      count++;
    }
    assert.ok(count > 1024, `${count} records were still handed out`);
  });

  test("a parent that dies, even by SIGKILL, takes the tool with it", async () => {
    const program = `
      import { record } from ${JSON.stringify(indexUrl)};
      const r = record();
      await r.next();
      console.log(r.pid);
      setInterval(() => {}, 1000);`;
    const parent = spawn(process.execPath, ["--input-type=module", "-e", program],
                         { env: x.env, stdio: ["ignore", "pipe", "inherit"] });
    const pid = await within(new Promise((resolve) => {
      parent.stdout.setEncoding("utf8");
      parent.stdout.once("data", (t) => resolve(Number(t.trim())));
    }), 10000, "the tool's pid from the parent");
    assert.ok(pid > 0 && !processGone(pid));
    const dead = new Promise((resolve) => parent.once("exit", resolve));
    parent.kill("SIGKILL");
    await dead;
    await until(() => processGone(pid), 5000, "the tool ends with its parent");
  });

  test("no usable X server: the iteration throws NoMonitorError with the tool's message", async () => {
    const recording = record({ env: withoutDisplay() });
    await assert.rejects(within(recording.next(), 5000, "the error"), (e) => {
      assert.ok(e instanceof NoMonitorError);
      assert.equal(e.message, "trelk-mouse: the system gave no monitor");
      assert.equal(e.status, 1);
      return true;
    });
    assert.equal(await recording.stop(), 1);
  });

  test("a binary that does not exist rejects instead of hanging", async () => {
    const missing = join(tmpdir(), "no-such-dir-for-trelk", "trelk-mouse");
    const recording = record({ binary: missing, env: x.env });
    await assert.rejects(within(recording.next(), 5000, "the error"), { code: "ENOENT" });
    await assert.rejects(recording.stop(), { code: "ENOENT" });
    await assert.rejects(listWindows({ binary: missing }), { code: "ENOENT" });
  });
});

describe("listWindows", () => {
  test("gives the window array of the display", async () => {
    assert.ok(windowClient && existsSync(windowClient), "TRELK_WINDOW_CLIENT must name the window client");
    const client = spawn(windowClient, ["--window", "title=Notes", "class=Notes",
                                        "geometry=300x200+40+60", "pid=self"],
                         { env: x.env, stdio: ["pipe", "pipe", "inherit"] });
    try {
      const id = await within(new Promise((resolve) => {
        let text = "";
        client.stdout.setEncoding("utf8");
        client.stdout.on("data", (t) => {
          text += t;
          if (text.includes("ready\n")) resolve(Number(text.split("\n")[0]));
        });
      }), 10000, "the window client's windows");
      const windows = await within(listWindows({ env: x.env }), 10000, "window array");
      const notes = windows.find((w) => w.id === id);
      assert.ok(notes, JSON.stringify(windows));
      assert.deepEqual(Object.keys(notes).sort(),
                       ["app", "bundle", "h", "id", "on", "pid", "w", "x", "y", "z"]);
      assert.equal(notes.pid, client.pid);
      assert.deepEqual([notes.x, notes.y, notes.w, notes.h, notes.on], [40, 60, 300, 200, true]);
    } finally {
      client.stdin.end();
      await new Promise((resolve) => client.once("exit", resolve));
    }
  });

  test("gives [] without an X server", async () => {
    assert.deepEqual(await listWindows({ env: withoutDisplay() }), []);
  });
});

describe("the binary", () => {
  test("is options.binary, else TRELK_MOUSE_BIN, else the packed one or PATH's", () => {
    const saved = process.env.TRELK_MOUSE_BIN;
    try {
      process.env.TRELK_MOUSE_BIN = "/from/env";
      assert.equal(binaryPath({ binary: "/from/options" }), "/from/options");
      assert.equal(binaryPath(), "/from/env");
      delete process.env.TRELK_MOUSE_BIN;
      const packed = fileURLToPath(new URL(`../bin/${process.platform}-${process.arch}/trelk-mouse`,
                                           import.meta.url));
      assert.equal(binaryPath(), existsSync(packed) ? packed : "trelk-mouse");
    } finally {
      restoreBin(saved);
    }
  });

  test("is started without a shell: a path full of shell syntax is just a path", async () => {
    const dir = mkdtempSync(join(tmpdir(), "trelk node $(touch pwned) `touch pwned`;"));
    try {
      const odd = join(dir, "trelk mouse; touch pwned");
      symlinkSync(tool, odd);
      assert.deepEqual(await listWindows({ binary: odd, env: withoutDisplay() }), []);
      // Found on PATH too, when nothing else names it.
      const onPath = join(dir, "trelk-mouse");
      symlinkSync(tool, onPath);
      const saved = process.env.TRELK_MOUSE_BIN;
      delete process.env.TRELK_MOUSE_BIN;
      try {
        const env = { ...withoutDisplay(), PATH: `${dir}:${process.env.PATH}` };
        if (binaryPath() === "trelk-mouse") assert.deepEqual(await listWindows({ env }), []);
      } finally {
        restoreBin(saved);
      }
      assert.equal(existsSync(join(dir, "pwned")), false);
      assert.equal(existsSync("pwned"), false);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe("the package", () => {
  test("has the project's version", (t) => {
    const version = process.env.TRELK_VERSION;
    if (!version) return t.skip("TRELK_VERSION (the CMake project's version) is not set");
    const pkg = JSON.parse(readFileSync(new URL("../package.json", import.meta.url), "utf8"));
    assert.equal(pkg.version, version);
  });
});
