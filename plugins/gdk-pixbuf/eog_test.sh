#!/usr/bin/env bash
# Eye of GNOME opens compact files of the four kinds under Xvfb, with the loader and the type from
# this build (GDK_PIXBUF_MODULE_FILE, a scratch MIME database): each file's picture, as ostrel-cli
# decodes it, appears pixel for pixel on the screen (eog shows small pictures at 100 %). The test
# waits for the picture to appear (screenshots until it does, with a generous deadline for a
# failure); the last screenshot of each kind is kept in the working folder (eog-KIND.png).
#   eog_test.sh MODULE QUERY_LOADERS SYSTEM_MODULEDIR MIME_XML OSTREL_CLI DATA
set -u
module=$1 query=$2 moduledir=$3 xml=$4 cli=$5 data=$6
here=$(dirname "$0")
source "$here/../../tests/lib.sh"
source "$here/../samples.sh"

install_type "$xml" "$work/mime"
# GTK's icons and eog's settings schemas from the system, after our database.
export XDG_DATA_DIRS=$XDG_DATA_DIRS:/usr/share GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_CACHE_HOME=$work/home/cache XDG_RUNTIME_DIR=$work/run
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
"$query" "$moduledir"/*.so "$module" >"$work/loaders.cache" || fail "gdk-pixbuf-query-loaders"
export GDK_PIXBUF_MODULE_FILE=$work/loaders.cache
make_samples "$cli" "$data" "$work/f"

# A display of its own: Xvfb picks a free number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 300); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { cat "$work/xvfb.log"; fail "Xvfb did not start"; finish; }
export DISPLAY=:$(head -1 "$work/display")

for name in gray.jpc colour.img av1-gray.img av1-colour.img; do
  file=$work/f/$name kind=${name%.*}
  "$cli" decode -q "$file" -o "$work/$kind.bmp"
  eog -n "$file" >"$work/eog-$kind.log" 2>&1 &
  eog=$!
  shown=
  for _ in $(seq 120); do
    import -window root "eog-$kind.png" 2>/dev/null
    if shown=$(/usr/bin/python3 "$here/find_picture.py" "eog-$kind.png" "$work/$kind.bmp"); then break; fi
    kill -0 "$eog" 2>/dev/null || break
    sleep 0.25
  done
  if [ -n "$shown" ]; then
    echo "$name: on the screen at $shown, pixel for pixel as ostrel-cli decodes it"
  else
    fail "$name: eog does not show the picture (eog-$kind.png): $(cat "$work/eog-$kind.log")"
  fi
  kill "$eog" 2>/dev/null
  wait "$eog" 2>/dev/null
done
kill "$xvfb"
wait "$xvfb" 2>/dev/null
finish "eog: the four kinds shown as decoded"
