#!/usr/bin/env bash
# Checks a bash completion for tramelo against the program it completes: it offers exactly the options
# `tramelo --help` lists (the commands first, then each command's own after it, as its usage line names
# them), completes folders and reports, and does so without a word on the error stream in a bash without
# the bash-completion package, and in one with it when that package is installed here.
#   bash tests/package/check_completion.sh PROGRAM COMPLETION
set -euo pipefail

PROGRAM=$(realpath "${1:?uso: check_completion.sh PROGRAM COMPLETION}")
COMPLETION=$(realpath "${2:?uso: check_completion.sh PROGRAM COMPLETION}")
# bash-completion's main script; another copy may be named in the environment.
BASH_COMPLETION=${BASH_COMPLETION:-/usr/share/bash-completion/bash_completion}
export LC_ALL=C

fail() {
  echo "check_completion: $*" >&2
  exit 1
}

SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT

# What the completion offers for a command line whose last word is being completed, one a line and sorted,
# from a fresh bash that loaded bash-completion (MODE "with") or not ("without") and then the completion.
# The shell must say nothing on its error stream, and without bash-completion its helpers must be missing,
# so that the fallback is what answers.
complete_in() {
  local mode=$1 out status=0
  shift
  out=$(bash --norc --noprofile -c '
    mode=$1 completion=$2
    shift 2
    if [ "$mode" = with ]; then
      source "'"$BASH_COMPLETION"'"
    elif declare -F _init_completion _filedir >/dev/null; then
      echo "the bash-completion helpers are loaded" >&2
      exit 1
    fi
    source "$completion"
    [[ $(complete -p tramelo) == *"-F _tramelo"* ]] || {
      echo "tramelo has no completion function" >&2
      exit 1
    }
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    _tramelo tramelo "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    ((${#COMPREPLY[@]} == 0)) || printf "%s\n" "${COMPREPLY[@]}"
  ' check "$mode" "$COMPLETION" "$@" 2>"$SCRATCH/errors") || status=$?
  [ $status -eq 0 ] || fail "completing '$*' ($mode bash-completion) ended with $status: $(cat "$SCRATCH/errors")"
  [ ! -s "$SCRATCH/errors" ] ||
    fail "completing '$*' ($mode bash-completion) wrote errors: $(cat "$SCRATCH/errors")"
  sort <<<"$out" | sed '/^$/d'
}

# The same on one line, for comparisons and messages.
offered() { complete_in "$@" | paste -sd ' '; }
options_in() { grep -o -- '--[a-z][a-z-]*' | sort -u | paste -sd ' '; }

help=$("$PROGRAM" --help)
every_option=$(options_in <<<"$help")
[ -n "$every_option" ] || fail "tramelo --help lists no option"
# The usage lines: "  tramelo --analyze CARPETA [--threshold 0.NN] ...", a command and its options.
usages=$(grep -E '^ +tramelo --' <<<"$help")
first_option() { [[ $1 =~ --[a-z][a-z-]* ]] && echo "${BASH_REMATCH[0]}"; }
commands=$(while read -r line; do first_option "$line"; done <<<"$usages" | sort -u | paste -sd ' ')

# Folders with a space, reports, journals and a file that is neither, to complete against.
fixtures=$SCRATCH/fixtures
mkdir -p "$fixtures/Mis documentos" "$fixtures/Otra"
touch "$fixtures/tramelo-reporte.json" "$fixtures/tramelo-diario-1.jsonl" "$fixtures/notas.txt"
cd "$fixtures"

modes=(without)
if [ -f "$BASH_COMPLETION" ]; then
  modes+=(with)
else
  echo "check_completion: bash-completion is not installed here; checked without it only"
fi
for mode in "${modes[@]}"; do
  # The first thing a user types.
  got=$(offered "$mode" tramelo --a)
  [ "$got" = --analyze ] || fail "'tramelo --a' ($mode bash-completion) offers '$got', not --analyze"

  # Exactly the commands of the usage lines before a command, and after each one exactly its line's options.
  got=$(offered "$mode" tramelo --)
  [ "$got" = "$commands" ] || fail "before a command ($mode bash-completion) it offers '$got', not '$commands'"
  union=$(complete_in "$mode" tramelo --)
  while read -r line; do
    command=$(first_option "$line")
    expected=$(grep -o -- '--[a-z][a-z-]*' <<<"$line" | tail -n +2 | sort -u | paste -sd ' ')
    got=$(offered "$mode" tramelo "$command" CARPETA --)
    [ "$got" = "$expected" ] ||
      fail "after $command ($mode bash-completion) it offers '$got', not what --help lists: '$expected'"
    union+=$'\n'$(complete_in "$mode" tramelo "$command" CARPETA --)
  done <<<"$usages"
  got=$(options_in <<<"$union")
  [ "$got" = "$every_option" ] ||
    fail "the completion ($mode bash-completion) offers '$got' in all, --help lists '$every_option'"

  # Folders for the commands that take one and for the window; reports, journals and folders for --undo.
  table=(
    "Mis documentos|tramelo --analyze Mi"
    "Mis documentos|tramelo --organize Mi"
    "Otra|tramelo Ot"
    "Mis documentos Otra tramelo-diario-1.jsonl tramelo-reporte.json|tramelo --undo "
  )
  for row in "${table[@]}"; do
    expected=${row%%|*}
    read -r -a words <<<"${row#*|}"
    [[ ${row#*|} == *" " ]] && words+=("")
    got=$(offered "$mode" "${words[@]}")
    [ "$got" = "$expected" ] || fail "'${row#*|}' ($mode bash-completion) offers '$got', not '$expected'"
  done
done
echo "check_completion: $(basename "$COMPLETION") offers what --help lists"
