"""Start trelk-mouse, read its pointer records and window lists as dicts,
and stop it cleanly by closing its standard input.

Standard library only. The tool is started with an argument list, never
through a shell.
"""
import asyncio
import json
import os
import subprocess
import threading

__all__ = ["NoMonitorError", "Recorder", "AsyncRecorder", "arecord", "list_windows",
           "binary_path"]

MESSAGE = "trelk-mouse: the system gave no monitor"
STOP_TIMEOUT = 5.0


class NoMonitorError(RuntimeError):
    """The recorder ended with status 1: no usable X server, or one without
    RECORD. The message is what the tool wrote on standard error."""

    status = 1


def binary_path(binary=None):
    """The binary to start: `binary`, else $TRELK_MOUSE_BIN, else
    "trelk-mouse" looked up on the PATH of the tool's environment."""
    return binary or os.environ.get("TRELK_MOUSE_BIN") or "trelk-mouse"


def _status(returncode):
    # A death by signal reads as the shell shows it, 128 + the signal.
    return 128 - returncode if returncode < 0 else returncode


def _outcome(status, stderr, stopped, args):
    """Raises what the end of a record stream with this status means."""
    if status == 1:
        raise NoMonitorError(stderr.decode("utf-8", "replace").strip() or MESSAGE)
    if status != 0 and not stopped:
        raise subprocess.CalledProcessError(status, args, stderr=stderr)


class Recorder:
    """The recorder, started at once: iterate it for records (dicts, the
    start record first); close() or the end of a `with` block stops it.

        with Recorder() as recorder:
            for record in recorder:
                ...
    """

    def __init__(self, binary=None, env=None):
        self._args = [binary_path(binary)]
        self._process = subprocess.Popen(
            self._args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, env=env, close_fds=True)
        self._reading = threading.Lock()
        self._stopped = False
        self._status = None

    @property
    def pid(self):
        return self._process.pid

    def __iter__(self):
        return self

    def __next__(self):
        with self._reading:
            stdout = self._process.stdout
            line = b"" if stdout.closed else stdout.readline()
            if line.endswith(b"\n"):
                return json.loads(line)
            # The end of the stream: the tool has ended, or is ending.
            stdout.close()
        status = self._wait()
        _outcome(status, self._stderr(), self._stopped, self._args)
        raise StopIteration

    def _wait(self):
        try:
            self._process.wait(STOP_TIMEOUT)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()
        if self._status is None:
            self._status = _status(self._process.returncode)
        return self._status

    def _stderr(self):
        err = self._process.stderr
        if err.closed:
            return b""
        text = err.read()
        err.close()
        return text

    def close(self):
        """Closes the tool's standard input, which ends it; waits for it and
        returns its exit status. Records not yet read are dropped."""
        self._stopped = True
        if not self._process.stdin.closed:
            try:
                self._process.stdin.close()
            except BrokenPipeError:
                pass
        status = self._wait()
        # A reader in another thread meets the end of the stream and closes
        # it itself; otherwise the pipe is closed here.
        if self._reading.acquire(blocking=False):
            try:
                self._process.stdout.close()
            finally:
                self._reading.release()
        self._stderr()
        return status

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        # An abandoned recorder still stops its tool and reaps it.
        if getattr(self, "_process", None) is not None and self._status is None:
            self.close()


class AsyncRecorder:
    """The recorder for asyncio: `async for record in recorder`, and
    `await recorder.close()` (or the end of an `async with` block) stops it.
    The tool starts on first use."""

    def __init__(self, binary=None, env=None):
        self._args = [binary_path(binary)]
        self._env = env
        self._process = None
        self._reading = False
        self._stopped = False
        self._status = None

    async def _start(self):
        if self._process is None:
            self._process = await asyncio.create_subprocess_exec(
                *self._args, stdin=asyncio.subprocess.PIPE, stdout=asyncio.subprocess.PIPE,
                stderr=asyncio.subprocess.PIPE, env=self._env, close_fds=True)
        return self._process

    @property
    def pid(self):
        return self._process.pid if self._process else None

    def __aiter__(self):
        return self

    async def __anext__(self):
        process = await self._start()
        self._reading = True
        try:
            line = await process.stdout.readline()
        finally:
            self._reading = False
        if line.endswith(b"\n"):
            return json.loads(line)
        status = await self._wait()
        _outcome(status, await process.stderr.read(), self._stopped, self._args)
        raise StopAsyncIteration

    async def _wait(self, *drain):
        """Waits for the tool to end, reading the streams in `drain` to their
        end meanwhile: a pipe left full would hold its transport open."""
        process = self._process
        try:
            await asyncio.wait_for(asyncio.gather(process.wait(), *(s.read() for s in drain)),
                                   STOP_TIMEOUT)
        except asyncio.TimeoutError:
            process.kill()
            await asyncio.gather(process.wait(), *(s.read() for s in drain))
        if self._status is None:
            self._status = _status(process.returncode)
        return self._status

    async def close(self):
        """Closes the tool's standard input, waits for it to end and returns
        its exit status. Records not yet read are dropped."""
        process = await self._start()
        self._stopped = True
        process.stdin.close()
        # A reader in another task reads standard output to its end itself.
        drain = [process.stderr] if self._reading else [process.stdout, process.stderr]
        return await self._wait(*drain)

    async def __aenter__(self):
        await self._start()
        return self

    async def __aexit__(self, *exc):
        await self.close()
        return False

    def __del__(self):
        # Abandoned: closing its standard input is enough, the tool then ends
        # by itself and asyncio's child watcher reaps it.
        process = getattr(self, "_process", None)
        if process is not None and self._status is None and process.returncode is None:
            process.stdin.close()


def arecord(binary=None, env=None):
    """The recorder for asyncio:

        async with arecord() as recorder:
            async for record in recorder:
                ...
    """
    return AsyncRecorder(binary, env)


def list_windows(binary=None, env=None, timeout=None):
    """Runs `trelk-mouse --windows` and returns the window array (a list of
    dicts). A status other than 0 raises CalledProcessError."""
    args = [binary_path(binary), "--windows"]
    done = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, env=env, timeout=timeout, check=True)
    return json.loads(done.stdout)
