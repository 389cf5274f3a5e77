# bash completion for trackfeed                              -*- shell-script -*-
# SPDX-License-Identifier: GPL-2.0-or-later
#
# First argument: the devices bluetoothctl knows, by address and by name. After it: the options
# -v, -r (soft, hard), -w (a few waits in seconds), -c (and -c0) and -i (this machine's adapters, before the first file only), and
# files ending in .mp3 or .m3u, and directories.

# Bash splits words at every ':' (COMP_WORDBREAKS), so an address reaches us as eleven
# words. Joins them again into the caller's `words` and `cword`.
_trackfeed_join_words() {
  local i word
  words=()
  cword=0
  for ((i = 0; i < ${#COMP_WORDS[@]}; i++)); do
    word=${COMP_WORDS[i]}
    if ((i > 1)) && [[ $word == :* || ${COMP_WORDS[i - 1]} == *: ]]; then
      words[-1]+=$word
    else
      words+=("$word")
    fi
    ((i == COMP_CWORD)) && cword=$((${#words[@]} - 1))
  done
}

# Prints the address and the name (its alias) of each known device, a tab between them, if
# bluetoothctl is there and answers in time.
_trackfeed_devices() {
  type -P bluetoothctl >/dev/null || return 0
  local kind address name
  # Without a running bluetoothd, bluetoothctl waits for it for ever.
  timeout 2 bluetoothctl devices 2>/dev/null </dev/null |
    while read -r kind address name; do
      [[ $kind == Device && $address =~ ^([0-9A-Fa-f]{2}:){5}[0-9A-Fa-f]{2}$ ]] &&
        printf '%s\t%s\n' "$address" "$name"
    done
}

# Completes the player in `cur`: the address or the name of a device bluetoothctl knows. A
# name is quoted for the shell (a blank as "\ "), unless `cur` opens a quote of its own.
_trackfeed_player() {
  local typed=$cur quote='' address name
  if [[ $typed == [\'\"]* ]]; then
    quote=${typed:0:1}
    typed=${typed:1}
  else
    typed=${typed//\\/}
  fi
  while IFS=$'\t' read -r address name; do
    [[ $address == "$typed"* ]] && COMPREPLY+=("$address")
    [[ -n $name && $name == "$typed"* ]] || continue
    if [[ -n $quote ]]; then
      COMPREPLY+=("$name")
    else
      COMPREPLY+=("$(printf '%q' "$name")")
    fi
  done < <(_trackfeed_devices)
}

# Prints the adapters that -i can name: hci and one digit, as trackfeed reads only one.
# _trackfeed_adapter_dir lets a test list adapters of its own.
_trackfeed_adapters() {
  local path
  for path in "${_trackfeed_adapter_dir:-/sys/class/bluetooth}"/hci[0-9]; do
    [[ -e $path ]] && printf '%s\n' "${path##*/}"
  done
}

# Succeeds when a file argument comes before the word being completed: -i is too late then.
_trackfeed_file_given() {
  local i
  for ((i = 2; i < cword; i++)); do
    [[ ${words[i]} == -?* ]] || return 0
  done
  return 1
}

# Completes the option in `cur`; its value is written right after the letter.
_trackfeed_option() {
  local letter=${cur:1:1} name
  case $letter in
    '')
      COMPREPLY=(-v -r -w -c)
      _trackfeed_file_given || COMPREPLY+=(-i)
      compopt -o nospace 2>/dev/null
      ;;
    [rR])
      mapfile -t COMPREPLY < <(compgen -W "-${letter}soft -${letter}hard" -- "$cur")
      ;;
    [wW])
      mapfile -t COMPREPLY < <(compgen -W "-${letter}0 -${letter}60 -${letter}600 -${letter}3600" -- "$cur")
      ;;
    [cC])
      mapfile -t COMPREPLY < <(compgen -W "-${letter} -${letter}0" -- "$cur")
      ;;
    [iI])
      _trackfeed_file_given && return
      for name in $(_trackfeed_adapters); do
        COMPREPLY+=("-$letter$name")
      done
      mapfile -t COMPREPLY < <(compgen -W "${COMPREPLY[*]}" -- "$cur")
      ;;
  esac
}

# Completes file names ending in .mp3 (any case) or .m3u, and directories.
_trackfeed_files() {
  local name
  compopt -o filenames 2>/dev/null
  while IFS= read -r name; do
    if [[ -d $name || $name == *.[mM][pP]3 || $name == *.m3u ]]; then
      COMPREPLY+=("$name")
    fi
  done < <(compgen -f -- "$cur")
}

_trackfeed() {
  local words cword cur
  _trackfeed_join_words
  cur=${words[cword]}
  COMPREPLY=()
  if ((cword == 1)); then
    _trackfeed_player
  elif [[ $cur == -* ]]; then
    _trackfeed_option
  else
    _trackfeed_files
  fi
  # Bash replaces only the part after the last ':', so the candidates must lose the rest.
  if [[ $cur == *:* ]]; then
    local i prefix=${cur%"${cur##*:}"}
    for i in "${!COMPREPLY[@]}"; do
      COMPREPLY[i]=${COMPREPLY[i]#"$prefix"}
    done
  fi
}

complete -F _trackfeed trackfeed
