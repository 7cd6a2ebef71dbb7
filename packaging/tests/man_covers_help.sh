#!/usr/bin/env bash
# The manual page ostrel-cli(1) documents every command and every option that the program's own
# help lists (ostrel-cli --help and ostrel-cli compress --help), so an option added to the program
# without a word in the manual fails here. Also the other way round: every option the manual
# describes is one the program knows.
#   man_covers_help.sh OSTREL_CLI MANUAL_PAGE.1 [EMULATOR]
set -u
read -r -a cli <<<"${3:-}"
cli+=("$1")
page=$2
source "$(dirname "${BASH_SOURCE[0]}")/../../tests/lib.sh"

"${cli[@]}" --help >"$work/help" || fail "ostrel-cli --help failed"
"${cli[@]}" compress --help >>"$work/help" || fail "ostrel-cli compress --help failed"
LC_ALL=C.UTF-8 MANWIDTH=200 groff -k -t -man -Tutf8 -P-cbou "$page" >"$work/man" 2>/dev/null \
  || fail "groff could not render $page"

# Options: every -x and --long-name the help mentions.
options=$(grep -oE '(^|[ ,[])--?[a-zA-Z][a-zA-Z-]*' "$work/help" | sed 's/^[ ,[]//' | sort -u)
[ -n "$options" ] || fail "found no options in the help"
for option in $options; do
  grep -qE -- "(^|[^a-zA-Z-])$option([^a-zA-Z-]|$)" "$work/man" || fail "option $option is not in the manual page"
done
# Commands: the words in the "Commands:" block of the main help.
commands=$(sed -n '/^Commands:/,/^$/p' "$work/help" | grep -oE '^  [a-z]+' | tr -d ' ')
[ -n "$commands" ] || fail "found no commands in the help"
for command in $commands; do
  grep -qE "^ +$command( |$)" "$work/man" || fail "command $command has no entry in the manual page"
done
# The exit statuses the help names.
for status in 0 1 2; do
  sed -n '/^EXIT STATUS/,/^[A-Z]/p' "$work/man" | grep -qE "^ +$status\b" || fail "exit status $status not described"
done
# Back: each option the manual's option lists describe is known to the program (an unknown option
# is a usage error, status 2, with "unknown option" in its message).
manual_options=$(sed -n '/^OPTIONS/,/^FILE FORMAT/p' "$work/man" | grep -oE '^ +--?[a-zA-Z][a-zA-Z-]*' | tr -d ' ' | sort -u)
for option in $manual_options; do
  grep -qE -- "(^|[ ,[])$option([^a-zA-Z-]|$)" "$work/help" || fail "the manual describes $option, which the help does not list"
done

[ "$failures" -eq 0 ] || exit 1
echo "manual page covers $(echo "$options" | wc -w) options and $(echo "$commands" | wc -w) commands"
