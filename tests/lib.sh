# Sourced by the shell tests: the tally of their checks and the lines that report them.
# shellcheck shell=bash
passed=0 failed=0 skipped=0
pass() { echo "PASS $*"; passed=$((passed + 1)); }
fail() { echo "FAIL $*"; failed=$((failed + 1)); }
