#!/bin/sh
# A user's X session in the container, run by the login shell under dbus-run-session:
#   session.sh OUT FAKETIME [unsaved]
# Xvfb, openbox and the tray host (trayer, or stalonetray on a release without it), then xfce4-session; with "unsaved" a client that refuses to end; then
# morvik under the fake clock. Each step leaves a file in OUT for the test to wait for.
set -u
out=$1 faketime=$2 mode=${3:-}
mkdir -p "$out"
printf %s "$DBUS_SESSION_BUS_ADDRESS" >"$out/bus"
# What logind, through polkit, answers a process of this session.
busctl call org.freedesktop.login1 /org/freedesktop/login1 org.freedesktop.login1.Manager CanPowerOff \
  >"$out/can-power-off.new" 2>&1
mv "$out/can-power-off.new" "$out/can-power-off"

wait_file() {
  while [ ! -s "$1" ]; do sleep 0.1; done
}

Xvfb :0 -screen 0 1280x1024x24 -nolisten tcp -displayfd 3 3>"$out/display" 2>"$out/Xvfb.log" &
wait_file "$out/display"
export DISPLAY=:0
openbox >"$out/openbox.log" 2>&1 &
if command -v trayer >/dev/null; then
  trayer --edge top --align right --widthtype request --heighttype pixel --height 24 >"$out/trayer.log" 2>&1 &
else
  stalonetray -c /dev/null --geometry 1x1-0+0 --grow-gravity NE --icon-size 22 --slot-size 24 \
    --window-strut none >"$out/stalonetray.log" 2>&1 &
fi

# xfce4-session's failsafe session: one command that hands over the address its clients are given.
xfce4-session >"$out/xfce4-session.log" 2>&1 &
wait_file "$out/sm"
manager=$(cat "$out/sm")

if [ "$mode" = unsaved ]; then
  SESSION_MANAGER=$manager e2e_unsaved "$out/unsaved.log" >"$out/unsaved.stdout" 2>"$out/unsaved.stderr" &
  echo $! >"$out/unsaved.pid"
  while ! grep -q '^registered ' "$out/unsaved.log" 2>/dev/null; do sleep 0.1; done
fi

lib=$(ls /usr/lib/*/faketime/libfaketime.so.1)
(
  # The exit code is written down even while the system stops the session: this shell ignores
  # the SIGTERM, the program gets it as usual.
  trap '' TERM
  SESSION_MANAGER=$manager LANG=ru_RU.UTF-8 TZ=UTC QT_QPA_PLATFORM=xcb \
    LD_PRELOAD=$lib FAKETIME=$faketime FAKETIME_DONT_RESET=1 \
    env --default-signal=TERM morvik >"$out/morvik.stdout" 2>"$out/morvik.stderr" &
  echo $! >"$out/morvik.pid"
  wait $!
  echo $? >"$out/morvik.exit"
) &
wait
