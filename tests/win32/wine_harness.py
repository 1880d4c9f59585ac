"""What the Wine tests (wine_tests.py) share: the prefix's port mappings, ptys that play the
printer, the test database file, and the scriptable host (host/trx_host.cpp) as a process.

Runs inside the Wine prefix that scripts/test-win32 creates (WINEPREFIX, with its own
wineserver running).
"""
import os
import select
import shutil
import subprocess
import tempfile
import termios
import time
import tty
import unittest

PREFIX = os.environ.get("WINEPREFIX", "")
HOST = os.environ.get("TRX_HOST", "")
DLL = os.environ.get("TRX_DLL", "")
FAKED_DLL = os.environ.get("TRX_FAKED_DLL", "")
OBJDUMP = os.environ.get("TRX_OBJDUMP", "i686-w64-mingw32-objdump")

STATUS_REQUEST = (b"\x1b%-12345X@PJL INFO STATUS\n@PJL USTATUS DEVICE=ON\n"
                  b"@PJL USTATUS PAGE=ON\n@PJL USTATUS TIMED=30\n")
SWITCH_BASE = r"HKLM\Software\Veltrane\ZQ Kestrune\Applet Manager\Applets\Transport"
EXPORTS = {1: "TRXCloseChannel", 2: "TRXEnumPeripherals", 3: "TRXOpenChannel",
           4: "TRXReadChannel", 5: "TRXWriteChannel"}
# Generous bounds for a shared, noisy machine: a timeout must not end early, and must end.
SLACK_MS = 1500


def winpath(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def fields(line):
    """'open result 0 channel set' -> ('open', {'result': '0', 'channel': 'set'})."""
    words = line.split()
    return words[0], dict(zip(words[1::2], words[2::2]))


def first(lines, word):
    for line in lines:
        if line.split()[:1] == [word]:
            return fields(line)[1]
    raise AssertionError(f"no '{word}' line in {lines}")


def slots(lines):
    out = {}
    for line in lines:
        if line.startswith("slot "):
            words = line.split()
            out[int(words[1])] = dict(zip(words[2::2], words[3::2]))
    return out


class Pty:
    """A pty whose slave side Wine opens as a port; the test plays the printer on the master."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)  # no line discipline: bytes pass as written
        os.set_blocking(self.master, False)
        self.path = os.ttyname(self.slave)

    def received(self, quiet=0.3, limit=10.0):
        """Everything written to the port until `quiet` seconds pass with nothing new."""
        data = b""
        end = time.monotonic() + limit
        while time.monotonic() < end:
            ready, _, _ = select.select([self.master], [], [], quiet)
            if not ready:
                break
            try:
                data += os.read(self.master, 4096)
            except BlockingIOError:
                pass
        return data

    def answer(self, data):
        os.write(self.master, data)

    def stop_output(self):
        """Nobody takes what is written: the tty's output is suspended."""
        termios.tcflow(self.slave, termios.TCOOFF)

    def resume_output(self):
        termios.tcflow(self.slave, termios.TCOON)

    def close(self):
        os.close(self.master)
        os.close(self.slave)


class WineTest(unittest.TestCase):
    dll = DLL

    def setUp(self):
        if not PREFIX or not os.path.isdir(os.path.join(PREFIX, "dosdevices")):
            self.fail("no Wine prefix (WINEPREFIX): run scripts/test-win32")
        for path in (HOST, self.dll):
            if not os.path.isfile(path):
                self.fail(f"missing {path!r}: build with scripts/build-win32")
        self.tmp = tempfile.mkdtemp(prefix="tandril-win32-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.db = os.path.join(self.tmp, "peripherals.txt")
        open(self.db, "w").close()
        self.env = dict(os.environ, TANDRIL_TEST_DB=winpath(self.db), WINEDEBUG="-all")
        self.unmap_ports()
        self.addCleanup(self.unmap_ports)
        self.running = []
        self.addCleanup(self.stop_running)

    # ---- the prefix ---------------------------------------------------------------------

    def unmap_ports(self):
        for n in (1, 2, 3):
            link = os.path.join(PREFIX, "dosdevices", f"lpt{n}")
            if os.path.lexists(link):
                os.unlink(link)

    def map_port(self, n, target):
        os.symlink(target, os.path.join(PREFIX, "dosdevices", f"lpt{n}"))

    def pty_port(self, n):
        port = Pty()
        self.addCleanup(port.close)
        self.map_port(n, port.path)
        return port

    def add_peripheral(self, pid, type_, port, name):
        with open(self.db, "a") as f:
            f.write(f"{pid}\t{type_}\t{port}\t{name}\n")

    def registered(self):
        with open(self.db) as f:
            return [tuple(line.rstrip("\n").split("\t")) for line in f if line.strip()]

    def set_switches(self, pjl, tzn):
        for key, on in (("Tandril", pjl), ("TZN", tzn)):
            if on is None:
                cmd = ["reg", "delete", f"{SWITCH_BASE}\\{key}", "/f"]
            else:
                cmd = ["reg", "add", f"{SWITCH_BASE}\\{key}", "/v", "Enumerate", "/t",
                       "REG_DWORD", "/d", str(on), "/f"]
            subprocess.run(["wine"] + cmd, env=self.env, capture_output=True, timeout=60)

    # ---- host processes -------------------------------------------------------------------

    def host(self, *commands, env=None):
        """Runs the host to the end; its output lines."""
        done = subprocess.run(["wine", HOST, winpath(self.dll), *commands],
                              env=env or self.env, capture_output=True, text=True, timeout=120)
        lines = done.stdout.splitlines()
        self.assertEqual(done.returncode, 0, f"host {commands}: {lines} {done.stderr[-2000:]}")
        self.assertEqual(lines[-1:], ["done"], lines)
        return lines

    def start_host(self, *commands):
        """Starts the host, which runs `commands` and then waits; the lines up to then."""
        proc = subprocess.Popen(["wine", HOST, winpath(self.dll), *commands, "wait"],
                                env=self.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        self.running.append(proc)
        lines = []
        for line in proc.stdout:
            line = line.rstrip("\n")
            if line == "waiting":
                return proc, lines
            lines.append(line)
        self.fail(f"host ended before waiting: {lines}")

    def finish_host(self, proc):
        out, _ = proc.communicate("\n", timeout=60)
        self.assertEqual(proc.returncode, 0, out)
        return out.splitlines()

    def stop_running(self):
        for proc in self.running:
            if proc.poll() is None:
                proc.kill()
                proc.wait()


