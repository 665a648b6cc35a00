# Sourced by the shell tests: the tally of their checks and the lines that report them.
# shellcheck shell=bash
passed=0 failed=0 skipped=0
pass() { echo "PASS $*"; passed=$((passed + 1)); }
fail() { echo "FAIL $*"; failed=$((failed + 1)); }
skip() { echo "SKIP $*"; skipped=$((skipped + 1)); }
# check WHAT COMMAND...: passes WHAT when the command succeeds.
check() { local what=$1; shift; if "$@"; then pass "$what"; else fail "$what"; fi; }
# Prints the tally and ends the script: 0 when nothing failed.
finish() { echo "$passed passed, $failed failed, $skipped skipped"; ((failed == 0)); exit; }
