# bash completion for trackfeed                              -*- shell-script -*-
# SPDX-License-Identifier: GPL-2.0-or-later
#
# First argument: the devices bluetoothd knows, by address and by name. After it: the options
# -v, -r (soft, hard), -w (a few waits in seconds), -c (and -c0), -m (and -m0) and -i (this machine's
# adapters, before the first file only), and files ending in .mp3 or .m3u, and directories.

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

# Prints "ADDRESS<tab>NAME" for each name of each device that bluetoothd knows, on every
# adapter: trackfeed lists them itself, asking the bus for 2 s at most whatever it does (it ends
# itself after that), and leaves out any name that holds a control or an invisible character.
# Ctrl-C ends it at once: it runs in the terminal's foreground group.
_trackfeed_devices() {
  type -P trackfeed >/dev/null || return 0
  trackfeed --complete-players 2>/dev/null </dev/null
}

# Removes the shell's quoting from the text `typed` for its context `quote` (none, ' or "),
# into `unquoted`: what the text means.
_trackfeed_unquote() {
  local typed=$1 quote=$2 c
  unquoted=
  if [[ $quote == "'" ]]; then
    unquoted=$typed
    return
  fi
  while [[ -n $typed ]]; do
    c=${typed:0:1}
    typed=${typed:1}
    if [[ $c == \\ && -n $typed ]] &&
      [[ -z $quote || ${typed:0:1} == [\$\`\"\\] ]]; then
      c=${typed:0:1}
      typed=${typed:1}
    fi
    unquoted+=$c
  done
}

# Sets `quoted` to the text $1 written for the context $2 so that the shell reads it back as
# it stands and runs nothing in it; fails when it can't be. Unquoted: printf's %q. Inside
# "...": a backslash before $ ` " \; a ! can't be written there (history expansion keeps the
# backslash). Inside '...': nothing is special but the quote itself, written '\''.
# Readline closes the quote after a single match only when the match doesn't end in the quote
# character; so a text that ends in it ends its quote itself and writes the last quote
# character escaped after it ('\' or "\"), and readline adds the space.
_trackfeed_quote() {
  local text=$1 quote=$2
  case $quote in
    '')
      printf -v quoted '%q' "$text"
      ;;
    \')
      quoted=${text//\'/\'\\\'\'}
      [[ $text != *\' ]] || quoted=${quoted%\'}
      ;;
    \")
      [[ $text != *!* ]] || return 1
      quoted=${text//\\/\\\\}
      quoted=${quoted//\$/\\\$}
      quoted=${quoted//\`/\\\`}
      quoted=${quoted//\"/\\\"}
      [[ $text != *\" ]] || quoted=${quoted%\\\"}'"\"'
      ;;
  esac
}

# Completes the player in `cur`: the address or the name of a device that bluetoothd knows,
# written for the quoting that `cur` opens (none, '...' or "..."). A name that holds a control
# character is never offered, and one that can't be written safely in that quoting neither.
_trackfeed_player() {
  local quote='' typed=$cur unquoted quoted address name last=''
  if [[ $typed == [\'\"]* ]]; then
    quote=${typed:0:1}
    typed=${typed:1}
  fi
  _trackfeed_unquote "$typed" "$quote"
  while IFS=$'\t' read -r address name; do
    [[ $address =~ ^([0-9A-Fa-f]{2}:){5}[0-9A-Fa-f]{2}$ ]] || continue
    # A device's names come one after the other: its address is offered once.
    [[ $address != "$last" && $address == "$unquoted"* ]] && COMPREPLY+=("$address")
    last=$address
    [[ $name != "$address" && -n $name && $name != *[[:cntrl:]]* ]] || continue
    [[ $name == "$unquoted"* ]] || continue
    _trackfeed_quote "$name" "$quote" && COMPREPLY+=("$quoted")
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
      COMPREPLY=(-v -r -w -c -m)
      _trackfeed_file_given || COMPREPLY+=(-i)
      compopt -o nospace 2>/dev/null
      ;;
    [rR])
      mapfile -t COMPREPLY < <(compgen -W "-${letter}soft -${letter}hard" -- "$cur")
      ;;
    [wW])
      mapfile -t COMPREPLY < <(compgen -W "-${letter}0 -${letter}60 -${letter}600 -${letter}3600" -- "$cur")
      ;;
    [cCmM])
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
  # Bash replaces only the part after the last ':', so the candidates must lose the rest; inside
  # an open quote it replaces all that follows the quote.
  if [[ $cur == *:* && $cur != [\'\"]* ]]; then
    local i prefix=${cur%"${cur##*:}"}
    for i in "${!COMPREPLY[@]}"; do
      COMPREPLY[i]=${COMPREPLY[i]#"$prefix"}
    done
  fi
}

complete -F _trackfeed trackfeed
