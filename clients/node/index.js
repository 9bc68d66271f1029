// Starts trelk-mouse as a child process, hands out its records as objects
// and stops it by closing its standard input. No dependencies; the tool is
// spawned with an argument array, never through a shell.
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { constants } from "node:os";
import { fileURLToPath } from "node:url";

const kMessage = "trelk-mouse: the system gave no monitor";
// Records parsed but not yet taken: past this many the tool's output is left
// in the pipe until the reader catches up (the tool waits, nothing is lost).
const kHighWater = 1024;
const kStderrLimit = 64 * 1024;

/** The recorder ended with status 1: no usable X server, or one without RECORD. */
export class NoMonitorError extends Error {
  constructor(message) {
    super(message || kMessage);
    this.name = "NoMonitorError";
    this.status = 1;
  }
}

/**
 * The binary that record() and listWindows() start: options.binary, else
 * TRELK_MOUSE_BIN, else the binary packed into this package for this
 * platform, else "trelk-mouse" looked up on PATH.
 */
export function binaryPath(options = {}) {
  if (options.binary) return options.binary;
  if (process.env.TRELK_MOUSE_BIN) return process.env.TRELK_MOUSE_BIN;
  const packed = fileURLToPath(
    new URL(`./bin/${process.platform}-${process.arch}/trelk-mouse`, import.meta.url));
  if (existsSync(packed)) return packed;
  return "trelk-mouse";
}

function statusOf(code, signal) {
  if (code !== null) return code;
  return 128 + (constants.signals[signal] ?? 0);
}

function start(args, options, stdin) {
  return spawn(binaryPath(options), args, {
    stdio: [stdin, "pipe", "pipe"],
    env: options.env ?? process.env,
    shell: false,
  });
}

// Collects the child's standard error (bounded) and settles with its exit
// status once it has ended and its pipes are closed, or rejects when it
// could not be started at all.
function ended(child) {
  let stderr = "";
  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (text) => {
    if (stderr.length < kStderrLimit) stderr += text;
  });
  return new Promise((resolve, reject) => {
    child.once("error", reject);
    child.once("close", (code, signal) => resolve({ status: statusOf(code, signal), stderr }));
  });
}

class Recording {
  #child;
  #done;
  #lines = [];
  #partial = "";
  #ended = false;
  #waiting = [];
  #stopped = false;

  constructor(child) {
    this.#child = child;
    this.#done = ended(child);
    this.#done.catch(() => {});  // reported through next() and stop()
    child.stdin.on("error", () => {});  // the tool may have ended first
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", (text) => {
      const parts = (this.#partial + text).split("\n");
      this.#partial = parts.pop();
      for (const line of parts) this.#lines.push(line);
      if (this.#lines.length >= kHighWater && !this.#stopped) child.stdout.pause();
      this.#signal();
    });
    child.stdout.on("close", () => {
      this.#ended = true;
      this.#signal();
    });
    child.once("error", () => {
      this.#ended = true;
      this.#signal();
    });
  }

  /** The tool's process id (undefined when it could not be started). */
  get pid() {
    return this.#child.pid;
  }

  #signal() {
    for (const wake of this.#waiting.splice(0)) wake();
  }

  /**
   * Closes the tool's standard input, which ends it, and resolves with its
   * exit status once it has ended. Records already written can still be
   * iterated. Rejects only when the tool could not be started.
   */
  async stop() {
    this.#stopped = true;
    this.#child.stdin.destroy();
    // The tool's last lines must be read for its pipe to reach its end; once
    // it has ended they are at most a pipe's worth.
    this.#child.stdout.resume();
    return (await this.#done).status;
  }

  async next() {
    for (;;) {
      if (this.#lines.length > 0) {
        const line = this.#lines.shift();
        if (this.#lines.length < kHighWater / 2) this.#child.stdout.resume();
        return { done: false, value: JSON.parse(line) };
      }
      if (this.#ended) break;
      await new Promise((resolve) => this.#waiting.push(resolve));
    }
    const { status, stderr } = await this.#done;
    if (status === 1) throw new NoMonitorError(stderr.trim());
    if (status !== 0 && !this.#stopped) {
      throw Object.assign(new Error(`trelk-mouse ended with status ${status}`), { status });
    }
    return { done: true, value: undefined };
  }

  // Leaving a `for await` loop early stops the tool.
  async return() {
    await this.stop().catch(() => {});
    return { done: true, value: undefined };
  }

  [Symbol.asyncIterator]() {
    return this;
  }
}

/**
 * Starts the recorder. The result is an async iterable of records, the
 * start record first; stop() ends the tool. Until it is stopped the tool
 * (and so this process) keeps running.
 */
export function record(options = {}) {
  return new Recording(start([], options, "pipe"));
}

/** Runs `trelk-mouse --windows` and resolves with the parsed array. */
export async function listWindows(options = {}) {
  const child = start(["--windows"], options, "ignore");
  const chunks = [];
  child.stdout.on("data", (chunk) => chunks.push(chunk));
  const { status, stderr } = await ended(child);
  if (status !== 0) {
    throw Object.assign(
      new Error(`trelk-mouse --windows ended with status ${status}: ${stderr.trim()}`), { status });
  }
  return JSON.parse(Buffer.concat(chunks).toString("utf8"));
}
