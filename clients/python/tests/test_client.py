"""The Python client against the real binary on a private Xvfb.

TRELK_MOUSE_BIN names the binary (ctest sets it to the build's) and
TRELK_WINDOW_CLIENT the test helper that opens windows.
"""
import asyncio
import gc
import json
import os
import pathlib
import select
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import trelk_mouse
from trelk_mouse import NoMonitorError, Recorder, arecord, binary_path, list_windows

TOOL = os.environ.get("TRELK_MOUSE_BIN", "")
WINDOW_CLIENT = os.environ.get("TRELK_WINDOW_CLIENT", "")
PACKAGE_DIR = str(pathlib.Path(trelk_mouse.__file__).parent.parent)

xvfb = None
display_env = None


def setUpModule():
    global xvfb, display_env
    if not os.path.isfile(TOOL):
        raise RuntimeError("TRELK_MOUSE_BIN must name the built binary")
    read, write = os.pipe()
    try:
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=[write], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
    except FileNotFoundError:
        raise RuntimeError("cannot start Xvfb: is the xvfb package installed?")
    os.close(write)
    number = b""
    deadline = time.monotonic() + 20
    while not number.endswith(b"\n"):
        ready, _, _ = select.select([read], [], [], max(0, deadline - time.monotonic()))
        chunk = os.read(read, 16) if ready else b""
        if not chunk:
            raise RuntimeError("Xvfb gave no display number within 20 s")
        number += chunk
    os.close(read)
    display_env = dict(os.environ, DISPLAY=":" + number.decode().strip())


def tearDownModule():
    if xvfb:
        xvfb.terminate()
        xvfb.wait(10)


def without_display():
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    return env


def xdotool(*args):
    subprocess.run(["xdotool", *args], env=display_env, check=True)


def gone(pid):
    """The process has ended: no such process, or a zombie of its new parent."""
    try:
        stat = pathlib.Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return True
    return stat[stat.rindex(")") + 2:].startswith("Z")


def until(test, what, seconds=5.0):
    deadline = time.monotonic() + seconds
    while not test():
        if time.monotonic() > deadline:
            raise AssertionError(f"{what}: not within {seconds} s")
        time.sleep(0.005)  # polling a condition, not timing


def open_pipes():
    count = 0
    for fd in os.listdir("/proc/self/fd"):
        try:
            count += os.readlink(f"/proc/self/fd/{fd}").startswith("pipe:")
        except OSError:
            pass
    return count


def clicks(records, count):
    """The next `count` records that are not moves."""
    got = []
    for record in records:
        if record["k"] != "m":
            got.append(record)
            if len(got) == count:
                return got
    raise AssertionError(f"the stream ended after {got}")


def summary(records):
    return [(r["k"], r["x"], r["y"], r.get("b"), r.get("dy")) for r in records]


EXPECTED = [("d", 100.0, 200.0, None, None), ("u", 100.0, 200.0, None, None),
            ("d", 100.0, 200.0, 2, None), ("u", 100.0, 200.0, 2, None),
            ("w", 100.0, 200.0, None, -40.0), ("w", 100.0, 200.0, None, 40.0)]
GESTURE = ["mousemove", "100", "200", "click", "1", "click", "3", "click", "4", "click", "5"]


class RecorderTest(unittest.TestCase):
    def test_records_in_order_and_close_gives_zero(self):
        with Recorder(env=display_env) as recorder:
            start = next(recorder)
            self.assertEqual(list(start), ["t", "k", "x", "y", "epoch"])
            self.assertEqual((start["t"], start["k"]), (0, "s"))
            self.assertLess(abs(start["epoch"] - time.time()), 60)
            xdotool(*GESTURE)
            got = clicks(recorder, 6)
            self.assertEqual(summary(got), EXPECTED)
            self.assertEqual([r["t"] for r in got], sorted(r["t"] for r in got))
            self.assertEqual(recorder.close(), 0)
            self.assertTrue(gone(recorder.pid))
            self.assertEqual(list(recorder), [])

    def test_abandoned_iteration_leaves_no_process_or_pipe(self):
        pipes = open_pipes()
        recorder = Recorder(env=display_env)
        pid = recorder.pid
        for record in recorder:
            self.assertEqual(record["k"], "s")
            break
        del recorder, record
        gc.collect()
        until(lambda: gone(pid), "the tool ends")
        self.assertEqual(open_pipes(), pipes)
        with self.assertRaises(ChildProcessError):
            os.waitpid(pid, os.WNOHANG)  # reaped, not a zombie of ours

    def test_close_from_another_thread_ends_a_blocked_iteration(self):
        recorder = Recorder(env=display_env)
        self.assertEqual(next(recorder)["k"], "s")
        statuses = []
        stopper = threading.Thread(target=lambda: statuses.append(recorder.close()))
        stopper.start()
        self.assertEqual(list(recorder), [])  # ends once close() has ended the tool
        stopper.join(10)
        self.assertEqual(statuses, [0])

    def test_close_ends_a_recorder_whose_reader_fell_behind(self):
        recorder = Recorder(env=display_env)
        self.assertEqual(next(recorder)["k"], "s")
        xdotool("click", "--repeat", "3000", "--delay", "0", "1")  # fills the pipe
        self.assertEqual(recorder.close(), 0)
        self.assertTrue(gone(recorder.pid))

    def test_a_parent_killed_by_sigkill_takes_the_tool_with_it(self):
        program = ("import sys, time, trelk_mouse\n"
                   "r = trelk_mouse.Recorder()\n"
                   "next(r)\n"
                   "print(r.pid, flush=True)\n"
                   "time.sleep(3600)\n")
        env = dict(display_env, PYTHONPATH=PACKAGE_DIR)
        parent = subprocess.Popen([sys.executable, "-c", program], env=env,
                                  stdout=subprocess.PIPE)
        try:
            ready, _, _ = select.select([parent.stdout], [], [], 10)
            self.assertTrue(ready, "the parent printed no pid")
            pid = int(parent.stdout.readline())
            self.assertFalse(gone(pid))
        finally:
            parent.kill()
            parent.wait()
            parent.stdout.close()
        until(lambda: gone(pid), "the tool ends with its parent")

    def test_no_x_server_raises_no_monitor_error(self):
        recorder = Recorder(env=without_display())
        with self.assertRaises(NoMonitorError) as caught:
            next(recorder)
        self.assertEqual(str(caught.exception), "trelk-mouse: the system gave no monitor")
        self.assertEqual(recorder.close(), 1)

    def test_missing_binary_raises_at_once(self):
        with self.assertRaises(FileNotFoundError):
            Recorder(binary="/nonexistent/trelk-mouse")


class AsyncRecorderTest(unittest.TestCase):
    def test_async_for_gives_records_in_order(self):
        async def main():
            async with arecord(env=display_env) as recorder:
                start = await recorder.__anext__()
                self.assertEqual(start["k"], "s")
                await (await asyncio.create_subprocess_exec(
                    "xdotool", *GESTURE, env=display_env)).wait()
                got = []
                async for record in recorder:
                    if record["k"] != "m":
                        got.append(record)
                    if len(got) == 6:
                        break
                self.assertEqual(summary(got), EXPECTED)
                status = await recorder.close()
                return recorder.pid, status

        pipes = open_pipes()
        pid, status = asyncio.run(main())
        self.assertEqual(status, 0)
        self.assertTrue(gone(pid))
        self.assertEqual(open_pipes(), pipes)

    def test_close_ends_a_recorder_whose_reader_fell_behind(self):
        async def main():
            recorder = arecord(env=display_env)
            self.assertEqual((await recorder.__anext__())["k"], "s")
            # More than the stream reader buffers: its transport stops reading.
            await (await asyncio.create_subprocess_exec(
                "xdotool", "click", "--repeat", "3000", "--delay", "0", "1",
                env=display_env)).wait()
            return recorder.pid, await asyncio.wait_for(recorder.close(), 10)

        pipes = open_pipes()
        pid, status = asyncio.run(main())
        self.assertEqual(status, 0)
        self.assertTrue(gone(pid))
        self.assertEqual(open_pipes(), pipes)

    def test_no_x_server_raises_no_monitor_error(self):
        async def main():
            recorder = arecord(env=without_display())
            with self.assertRaises(NoMonitorError):
                async for _ in recorder:
                    pass
            return await recorder.close()

        self.assertEqual(asyncio.run(main()), 1)


class ListWindowsTest(unittest.TestCase):
    def test_lists_a_window_of_the_display(self):
        self.assertTrue(os.path.isfile(WINDOW_CLIENT), "TRELK_WINDOW_CLIENT must name the window client")
        client = subprocess.Popen(
            [WINDOW_CLIENT, "--window", "title=Notes", "class=Notes", "geometry=300x200+40+60",
             "pid=self"], env=display_env, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            window = int(client.stdout.readline())
            self.assertEqual(client.stdout.readline(), b"ready\n")
            windows = list_windows(env=display_env, timeout=10)
            mine = [w for w in windows if w["id"] == window]
            self.assertEqual(len(mine), 1, json.dumps(windows))
            w = mine[0]
            self.assertEqual(sorted(w), ["app", "bundle", "h", "id", "on", "pid", "w", "x", "y", "z"])
            self.assertEqual((w["pid"], w["x"], w["y"], w["w"], w["h"], w["on"]),
                             (client.pid, 40, 60, 300, 200, True))
        finally:
            client.stdin.close()
            client.wait(10)
            client.stdout.close()

    def test_no_x_server_gives_an_empty_list(self):
        self.assertEqual(list_windows(env=without_display()), [])


class BinaryTest(unittest.TestCase):
    def test_lookup_order(self):
        saved = os.environ.pop("TRELK_MOUSE_BIN", None)
        try:
            self.assertEqual(binary_path(), "trelk-mouse")
            os.environ["TRELK_MOUSE_BIN"] = "/from/env"
            self.assertEqual(binary_path(), "/from/env")
            self.assertEqual(binary_path("/from/argument"), "/from/argument")
        finally:
            os.environ.pop("TRELK_MOUSE_BIN", None)
            if saved is not None:
                os.environ["TRELK_MOUSE_BIN"] = saved

    def test_started_without_a_shell_and_found_on_path(self):
        with tempfile.TemporaryDirectory(prefix="trelk py $(touch pwned) `touch pwned`;") as d:
            odd = os.path.join(d, "trelk mouse; touch pwned")
            os.symlink(TOOL, odd)
            self.assertEqual(list_windows(binary=odd, env=without_display()), [])
            os.symlink(TOOL, os.path.join(d, "trelk-mouse"))
            saved = os.environ.pop("TRELK_MOUSE_BIN", None)
            try:
                env = dict(without_display(), PATH=d + os.pathsep + os.environ.get("PATH", ""))
                self.assertEqual(list_windows(env=env), [])
            finally:
                if saved is not None:
                    os.environ["TRELK_MOUSE_BIN"] = saved
            self.assertFalse(os.path.exists(os.path.join(d, "pwned")))
            self.assertFalse(os.path.exists("pwned"))


class PackageTest(unittest.TestCase):
    def test_version_is_the_projects(self):
        version = os.environ.get("TRELK_VERSION")
        if not version:
            self.skipTest("TRELK_VERSION (the CMake project's version) is not set")
        text = (pathlib.Path(PACKAGE_DIR) / "pyproject.toml").read_text()
        self.assertIn(f'\nversion = "{version}"\n', text)


if __name__ == "__main__":
    unittest.main()
