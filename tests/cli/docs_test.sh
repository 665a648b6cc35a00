#!/usr/bin/env bash
# The man pages and the bash completion say what the program's own help says:
#   man         vantreo-cli(1) documents exactly the options --help shows, command by command;
#               both pages render without warnings
#   completion  sourced into bash: subcommands, each command's options (those of --help), and
#               the values of --hashes
# Usage: docs_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
export LC_ALL=C.UTF-8

[[ $# -eq 2 ]] || { echo "usage: $0 BUILD_DIR SOURCE_DIR" >&2; exit 2; }
CLI=$(readlink -f "$1")/vantreo-cli
SRC=$(readlink -f "$2")
PAGE=$SRC/docs/man/vantreo-cli.1

# shellcheck source=../lib.sh
source "$(dirname "$(readlink -f "$0")")/../lib.sh" || exit 2
same() {  # what, expected, got
  if [[ $2 == "$3" ]]; then pass "$1"; else fail "$1: expected [$2], got [$3]"; fi
}

# The long options a command's --help lists, sorted, one line.
help_options() { "$CLI" "$@" --help | grep -oE '^ +(-h,)?--[a-z-]+' | sed 's/.*--/--/' | sort -u | xargs; }
# The options the page's section of a command documents.
page_options() {
  awk -v want="$1" '/^\.S[SH] / {inside = ($1 == ".SS" && $2 == want); next}
                    inside && /^\.BI? \\-\\-/ {print $2}' "$PAGE" | sed 's/\\-/-/g; s/"//g' | sort -u | xargs
}

for command in info cat scan recover; do
  same "man page, $command: the options of --help" "$(help_options "$command" | sed 's/--help *//; s/ *$//')" \
    "$(page_options "$command")"
done
for page in vantreo-cli.1 vantreo.1; do
  warnings=$(groff -man -ww -z "$SRC/docs/man/$page" 2>&1)
  check "man page $page renders without warnings" test -z "$warnings"
done

complete_words() {  # the words of a command line being completed, the last one being typed
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _vantreo_cli; printf "%s\n" "${COMPREPLY[@]}" | sort | xargs' \
    _ "$SRC/cli/completion/vantreo-cli" "$@"
}
same "completion: subcommands, and the options before one" "--help --version cat info recover scan" "$(complete_words vantreo-cli '')"
same "completion: a subcommand by its start" "recover" "$(complete_words vantreo-cli rec)"
for command in info cat scan recover; do
  same "completion: $command's options are those of --help" "$(help_options "$command")" \
    "$(complete_words vantreo-cli "$command" image.img --)"
done
same "completion: an option by its start, after the source" "--dfxml" "$(complete_words vantreo-cli scan x.img --df)"
same "completion: the values of --hashes" "md5 sha1 sha256 sha256,md5" \
  "$(complete_words vantreo-cli recover --hashes '')"

echo "$passed passed, $failed failed"
((failed == 0))
