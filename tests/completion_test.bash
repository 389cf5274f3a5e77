#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The bash completion of the player never lets a device's name run: for names built to break
# out of each quoting (unquoted, "..." and '...') or to end in it, it completes the word as
# readline would, then has bash read the finished line with history expansion on, and checks
# that the word read back is the name itself, a word of its own, and that nothing ran. Usage: completion_test.bash COMPLETION_FILE
set -uo pipefail

completion=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The names a device nearby could give itself. Each would run `touch pwned` (or expand, or
# split) if it reached the line unescaped somewhere.
names=(
  '$(touch pwned)'
  '`touch pwned`'
  "Q'\$(touch pwned)'x"
  'say "$(touch pwned)"'
  'back\slash\'
  'bang!touch pwned!'
  '!!'
  'star * and ?[a-z]'
  "it's \"both\""
  '~root $HOME ${PATH}'
  'semi; touch pwned & | > pwned'
  '#comment'
  'Kitchen'
  "Rockin'"
  'My "Boom"'
  'end\"'
)

# trackfeed as the completion runs it: prints the list in $work/list.
mkdir -p "$work/bin" "$work/run"
cat >"$work/bin/trackfeed" <<'EOF'
#!/bin/sh
[ "$1" = --complete-players ] && cat "$LIST"
EOF
chmod +x "$work/bin/trackfeed"
: >"$work/list"
for i in "${!names[@]}"; do
  printf '00:1A:7D:DA:71:%02X\t%s\n' "$i" "${names[i]}" >>"$work/list"
done

# Runs the completion for the player word `cur` and prints the candidates, one a line.
candidates() {
  LIST=$work/list PATH="$work/bin:$PATH" /bin/bash --norc --noprofile -c '
    source "$1"
    COMP_WORDS=(trackfeed "$2")
    COMP_CWORD=1
    _trackfeed
    printf "%s\n" "${COMPREPLY[@]}"' bash "$completion" "$1"
}

# Has an interactive-like bash (history expansion on) read the line `printf %s WORD >out`, in
# an empty folder, and prints what the word was read as.
read_back() {
  rm -rf "$work/run" && mkdir "$work/run"
  printf 'true\nprintf %%s %s >out\n' "$1" |
    (cd "$work/run" && timeout 10 /bin/bash --norc --noprofile -c 'set -o history -H; source /dev/stdin' \
      >/dev/null 2>&1)
  [ ! -e "$work/run/pwned" ] || echo "(ran: pwned made)"
  cat "$work/run/out" 2>/dev/null
}

# Whether `1` is one of the names.
is_a_name() {
  local name
  for name in "${names[@]}"; do
    [[ $1 == "$name" ]] && return 0
  done
  return 1
}

for context in '' "'" '"'; do
  for name in "${names[@]}"; do
    cur=$context${name:0:1}
    found=0
    while IFS= read -r candidate; do
      [[ $candidate == 00:* || -z $candidate ]] && continue
      # Readline puts the only candidate after the opening quote and closes the quote, unless
      # the candidate ends in the quote character; then it adds a space.
      word=$context$candidate
      [[ -z $context || $candidate == *"$context" ]] || word+=$context
      word+=' '
      got=$(read_back "$word")
      is_a_name "$got" ||
        fail "[$context] completing $(printf %q "$cur") gave $word, read back as $(printf %q "$got")"
      [[ $got == "$name" ]] && found=1
    done < <(candidates "$cur")
    # Inside "...", a '!' can't be written; everything else is offered.
    if [[ $context == '"' && $name == *!* ]]; then
      ((found == 0)) || fail "[$context] $(printf %q "$name") offered inside \"...\""
    else
      ((found == 1)) || fail "[$context] $(printf %q "$name") not offered for $(printf %q "$cur")"
    fi
  done
done

# A listing line that holds a control character, or no address, is no candidate.
printf '00:1A:7D:DA:71:20\tEsc\033[2J\nDevice 66:77:88:99:AA:BB\tFake\n66:77:88:99:AA\tShort\n' \
  >"$work/list"
got=$(candidates '' | paste -sd' ')
[[ $got == "00:1A:7D:DA:71:20" ]] || fail "unsafe lines gave candidates: $got"

# After the player: the options, and the values of -m.
options() {
  PATH="$work/bin:$PATH" /bin/bash --norc --noprofile -c '
    source "$1"
    COMP_WORDS=(trackfeed 00:1A:7D:DA:71:13 "$2")
    COMP_CWORD=2
    _trackfeed
    printf "%s\n" "${COMPREPLY[@]}"' bash "$completion" "$1" | paste -sd' '
}
got=$(options -)
[[ $got == "-v -r -w -c -m -i" ]] || fail "options offered: $got"
got=$(options -m)
[[ $got == "-m -m0" ]] || fail "-m offered: $got"

if ((failures)); then
  echo "$failures failures"
  exit 1
fi
echo "all passed"
