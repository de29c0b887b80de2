"""The README's walk-through as a newcomer runs it: scripts/demo starts the
fake cloud, s3rver and lusyncd exactly as scripts/run does, and the commands
it prints are run in their order, each until it answers what the walk-through
promises. Ends with an object in the demo's S3 and the transfer encoding.

Usage: demo_walkthrough_test.py SOURCE_DIR BIN_DIR

Takes up to a minute: the daemon looks for new transfers every 30 s. Uses the
daemon's fixed port 47688, so it runs alone."""

import glob
import hashlib
import os
import re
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


class DemoWalkthroughTest(unittest.TestCase):
    def setUp(self):
        deadline = time.monotonic() + PORT_WAIT_SECONDS
        while not port_can_listen(DAEMON_PORT):
            if time.monotonic() > deadline:
                self.fail("port %d stays taken" % DAEMON_PORT)
            time.sleep(0.5)
        self.data = tempfile.TemporaryDirectory()
        self.out = open(os.path.join(self.data.name, "demo.out"), "w+")
        self.demo = subprocess.Popen(
            [os.path.join(SOURCE_DIR, "scripts/demo"), BIN_DIR, self.data.name],
            stdout=self.out, stderr=subprocess.STDOUT, start_new_session=True)

    def tearDown(self):
        if self.demo.poll() is None:
            os.killpg(self.demo.pid, signal.SIGKILL)
            self.demo.wait()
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

    def test_the_printed_commands_walk_the_whole_road(self):
        commands = self.commands()
        for (name, expected, seconds), command in zip(STEPS, commands):
            with self.subTest(name):
                self.run_until(command, expected, seconds)
        self.assertEqual(0, self.demo.wait(timeout=30), self.printed())

        film = os.path.join(self.data.name, "media", "Big Buck Demo (2008).mp4")
        objects = glob.glob(os.path.join(self.data.name, "s3", "lurna-uploads", "uploads", "*", "*",
                                         "Big Buck Demo (2008).mp4._S3rver_object"))
        self.assertEqual(1, len(objects), self.printed())
        with open(film, "rb") as f, open(objects[0], "rb") as g:
            self.assertEqual(hashlib.md5(f.read()).hexdigest(), hashlib.md5(g.read()).hexdigest())
        # The peers went with the daemon.
        time.sleep(0.5)
        leftovers = subprocess.run(["pgrep", "-s", str(self.demo.pid)], capture_output=True, text=True)
        self.assertEqual("", leftovers.stdout, self.printed())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
