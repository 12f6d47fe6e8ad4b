#!/usr/bin/env bash
# The main job on the bundled example: installs what is missing, builds the linux
# preset, imports the example assembly with the command-line host into a fresh output
# folder, and shows the top-level part it saved.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >/dev/null
cmake --preset linux >/dev/null
cmake --build --preset linux --target velmor-host velmor bvmendrix -j "$(nproc)" >/dev/null
host=build/linux/bin/velmor-host
out=out/example
rm -rf "$out"
mkdir -p "$out"
"$host" import examples/gearbox.asm "$out/gearbox.prt" --report "$out/gearbox.html"
echo
"$host" show "$out/gearbox.prt"
