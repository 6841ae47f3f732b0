#!/usr/bin/env bash
# Installs what is missing, builds the program alone (not the tests), and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build -- --target quorvane
exec ./build/quorvane
