"""A LinuxCNC realtime session for tests, with hal_ktmoxpci from the build tree.

rtapi_app loads modules only from LinuxCNC's module directory (no paths), refuses
to run as root, and opens files as the user who started it. So the session runs
as a user that is not root (``nobody`` when the tests run as root, else the
user itself), every halcmd in a private mount namespace where a copy of the
module directory, with the build's module added, is bound over the system's.
Nothing outside the namespace sees it; the system directory is never written.
The driver host runs as the same user, so that the device socket admits it.

Everything the session user needs is copied into a directory it can reach: the
checkout may sit in a home directory that is closed to others.
"""

from __future__ import annotations

import json
import os
import pwd
import shutil
import signal
import socket
import subprocess
import tempfile
import time
from pathlib import Path
from typing import Any, Iterable

MODULE_DIR = "/usr/lib/linuxcnc/modules"
RTAPI_APP = "/usr/bin/rtapi_app"
NOBODY = "nobody"
#: Generous: a loaded machine must never make a test fail.
START_TIMEOUT_S = 30.0
HALCMD_TIMEOUT_S = 60.0


def why_not_runnable() -> str | None:
    """The reason these tests cannot run here, or None."""
    for tool in ("halrun", "halcmd", "rtapi_app"):
        if shutil.which(tool) is None:
            return f"{tool} is not installed (linuxcnc-uspace)"
    if not Path(MODULE_DIR).is_dir():
        return f"{MODULE_DIR} does not exist"
    for tool in ("unshare", "setpriv", "mount"):
        if shutil.which(tool) is None:
            return f"{tool} (util-linux) is not installed"
    if os.geteuid() != 0:
        probe = subprocess.run(["sudo", "-n", "true"], capture_output=True)
        if probe.returncode != 0:
            return "needs root or password-less sudo for a private mount of the module directory"
    if rtapi_app_pids():
        return "another LinuxCNC realtime session (rtapi_app) runs on this machine"
    return None


def rtapi_app_pids(uid: int | None = None) -> list[int]:
    """The running rtapi_app processes (started by user ``uid`` when given)."""
    pids = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if (entry / "comm").read_text().strip() != "rtapi_app":
                continue
            status = (entry / "status").read_text()
            state = next(line for line in status.splitlines() if line.startswith("State:")).split()[1]
            # rtapi_app runs with real uid 0 and files opened as its user: the
            # saved and filesystem uids (the last) name the user who started it.
            user_uid = int(next(line for line in status.splitlines() if line.startswith("Uid:")).split()[4])
        except (OSError, StopIteration, IndexError, ValueError):
            continue
        if state != "Z" and (uid is None or user_uid == uid):
            pids.append(int(entry.name))
    return pids


def wait_for(condition: Any, timeout: float = 20.0, interval: float = 0.02) -> Any:
    """Polls condition() until it gives a true value (returned) or time runs out."""
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() > end:
            return value
        time.sleep(interval)


def answers(path: str) -> bool:
    with socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET) as client:
        try:
            client.connect(path)
        except OSError:
            return False
    return True


class Sandbox:
    """The private directory, the session user, the host and halcmd."""

    def __init__(self, module: str, host_binary: str, plain_rtapi_app: bool = False,
                 env: dict[str, str] | None = None) -> None:
        """plain_rtapi_app: run a copy of rtapi_app without its setuid bit (bound over
        the real one in the namespace), so that the library sees the environment
        (it reads none of it in a setuid program); env: more of it for the session."""
        if os.geteuid() == 0:
            user = pwd.getpwnam(NOBODY)
        else:
            user = pwd.getpwuid(os.getuid())
        self.uid, self.gid, self.user = user.pw_uid, user.pw_gid, user.pw_name
        self.root = Path(tempfile.mkdtemp(prefix="ktmoxpci-hal-", dir="/tmp"))
        self.root.chmod(0o755)
        self.modules = self.root / "modules"
        shutil.copytree(MODULE_DIR, self.modules, symlinks=True)
        shutil.copy(module, self.modules / "hal_ktmoxpci.so")
        (self.modules / "hal_ktmoxpci.so").chmod(0o644)
        self.host_binary = self.root / "ktmoxpcid"
        shutil.copy(host_binary, self.host_binary)
        self.host_binary.chmod(0o755)
        self.home = self.root / "home"
        self.run = self.root / "run"
        for d in (self.home, self.run):
            d.mkdir()
            self._own(d)
        self.device = str(self.run / "KTMOXPCI")
        self.env = dict(env or {})
        self.plain_rtapi_app: Path | None = None
        if plain_rtapi_app:
            self.plain_rtapi_app = self.root / "rtapi_app"
            shutil.copy(RTAPI_APP, self.plain_rtapi_app)
            self.plain_rtapi_app.chmod(0o755)
        self.host: subprocess.Popen[bytes] | None = None
        self.host_log = self.root / "host.log"

    def _own(self, path: Path) -> None:
        if os.geteuid() == 0:
            os.chown(path, self.uid, self.gid)

    def file(self, name: str, text: str) -> Path:
        """A file the session user can read."""
        path = self.root / name
        path.write_text(text)
        path.chmod(0o644)
        return path

    # ---- running as the session user ----

    def _as_user(self, argv: Iterable[str], as_root: bool) -> list[str]:
        """argv run as the session user, with HOME (where rtapi_app keeps its socket)
        and the device in its environment; as_root: the caller will be root."""
        env = ["env", f"HOME={self.home}", f"KTMOXPCI_DEVICE={self.device}",
               *(f"{k}={v}" for k, v in self.env.items())]
        if not as_root:
            return [*env, *argv]
        groups = "--clear-groups" if os.geteuid() == 0 else "--init-groups"
        return ["setpriv", f"--reuid={self.uid}", f"--regid={self.gid}", groups, *env, *argv]

    def _in_namespace(self, argv: Iterable[str]) -> list[str]:
        """argv as the session user, where the module directory is the private copy."""
        inner = " ".join(["exec", *(_quote(a) for a in self._as_user(argv, as_root=True))])
        script = f"mount --bind {_quote(str(self.modules))} {MODULE_DIR} && "
        if self.plain_rtapi_app is not None:
            script += f"mount --bind {_quote(str(self.plain_rtapi_app))} {RTAPI_APP} && "
        script += inner
        wrapper = ["unshare", "--mount", "--propagation", "private", "--", "sh", "-c", script]
        return wrapper if os.geteuid() == 0 else ["sudo", "-n", *wrapper]

    def hal(self, *args: str, check: bool = True, stdin: str | None = None, timeout: float = HALCMD_TIMEOUT_S,
            program: str = "halcmd") -> subprocess.CompletedProcess[str]:
        """One halcmd (or halrun) command line in the session."""
        # Output to files, not pipes: the rtapi_app that a loadrt starts keeps
        # the descriptors it was given for as long as the session lives.
        with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
            code = subprocess.run(self._in_namespace([program, *args]), input=stdin, stdout=out, stderr=err,
                                  text=True, timeout=timeout).returncode
            out.seek(0)
            err.seek(0)
            done = subprocess.CompletedProcess(args, code, out.read(), err.read())
        if check and done.returncode != 0:
            raise AssertionError(f"{program} {' '.join(args)} failed ({done.returncode}):\n"
                                 f"{done.stdout}\n{done.stderr}\n--- host:\n{self.host_text()}")
        return done

    def getp(self, name: str) -> str:
        return self.hal("-s", "getp", name).stdout.strip()

    def getf(self, name: str) -> float:
        return float(self.getp(name))

    def geti(self, name: str) -> int:
        return int(self.getp(name), 0)

    def getb(self, name: str) -> bool:
        value = self.getp(name)
        assert value in ("TRUE", "FALSE"), f"{name} = {value!r}"
        return value == "TRUE"

    def setp(self, name: str, value: object) -> None:
        if isinstance(value, bool):
            value = "TRUE" if value else "FALSE"
        self.hal("setp", name, str(value))

    # ---- the driver host ----

    def start_host(self, machine: dict[str, Any] | None = None, args: Iterable[str] = ()) -> None:
        """The host on one simulated board, or on a machine file's boards."""
        board = ["--simulate"]
        if machine is not None:
            board = ["--machine", str(self.file("machine.json", json.dumps(machine)))]
        with open(self.host_log, "ab") as log:
            self.host = subprocess.Popen(
                self._as_user([str(self.host_binary), *board, *args, "--device", self.device],
                              as_root=os.geteuid() == 0),
                stdout=log, stderr=subprocess.STDOUT)
        end = time.monotonic() + START_TIMEOUT_S
        while not answers(self.device):
            if self.host.poll() is not None or time.monotonic() > end:
                raise AssertionError(f"ktmoxpcid did not start serving:\n{self.host_text()}")
            time.sleep(0.01)

    def stop_host(self) -> None:
        process, self.host = self.host, None
        if process is None or process.poll() is not None:
            return
        os.kill(process.pid, signal.SIGCONT)
        os.kill(process.pid, signal.SIGTERM)
        try:
            process.wait(20)
        except subprocess.TimeoutExpired:
            os.kill(process.pid, signal.SIGKILL)
            process.wait()

    def host_text(self) -> str:
        try:
            return self.host_log.read_text()
        except OSError:
            return ""

    # ---- the realtime session ----

    def stop_realtime(self) -> None:
        """Ends the session: threads stopped, modules unloaded, rtapi_app gone."""
        self.hal("stop", check=False)
        self.hal("unload", "all", check=False)
        self.hal("stop", check=False, program="/usr/lib/linuxcnc/realtime")
        end = time.monotonic() + 10
        while rtapi_app_pids(self.uid) and time.monotonic() < end:
            time.sleep(0.05)
        for pid in rtapi_app_pids(self.uid):  # the session's own, started by its halcmd
            os.kill(pid, signal.SIGKILL)

    def close(self) -> None:
        self.stop_realtime()
        self.stop_host()
        shutil.rmtree(self.root, ignore_errors=True)


def _quote(word: str) -> str:
    return "'" + word.replace("'", "'\\''") + "'"
