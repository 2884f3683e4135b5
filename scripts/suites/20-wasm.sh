#!/usr/bin/env bash
# The crypto core's WebAssembly boundary in Node (same behaviour as the native library) and its
# TypeScript adapter.
exec bash "$(dirname "$0")/../vitest-suite.sh" --config crypto-core/js/vitest.config.ts
