#!/usr/bin/env bash
# The line editor in a real 80x24 terminal: cursor moves, the insert
# indicator at the right edge with the cursor saved and restored around it,
# Ctrl-Y, and Ctrl-R on a plain terminal. Usage: editline_test.sh DRIVER
# Exits 77 (skipped) when tmux is missing.
set -u

DRIVER=${1:?usage: editline_test.sh DRIVER}
if ! command -v tmux >/dev/null 2>&1; then
  echo "SKIP: tmux is not installed (scripts/deps.sh test installs it)"
  exit 77
fi

export LC_ALL=C.UTF-8
SOCK="kvedit-$$-$RANDOM"
CONF=$(mktemp)
SOCKPATH="${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$SOCK"
trap 'tmux -L "$SOCK" kill-server >/dev/null 2>&1; rm -f "$CONF" "$SOCKPATH"' EXIT
printf 'set -g remain-on-exit on\nset -g status off\n' >"$CONF"

T() { tmux -L "$SOCK" -f "$CONF" "$@"; }
SHADE=$'\xe2\x96\x91'   # the CP437 light shade, as the driver's filter draws it
failures=0
passes=0
S=""

start() {   # start NAME ARGS...: a fresh 80x24 session running the driver
  S=$1
  shift
  T new-session -d -s "$S" -x 80 -y 24 "$DRIVER $*"
  expect_row 0 "Text:" "prompt shown"
}

cursor() { T display -p -t "$S" '#{cursor_x} #{cursor_y}'; }
row() { T capture-pane -p -t "$S" | sed -n "$(($1 + 1))p"; }
rowe() { T capture-pane -p -e -t "$S" | sed -n "$(($1 + 1))p"; }
keys() { T send-keys -t "$S" -l "$1"; }
hex() { T send-keys -t "$S" -H "$@"; }

ok() { passes=$((passes + 1)); }
bad() {
  failures=$((failures + 1))
  echo "FAIL [$S] $1"
  echo "  screen:"
  T capture-pane -p -t "$S" | sed -n '1,4p' | sed 's/^/  |/'
  echo "  cursor: $(cursor)"
}

# The editor answers at once; a key's effect may still be on its way
# through the pane, so each check looks again for a while before failing.
expect_cursor() {   # X Y WHAT
  local want="$1 $2" got
  for _ in $(seq 100); do
    got=$(cursor)
    [ "$got" = "$want" ] && { ok; return; }
    sleep 0.05
  done
  bad "$3: cursor $got, wanted $want"
}
expect_row() {   # N TEXT WHAT: row N, trailing blanks dropped, starts with TEXT
  local got
  for _ in $(seq 100); do
    got=$(row "$1" | sed 's/ *$//')
    case "$got" in "$2"*) ok; return ;; esac
    sleep 0.05
  done
  bad "$3: row $1 is '$got', wanted '$2'"
}
expect_exact() {   # N TEXT WHAT: row N is exactly TEXT (trailing blanks dropped)
  local got
  for _ in $(seq 100); do
    got=$(row "$1" | sed 's/ *$//')
    [ "$got" = "$2" ] && { ok; return; }
    sleep 0.05
  done
  bad "$3: row $1 is '$got', wanted '$2'"
}

# ---- ANSI: moves, the insert indicator, Enter clears it ---------------------
start moves ansi 20 0
keys "hello world"
expect_cursor 17 0 "typing"
hex 02
expect_cursor 6 0 "Home"
hex 06 06
expect_cursor 8 0 "Ctrl-F twice"
hex 1b 5b 43
expect_cursor 9 0 "remote Right"
hex 1b 5b 44
expect_cursor 8 0 "remote Left"
hex 1b 5b 41
expect_exact 0 "Text: hello world" "remote Up typed nothing"
expect_cursor 8 0 "remote Up did not move"
hex 1f
expect_exact 0 "$(printf '%-79s' 'Text: hello world')$SHADE" "indicator in the last column"
expect_cursor 8 0 "cursor restored after the indicator"
case "$(rowe 0)" in
  *$'\e[1;5m'"$SHADE"*) ok ;;
  *) bad "indicator not bright and blinking: $(rowe 0 | od -c | tail -3)" ;;
esac
keys "X"
expect_exact 0 "$(printf '%-79s' 'Text: heXllo world')$SHADE" "insert moved the rest right"
expect_cursor 9 0 "after the inserted X"
hex 0d
expect_exact 0 "Text: heXllo world" "Enter redrew the line and cleared the indicator"
expect_exact 2 "RESULT 12 [heXllo world]" "result"

# ---- ANSI: word moves and Ctrl-Y ----------------------------------------------
start words ansi 30 0
keys "one two three"
hex 1c
expect_cursor 14 0 "word left"
hex 1c
expect_cursor 10 0 "word left again"
hex 0e
expect_cursor 14 0 "word right"
hex 19
expect_exact 0 "Text: one two" "Ctrl-Y cleared to the end"
expect_cursor 14 0 "Ctrl-Y kept the cursor"
hex 0d
expect_exact 2 "RESULT 8 [one two ]" "result after Ctrl-Y"

# ---- ANSI: the field -------------------------------------------------------------
start field ansi 10 0x40
expect_cursor 6 0 "cursor at the start of the field"
case "$(rowe 0)" in
  *$'\e[1m'*$'\e[44m'*) ok ;;
  *) bad "field not bright white on blue" ;;
esac
keys "hi"
expect_cursor 8 0 "typing in the field"
hex 0d
expect_exact 2 "RESULT 2 [hi]" "field result"

# ---- Plain terminal: Ctrl-R, and the ANSI keys do nothing --------------------------
start plain plain 20 0
keys "abc"
expect_cursor 9 0 "typing"
hex 12
expect_cursor 9 0 "Ctrl-R left the cursor at the end of the text"
expect_exact 0 "Text: abc" "Ctrl-R redrew the line"
# tmux backspaces across a wrapped line; many terminals do not. A line that
# wrapped joins the next one under -J.
if [ "$(T capture-pane -p -J -t "$S" | wc -l)" = "$(T capture-pane -p -t "$S" | wc -l)" ]; then ok; else
  bad "Ctrl-R ran past the last column and wrapped"
fi
hex 02 1d 1f 19
expect_cursor 9 0 "Home, Left, Ins, Ctrl-Y do nothing"
hex 08
expect_exact 0 "Text: ab" "backspace erased"
expect_cursor 8 0 "backspace moved back"
hex 0d
expect_exact 2 "RESULT 2 [ab]" "plain result"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
