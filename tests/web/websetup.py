"""The set-up of `make web` (tools/web.sh) for the web page tests: a sandbox camera and PHP's
built-in server, started in a folder of the test's own and stopped when the test ends."""

import argparse
import hashlib
import os
import select
import signal
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
DATA_DISK = "home/mirovane/RORERE"


def arguments(description):
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--bin", required=True, help="the build's bin folder (zelmain, zelsim)")
    parser.add_argument("--work", required=True, help="a folder for the sandbox and the logs")
    parser.add_argument("--screenshots", help="where the screenshots go")
    return parser.parse_args()


class WebSetup:
    """tools/web.sh running in `work`; `url` is the address it printed."""

    def __init__(self, bin_dir, work, start_timeout=120):
        self.work = Path(work)
        self.sandbox = self.work / "sandbox"
        self.proc = subprocess.Popen(
            ["bash", str(ROOT / "tools/web.sh"), "--dir", str(self.work), "--bin", str(bin_dir)],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
        self.url = None
        self.camera_pid = None
        output = b""
        deadline = time.monotonic() + start_timeout
        while self.url is None:
            left = deadline - time.monotonic()
            if left <= 0 or self.proc.poll() is not None:
                self.stop()
                raise RuntimeError("tools/web.sh did not start:\n" + output.decode(errors="replace"))
            ready, _, _ = select.select([self.proc.stdout], [], [], min(left, 1.0))
            if ready:
                output += os.read(self.proc.stdout.fileno(), 4096)
                for line in output.decode(errors="replace").splitlines():
                    if line.startswith("Camera running") and "(pid " in line:
                        self.camera_pid = int(line.split("(pid ")[1].split(",")[0])
                    if line.startswith("Open "):
                        self.url = line.split()[1]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def path(self, camera_path):
        """A camera path (without the leading slash) inside the sandbox."""
        return self.sandbox / camera_path

    def data_disk(self, *parts):
        return self.sandbox.joinpath(DATA_DISK, *parts)

    def sessions(self):
        """The session files the web server has made."""
        return sorted(p.name for p in (self.work / "sessions").iterdir())

    def log(self):
        return (self.work / "zel.log").read_text(errors="replace").replace("\r", "\n")

    def disk_state(self):
        """Every file of the data disk with its digest: what a refused request must not change
        (but the camera's own answer file of each metadata request)."""
        state = {}
        for path in sorted(self.data_disk().rglob("*")):
            if path.is_file() and path.name != "metadata.txt":
                state[str(path.relative_to(self.data_disk()))] = hashlib.md5(path.read_bytes()).hexdigest()
        return state


def wait_for(condition, timeout, what, every=0.2):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(every)


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def run(main):
    """Runs a test body; a failure is printed with the camera's and the web server's logs."""
    try:
        main()
    except Exception:  # noqa: BLE001 - every failure ends the test with its story
        import traceback
        traceback.print_exc()
        sys.exit(1)
