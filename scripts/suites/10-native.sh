#!/usr/bin/env bash
# Native C++ suites (crypto core, MLS engine, relay server, host units) through CTest.
set -uo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh
run_ctest build/native --timeout 600
