#!/usr/bin/env bash
# Builds the Debian package: an optimised build of the program and the batch driver, then CPack.
# Usage: scripts/make-deb.sh [BUILD_DIR]   (default: build-release; the .deb is written there)
set -euo pipefail

cd "$(dirname "$0")/.."
# Only the build's own packages: the test tools, Wine and the cross compilers are not needed here.
bash scripts/install-deps.sh --build
build_dir=${1:-build-release}

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DPICTORELLE_BUILD_TESTS=OFF
cmake --build "$build_dir" -j2 --target pictorelle pictorelle-batch
(cd "$build_dir" && cpack -G DEB)
ls -l "$build_dir"/pictorelle_*.deb
