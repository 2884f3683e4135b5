#!/usr/bin/env bash
# Runs Vitest with the given arguments and writes "PASSED FAILED SKIPPED" to $KZ_RESULT, the names of failed
# tests (or of files that failed to load or in a hook) to $KZ_RESULT.failed and those of skipped tests to
# $KZ_RESULT.skipped. A run that exits non-zero with every test passed (an error outside any test, such as an
# unhandled rejection) names the first lines of Vitest's report of it instead, so the log says what went wrong.
set -uo pipefail
cd "$(dirname "$0")/.."
report=$(mktemp --suffix=.json)
output=$(mktemp --suffix=.log)
npx vitest run --reporter=default --reporter=json --outputFile.json="$report" "$@" 2>&1 | tee "$output"
rc=${PIPESTATUS[0]}
if ! node -e '
  const fs = require("fs");
  const path = require("path");
  const [reportFile, result, outputFile, rc] = process.argv.slice(1);
  const r = JSON.parse(fs.readFileSync(reportFile, "utf8"));
  // A file can fail with all its tests passed: it did not load, or a hook outside the tests threw.
  const brokenFiles = r.testResults.filter((f) => f.status === "failed" && !f.assertionResults.some((a) => a.status === "failed"));
  const names = r.testResults.flatMap((f) => {
    const file = path.relative(process.cwd(), f.name);
    if (brokenFiles.includes(f)) return [`${file}: ${f.message || "failed outside its tests"}`];
    return f.assertionResults.filter((a) => a.status === "failed").map((a) => `${file} > ${a.fullName}`);
  });
  if (rc !== "0" && names.length === 0) {
    const plain = fs.readFileSync(outputFile, "utf8").replace(/\x1b\[[0-9;]*m/g, "").split("\n");
    const start = plain.findIndex((l) => /Unhandled (Error|Rejection)/.test(l));
    const shown = start < 0 ? plain.slice(-12) : plain.slice(start, start + 8);
    names.push(`vitest exited with status ${rc}: ` + shown.filter((l) => l.trim()).join(" | "));
  }
  const skipped = r.testResults.flatMap((f) =>
    f.assertionResults
      .filter((a) => a.status === "skipped" || a.status === "pending" || a.status === "todo")
      .map((a) => `${path.relative(process.cwd(), f.name)} > ${a.fullName}`));
  const lines = (list) => list.map((n) => n.split("\n")[0] + "\n").join("");
  fs.writeFileSync(result + ".failed", lines(names));
  fs.writeFileSync(result + ".skipped", lines(skipped));
  const errorsOutside = rc !== "0" && r.numFailedTests + brokenFiles.length === 0 ? 1 : 0;
  console.log(`${r.numPassedTests} ${r.numFailedTests + brokenFiles.length + errorsOutside} ${skipped.length}`);
' "$report" "$KZ_RESULT" "$output" "$rc" > "$KZ_RESULT"; then
  rm -f "$KZ_RESULT"
fi
rm -f "$report" "$output"
exit "$rc"
