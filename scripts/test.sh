#!/usr/bin/env bash
# Builds everything and runs every test (optimised build with debug info).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/deps.sh
cmake --workflow --preset default
