#!/usr/bin/env bash
# Installs the S3 test peer (s3rver, pinned by package-lock.json) into
# tests/s3/node_modules. Idempotent and safe to start from several processes
# at once: they queue on a lock of this script file, and an installation whose
# stamp matches the lock file is left alone.
set -euo pipefail
cd "$(dirname "$0")"

exec 9<"$(basename "$0")"
flock 9

stamp=node_modules/.lusync-package-lock.json
if [ -f node_modules/s3rver/bin/s3rver.js ] && cmp -s package-lock.json "$stamp"; then
  exit 0
fi
npm ci --no-audit --no-fund --loglevel=error
cp package-lock.json "$stamp"
