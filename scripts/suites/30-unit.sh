#!/usr/bin/env bash
# TypeScript unit tests (Vitest): storage, relay client, session logic, on the real wasm crypto core and relay.
exec bash "$(dirname "$0")/../vitest-suite.sh"
