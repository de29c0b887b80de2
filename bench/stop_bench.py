#!/usr/bin/env python3
"""How long lusyncd takes to exit after a stop.

Starts the built daemon (logged out, nothing uploading) in a folder of its
own, on a free loopback port, with a settings store and guard of its own,
then stops it, alternately with the shutdown command and with SIGINT, and
reports the time from the stop to the process's exit.

    bench/stop_bench.py [--bin build/bin] [--runs 10]
"""
import argparse
import json
import os
import signal
import socket
import statistics
import subprocess
import tempfile
import time
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_daemon(binary, root, port, tag):
    conf_dir = os.path.join(root, "LURNA", "Common", "conf")
    os.makedirs(conf_dir, exist_ok=True)
    settings = {"Settings": {"com.lurna.lusync.listening-port": str(port)}}
    with open(os.path.join(conf_dir, "LURNA_GLOBAL_CONFIG.conf"), "w") as f:
        json.dump(settings, f)
    env = dict(os.environ, APPDATA=root, LUSYNC_TEST_STORE_PREFIX=tag, LUSYNC_TEST_GUARD_SUFFIX=tag)
    env.pop("http_proxy", None)
    process = subprocess.Popen([binary, "-s", "--base-url", "http://127.0.0.1:9/api"], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    url = "http://127.0.0.1:%d/lurna/lusync/getStatus" % port
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        try:
            urllib.request.urlopen(url, timeout=1).read()
            return process
        except OSError:
            time.sleep(0.02)
    process.kill()
    raise RuntimeError("daemon did not answer on port %d" % port)


def one_stop(binary, how, index):
    with tempfile.TemporaryDirectory() as root:
        port = free_port()
        process = start_daemon(binary, root, port, "stopbench%d_%d" % (os.getpid(), index))
        started = time.monotonic()
        if how == "command":
            url = "http://127.0.0.1:%d/lurna/lusync/shutdown" % port
            urllib.request.urlopen(url, timeout=5).read()
        else:
            process.send_signal(signal.SIGINT)
        process.wait(timeout=30)
        return (time.monotonic() - started) * 1000.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default=os.path.join(os.path.dirname(__file__), "..", "build", "bin"))
    parser.add_argument("--runs", type=int, default=10)
    args = parser.parse_args()
    binary = os.path.join(args.bin, "lusyncd")
    results = {"command": [], "SIGINT": []}
    for i in range(args.runs):
        # Interleaved, so that a machine busy at one moment weighs on both.
        for how in ("command", "SIGINT") if i % 2 == 0 else ("SIGINT", "command"):
            results[how].append(one_stop(binary, how, len(results[how]) * 2 + (how == "SIGINT")))
    print("%-10s %8s %8s %8s  (ms from the stop to the exit, %d runs)" % ("stop", "min", "median", "max",
                                                                            args.runs))
    for how, times in results.items():
        print("%-10s %8.0f %8.0f %8.0f" % (how, min(times), statistics.median(times), max(times)))


if __name__ == "__main__":
    main()
