// Types of the trelk-mouse client: the record lines and the window array.

/** The first record: where the pointer was, and the wall-clock time at t = 0. */
export interface StartRecord {
  t: 0;
  k: "s";
  x: number;
  y: number;
  /** Seconds since 1970-01-01 00:00:00 UTC at t = 0. */
  epoch: number;
}

/** A button pressed ("d") or released ("u"). */
export interface ButtonRecord {
  /** Seconds since start-up. */
  t: number;
  k: "d" | "u";
  x: number;
  y: number;
  /** 2 for the right button; absent for the left one. */
  b?: 2;
}

/** The pointer moved or was dragged (at most one per 1/60 s). */
export interface MoveRecord {
  t: number;
  k: "m";
  x: number;
  y: number;
}

/** A wheel step: dy is -40 for one notch up, 40 for one notch down. */
export interface WheelRecord {
  t: number;
  k: "w";
  x: number;
  y: number;
  dy: number;
}

/** One record line, told apart by `k`. Positions are root-window pixels. */
export type PointerRecord = StartRecord | ButtonRecord | MoveRecord | WheelRecord;

/** One member of the `--windows` array. */
export interface WindowInfo {
  id: number;
  pid: number;
  app: string;
  bundle: string;
  x: number;
  y: number;
  w: number;
  h: number;
  /** Place in the stacking order, 0 the frontmost. */
  z: number;
  on: boolean;
}

export interface Options {
  /** The binary to start; else TRELK_MOUSE_BIN, the packed binary, then PATH. */
  binary?: string;
  /** The tool's environment (DISPLAY, XDG_DATA_DIRS, ...); process.env by default. */
  env?: Record<string, string | undefined>;
}

export interface Recording extends AsyncIterableIterator<PointerRecord> {
  /** The tool's process id (undefined when it could not be started). */
  readonly pid: number | undefined;
  /** Closes the tool's standard input and resolves with its exit status. */
  stop(): Promise<number>;
}

/** The recorder ended with status 1; `message` is what it wrote on standard error. */
export class NoMonitorError extends Error {
  readonly status: 1;
}

/** Starts the recorder; iterate it with `for await`, end it with stop(). */
export function record(options?: Options): Recording;

/** Runs `trelk-mouse --windows` and resolves with the window array. */
export function listWindows(options?: Options): Promise<WindowInfo[]>;

/** The binary record() and listWindows() would start. */
export function binaryPath(options?: Options): string;
