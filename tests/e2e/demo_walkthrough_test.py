"""The README's walk-through as a newcomer runs it: scripts/demo starts the
fake cloud, s3rver and lusyncd exactly as scripts/run does, and the commands
it prints are run in their order, each until it answers what the walk-through
promises. Ends with an object in the demo's S3 and the transfer encoding.
The demo runs twice on one data folder, as a second `scripts/run` does: the
second run starts clean and walks the same road, after a demo killed in
between. While the first runs, a second demo (and scripts/run) ends at once
and moves nothing.

Usage: demo_walkthrough_test.py SOURCE_DIR BIN_DIR

Takes up to two minutes: the daemon looks for new transfers every 30 s. Uses
the daemon's fixed port 47688, so it runs alone."""

import glob
import hashlib
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE_DIR, BIN_DIR = sys.argv[1], sys.argv[2]

# What each printed step must answer, and how long it may take to get there.
STEPS = [
    ("log in", r'"status": "success"', 20),
    ("add the watch folder", r'"status": "success"', 20),
    ("recorded", r'"processed_media_files": \{ "total": 1 \}', 60),
    ("upload asked for", r'"status": "Pending"', 10),
    ("uploading or uploaded", r'Big Buck Demo \(2008\)\.mp4', 90),
    ("encoding", r'"status": "Encoding"', 60),
    ("the object is the film", r'^([0-9a-f]{32})  .*\n\1  .*_S3rver_object\n$', 10),
    ("stop", r'"status": "success"', 20),
]


DAEMON_PORT = 47688
# The fixed port lies in Linux's range of ephemeral ports, so the local end of
# another program's connection may hold it, up to TIME_WAIT's 60 s.
PORT_WAIT_SECONDS = 75


def port_can_listen(port):
    with socket.socket() as probe:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind(("127.0.0.1", port))
            probe.listen(1)
            return True
        except OSError:
            return False


def port_listener(port):
    """Who listens on `port` (IPv4 or IPv6): "pid N: command line", "an
    unknown process" when no visible process holds the socket, or None."""
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                lines = f.readlines()[1:]
        except OSError:
            continue
        for line in lines:
            fields = line.split()
            if len(fields) >= 10 and fields[3] == "0A" and int(fields[1].rsplit(":", 1)[1], 16) == port:
                inodes.add("socket:[%s]" % fields[9])
    if not inodes:
        return None
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            fds = os.listdir("/proc/%s/fd" % pid)
        except OSError:
            continue
        for fd in fds:
            try:
                if os.readlink("/proc/%s/fd/%s" % (pid, fd)) in inodes:
                    with open("/proc/%s/cmdline" % pid, "rb") as f:
                        command = f.read().rstrip(b"\0").replace(b"\0", b" ").decode(errors="replace")
                    return "pid %s: %s" % (pid, command)
            except OSError:
                continue
    return "an unknown process"


def claim_daemon_port(test):
    """Fails `test` at once when a program listens on the daemon's port,
    naming it; waits only for the port's use as the local end of another
    program's connection to end."""
    holder = port_listener(DAEMON_PORT)
    if holder:
        test.fail("port %d is held by %s; stop it first" % (DAEMON_PORT, holder))
    deadline = time.monotonic() + PORT_WAIT_SECONDS
    while not port_can_listen(DAEMON_PORT):
        if time.monotonic() > deadline:
            test.fail("port %d stays taken: %s" % (DAEMON_PORT, port_listener(DAEMON_PORT) or "by a connection"))
        time.sleep(0.5)


class PortCheckTest(unittest.TestCase):
    def test_a_listener_on_the_port_fails_at_once_and_is_named(self):
        with socket.socket() as held:
            held.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                held.bind(("127.0.0.1", DAEMON_PORT))
            except OSError:
                self.skipTest("port %d is taken by someone else" % DAEMON_PORT)
            held.listen(1)
            started = time.monotonic()
            with self.assertRaises(self.failureException) as failure:
                claim_daemon_port(self)
            self.assertLess(time.monotonic() - started, 2)
            self.assertIn("port %d is held by pid %d: " % (DAEMON_PORT, os.getpid()), str(failure.exception))


class DemoWalkthroughTest(unittest.TestCase):
    def setUp(self):
        claim_daemon_port(self)
        self.data = tempfile.TemporaryDirectory()
        self.data_dir = os.path.join(self.data.name, "run")
        self.demo = None
        self.out = None

    def start_demo(self, run):
        self.out = open(os.path.join(self.data.name, "demo-%s.out" % run), "w+")
        self.demo = subprocess.Popen(
            [os.path.join(SOURCE_DIR, "scripts/demo"), BIN_DIR, self.data_dir],
            stdout=self.out, stderr=subprocess.STDOUT, start_new_session=True)

    def tearDown(self):
        if self.demo and self.demo.poll() is None:
            os.killpg(self.demo.pid, signal.SIGKILL)
            self.demo.wait()
        if self.out:
            self.out.close()
        self.data.cleanup()

    def printed(self):
        self.out.flush()
        with open(self.out.name) as f:
            return f.read()

    def commands(self):
        """The commands of the walk-through, once the demo has printed them."""
        deadline = time.monotonic() + 120  # s3rver may be installed first
        while time.monotonic() < deadline:
            commands = re.findall(r"^  \$ (.*)$", self.printed(), re.M)
            if len(commands) == len(STEPS):
                return commands
            self.assertIsNone(self.demo.poll(), "the demo ended:\n" + self.printed())
            time.sleep(0.1)
        self.fail("the demo printed no walk-through:\n" + self.printed())

    def run_until(self, command, expected, seconds):
        deadline = time.monotonic() + seconds
        while True:
            result = subprocess.run(["bash", "-c", command], capture_output=True, text=True)
            if re.search(expected, result.stdout):
                return result.stdout
            if time.monotonic() > deadline:
                self.fail("%s\nanswered %r %r\nwaiting for %s\ndemo:\n%s" % (
                    command, result.stdout, result.stderr, expected, self.printed()))
            time.sleep(0.25)

    def assert_a_second_demo_moves_nothing(self):
        """While this demo runs, a second demo on its folder or on another
        one, and scripts/run, end at once with one line and touch nothing."""
        folder = os.stat(self.data_dir).st_ino
        other = os.path.join(self.data.name, "other")
        # scripts/run from a copy whose setup only records that it ran.
        tree = os.path.join(self.data.name, "tree")
        os.makedirs(os.path.join(tree, "scripts"))
        for script in ("run", "demo"):
            shutil.copy2(os.path.join(SOURCE_DIR, "scripts", script), os.path.join(tree, "scripts", script))
        with open(os.path.join(tree, "scripts", "setup"), "w") as f:
            f.write("#!/bin/sh\ntouch \"$(dirname \"$0\")/setup-ran\"\nexit 1\n")
        os.chmod(os.path.join(tree, "scripts", "setup"), 0o755)
        demo = os.path.join(SOURCE_DIR, "scripts/demo")
        held = r"demo: port 47688 is held by pid \d+: %s -s --base-url http://127\.0\.0\.1:\d+/api; stop it first\n" % (
            re.escape(os.path.join(BIN_DIR, "lusyncd")))
        cases = [
            ("same folder", [demo, BIN_DIR, self.data_dir], 2,
             re.escape("demo: a demo runs already (pid %d, its data in %s); stop it first (Ctrl-C there, or lusyncd stop)\n"
                       % (self.demo.pid, self.data_dir))),
            ("another folder", [demo, BIN_DIR, other], 1, held),
            ("scripts/run", [os.path.join(tree, "scripts", "run")], 1, held),
        ]
        for name, command, status, line in cases:
            with self.subTest(second=name):
                started = time.monotonic()
                result = subprocess.run(command, capture_output=True, text=True, timeout=60)
                self.assertLess(time.monotonic() - started, 10)
                self.assertEqual(status, result.returncode, result.stdout + result.stderr)
                self.assertEqual("", result.stdout)
                self.assertRegex(result.stderr, "^" + line + "$")
        self.assertEqual(folder, os.stat(self.data_dir).st_ino)
        self.assertFalse(os.path.exists(self.data_dir + ".previous"))
        self.assertFalse(os.path.exists(other))
        self.assertEqual(["demo", "run", "setup"], sorted(os.listdir(os.path.join(tree, "scripts"))), "setup ran")
        self.assertFalse(os.path.exists(os.path.join(tree, "build")))

    def walk(self, run):
        self.start_demo(run)
        commands = self.commands()
        for (name, expected, seconds), command in zip(STEPS, commands):
            if run == 1 and name == "stop":
                self.assert_a_second_demo_moves_nothing()
            with self.subTest(run=run, step=name):
                self.run_until(command, expected, seconds)
        self.assertEqual(0, self.demo.wait(timeout=30), self.printed())
        # The daemon's terminal at the default level: no HTTP trace of the upload.
        for trace in ("Headers:\n", "special header: ", "*   Trying ", "> PUT "):
            self.assertNotIn(trace, self.printed())

        film = os.path.join(self.data_dir, "media", "Big Buck Demo (2008).mp4")
        objects = glob.glob(os.path.join(self.data_dir, "s3", "lurna-uploads", "uploads", "*", "*",
                                         "Big Buck Demo (2008).mp4._S3rver_object"))
        self.assertEqual(1, len(objects), self.printed())
        with open(film, "rb") as f, open(objects[0], "rb") as g:
            self.assertEqual(hashlib.md5(f.read()).hexdigest(), hashlib.md5(g.read()).hexdigest())
        # The peers went with the daemon.
        time.sleep(0.5)
        leftovers = subprocess.run(["pgrep", "-s", str(self.demo.pid)], capture_output=True, text=True)
        self.assertEqual("", leftovers.stdout, self.printed())

    def kill_a_demo(self):
        """Starts a demo and kills it, daemon and all, once the daemon
        listens; the md5 of its film."""
        self.start_demo("killed")
        self.commands()
        deadline = time.monotonic() + 60
        while not port_listener(DAEMON_PORT):
            self.assertLess(time.monotonic(), deadline, "the daemon did not start:\n" + self.printed())
            self.assertIsNone(self.demo.poll(), "the demo ended:\n" + self.printed())
            time.sleep(0.1)
        with open(os.path.join(self.data_dir, "media", "Big Buck Demo (2008).mp4"), "rb") as f:
            film = hashlib.md5(f.read()).hexdigest()
        os.killpg(self.demo.pid, signal.SIGKILL)
        self.demo.wait()
        # The daemon is a process of its own: its port is free once it is gone.
        deadline = time.monotonic() + 10
        while port_listener(DAEMON_PORT):
            self.assertLess(time.monotonic(), deadline, "the killed daemon still listens")
            time.sleep(0.1)
        self.out.close()
        return film

    def test_the_printed_commands_walk_the_whole_road_every_time(self):
        self.walk(1)
        self.assertIn("Starting from a clean %s.\n" % self.data_dir, self.printed())
        self.out.close()
        # A demo killed while its daemon runs leaves the daemon's settings
        # store behind; the next demo's S3 is another one, and is used.
        claim_daemon_port(self)
        killed_film = self.kill_a_demo()
        claim_daemon_port(self)
        self.walk(2)
        self.assertIn("Starting from a clean %s; the previous run's data is in %s.previous.\n"
                      % (self.data_dir, self.data_dir), self.printed())
        with open(os.path.join(self.data_dir + ".previous", "media", "Big Buck Demo (2008).mp4"), "rb") as f:
            self.assertEqual(killed_film, hashlib.md5(f.read()).hexdigest())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
