#!/usr/bin/env python3
"""Fake LURNA cloud service for tests and local runs.

    python3 tests/fakecloud/server.py --port 8090 --account user@example.com:secret

The first line on standard output is "LISTENING 127.0.0.1 <port>"; the
request log goes to standard error with secrets masked. SIGINT and SIGTERM
stop the server with exit status 0. See README.md for the API and the admin
API.
"""

import argparse
import os
import signal
import ssl
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from lucloud import s3sign  # noqa: E402
from lucloud.errors import ApiError  # noqa: E402
from lucloud.httpd import CloudServer  # noqa: E402

HOST = "127.0.0.1"


def parse_args(argv):
    parser = argparse.ArgumentParser(description="Fake LURNA cloud service.")
    parser.add_argument("--port", type=int, default=0,
                        help="port on 127.0.0.1; 0 (default) picks a free one")
    parser.add_argument("--account", action="append", default=[], metavar="EMAIL:PASSWORD",
                        help="create this account at start (repeatable)")
    parser.add_argument("--s3-endpoint", default="s3.localhost:4568", metavar="HOST[:PORT]",
                        help="S3 service endpoint the upload URLs name")
    parser.add_argument("--s3-bucket", default="lurna-uploads")
    parser.add_argument("--s3-access-key", default="S3RVER")
    parser.add_argument("--s3-secret", default="S3RVER")
    parser.add_argument("--s3-content-type", default="",
                        help="Content-Type to sign into uploads (default: none)")
    parser.add_argument("--encode-seconds", type=float, default=None,
                        help="encoding transfers read as complete after this many seconds")
    parser.add_argument("--add-latency-ms", type=int, default=0, metavar="MS",
                        help="answer each /media-library/add after this many milliseconds")
    parser.add_argument("--tls-cert", metavar="FILE",
                        help="serve HTTPS with this PEM certificate (chain); needs --tls-key")
    parser.add_argument("--tls-key", metavar="FILE", help="the certificate's PEM private key")
    parser.add_argument("--quiet", action="store_true", help="no request log")
    return parser.parse_args(argv)


def main(argv):
    args = parse_args(argv)
    try:
        config = s3sign.S3Config(endpoint=args.s3_endpoint, bucket=args.s3_bucket,
                                 access_key=args.s3_access_key, secret=args.s3_secret,
                                 content_type=args.s3_content_type)
    except ValueError as error:
        print("error: %s" % error, file=sys.stderr)
        return 2
    if args.add_latency_ms < 0:
        print("error: --add-latency-ms must not be negative", file=sys.stderr)
        return 2
    tls_context = None
    if args.tls_cert or args.tls_key:
        if not (args.tls_cert and args.tls_key):
            print("error: --tls-cert and --tls-key go together", file=sys.stderr)
            return 2
        tls_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        try:
            tls_context.load_cert_chain(args.tls_cert, args.tls_key)
        except (OSError, ssl.SSLError) as error:
            print("error: cannot load the TLS certificate: %s" % error, file=sys.stderr)
            return 2
    server = CloudServer((HOST, args.port), config, quiet=args.quiet, tls_context=tls_context)
    server.store.encode_seconds = args.encode_seconds
    server.add_latency_ms = args.add_latency_ms
    for desc in args.account:
        email, sep, password = desc.partition(":")
        try:
            if not sep:
                raise ApiError("error_pass", "expected EMAIL:PASSWORD")
            account_id = server.store.create_account(email, password)
        except ApiError as error:
            print("error: --account %s: %s" % (email, error.message), file=sys.stderr)
            server.server_close()
            return 2
        server.log("account %d: %s" % (account_id, email.lower()))

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    worker = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1},
                              name="fakecloud-server")
    worker.start()
    print("LISTENING %s %d" % (HOST, server.server_address[1]), flush=True)
    while not stop.wait(1.0):
        pass
    server.stop_event.set()
    server.release_stalls()
    server.shutdown()
    worker.join()
    server.server_close()
    server.log("stopped")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
