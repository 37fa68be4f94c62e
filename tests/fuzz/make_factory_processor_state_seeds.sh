#!/usr/bin/env bash
# Writes the seed corpus of FactoryProcessorStateFuzz: each processor type's default state and its
# state with every parameter moved, saved by the program's own processors. Run from the build
# folder's parent with the replay program built: tests/fuzz/make_factory_processor_state_seeds.sh [build]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
corpus=$here/corpus/FactoryProcessorState
rm -rf "$corpus"
mkdir -p "$corpus"
empty=$(mktemp -d)
trap 'rm -rf "$empty"' EXIT
: > "$empty/empty"
ZELVANE_FUZZ_WRITE_SEEDS=$corpus "$build/tests/FactoryProcessorState_replay" "$empty"
