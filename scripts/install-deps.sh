#!/bin/sh
# Installs on Debian 12, 13 or a later release the packages a command needs that are missing, and stays quiet when all is there:
#
#   scripts/install-deps.sh program   building and running Morvik (make build, make run)
#   scripts/install-deps.sh package   that, and making its Debian package (make package)
#   scripts/install-deps.sh test      that, and running every test (make test, make bench)
#   scripts/install-deps.sh new-root  only making a new Debian root to run them in (make test-debian13)
#
# As root it installs them; otherwise through sudo, when sudo works without a password or can ask for one.
# Without either it prints the command to run as root and fails, installing nothing.
set -eu

purpose=${1:-program}
case "$purpose" in
  program|package|test|new-root) ;;
  *) echo "usage: $0 [program|package|test|new-root]" >&2; exit 2 ;;
esac

# The few packages whose names differ between the releases: Debian 12's Plasma 5 and Liberation 1 beside
# Liberation 2, Debian 13's Plasma 6 with the Liberation 2 files in fonts-liberation; gnome-session 48
# runs only under a systemd user manager with its user bus, which the tests start themselves. A
# release after 13 is taken as 13, but for its tray host (below).
release=$(. /etc/os-release 2>/dev/null && echo "${VERSION_ID:-}")
case "$release" in
  12) font_package=fonts-liberation2 kde_packages="kded5 qtwayland5" gnome_session_packages="" ;;
  *) font_package=fonts-liberation kde_packages="kded6 qt6-wayland" gnome_session_packages="systemd dbus-user-session" ;;
esac
# The XEmbed tray host of the openbox sessions: trayer left Debian after 13 (forky has none), and
# stalonetray, which a later release still has, takes its place there. A testing release has no VERSION_ID.
# Plasma's panel, and with it plasmashell's tray, is in plasma-desktop after 13 (Plasma 6.7), no longer
# in plasma-desktop-data.
case "$release" in
  12|13) tray_host=trayer plasma_panel="" ;;
  *) tray_host=stalonetray plasma_panel=plasma-desktop ;;
esac

# Building and running: compiler, CMake, Qt 6 (the xcb platform plugin is in libqt6gui6), Xlib, libdbus and
# the X session management libraries for the toolkit's and the shutdown request's own calls, the font the
# windows are drawn in, xdg-open for the about window's mail link, and Qt's own texts in the user's language.
program_packages="build-essential cmake qt6-base-dev qt6-base-dev-tools libx11-dev libdbus-1-dev libsm-dev libice-dev
$font_package xdg-utils qt6-translations-l10n"
# CPack's Debian package: dpkg-shlibdeps and file find the libraries the binary needs.
package_packages="dpkg-dev file"
# The tests: GoogleTest, the fake clock and the mock logind, an X server with openbox and a tray host and the
# tools that drive and look at it, the desktop entry and metainfo validators, the sanitizer and fuzzer
# runs of scripts/hardening.sh, the package checks, and the two fonts the X-session tests allow.
test_packages="
libgtest-dev libgmock-dev python3 locales
faketime libfaketime dbus python3-dbusmock
xvfb xauth openbox $tray_host xdotool x11-utils x11-apps x11-xserver-utils imagemagick
desktop-file-utils appstream
clang libclang-rt-dev
lintian man-db groff-base
fonts-dejavu-core fontconfig qt6-gtk-platformtheme
"
# The desktops the X-session tests run on besides openbox with its tray host, one line each.
test_packages="$test_packages
xfwm4 xfce4-panel xfce4-session xfconf
kwin-wayland xwayland plasma-workspace plasma-desktop-data $plasma_panel $kde_packages kactivitymanagerd libegl-mesa0 libgl1-mesa-dri
gnome-shell gnome-shell-extension-appindicator python3-dbus
"
# What a screen reader sees: at-spi2's bus and its Python reader.
test_packages="$test_packages at-spi2-core python3-pyatspi"
# What a screen reader says: Orca, and speech-dispatcher, whose dummy output module it speaks to.
test_packages="$test_packages orca speech-dispatcher"
# A compositing manager under openbox, for the drag outline at mixed monitor scales.
test_packages="$test_packages picom"
# A booted container of the machine's own Debian release with the real logind, for the shutdown end to end;
# mount for mmdebstrap and for the mount namespaces the session managers run in (systemd brought it
# along up to Debian 13, systemd 262 only recommends it).
test_packages="$test_packages mmdebstrap systemd-container mount"
# scripts/test-in-new-root.sh: the root and the clone in it.
new_root_packages="mmdebstrap git mount"
# The session managers the shutdown request goes through (ksmserver and plasma-shutdown come with
# plasma-workspace, xfce4-session is above; libglib2.0-bin for GNOME's schemas).
test_packages="$test_packages gnome-session-bin gnome-session-common $gnome_session_packages libglib2.0-bin lxqt-session mate-session-manager"
# The tests run the program under Russian, English and German regional settings.
test_locales="ru_RU en_US de_DE"

groups="program"
[ "$purpose" = program ] || groups="$groups package"
[ "$purpose" = test ] && groups="$groups test"
[ "$purpose" = new-root ] && groups="new_root"

# One dpkg-query for all: it names only the packages it knows, so the others are missing too.
installed=$(for g in $groups; do eval "echo \$${g}_packages"; done |
  xargs dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' 2>/dev/null | sed -n 's/ ii *$//p' || true)
is_installed() { printf '%s\n' "$installed" | grep -qx "$1"; }

missing="" summary=""
for g in $groups; do
  eval "wanted=\$${g}_packages"
  m="" n=0
  for p in $wanted; do
    is_installed "$p" || case " $missing $m " in *" $p "*) ;; *) m="$m $p" n=$((n + 1)) ;; esac
  done
  [ $n -gt 0 ] || continue
  case $g in
    program) why="for building and running Morvik" ;;
    package) why="for making its Debian package" ;;
    test) why="for its tests" ;;
    new_root) why="for a new Debian root to test in" ;;
  esac
  word=packages
  [ $n -gt 1 ] || word=package
  missing="$missing$m"
  summary="${summary:+$summary; }$n $word $why:$m"
done

need_locales=""
if [ "$purpose" = test ]; then
  for l in $test_locales; do
    locale -a 2>/dev/null | grep -qix "$l.utf8" || need_locales="$need_locales $l"
  done
fi

[ -n "$missing$need_locales" ] || exit 0

# Who may install: root, or sudo when it needs no password or there is a terminal to ask for one.
if [ "$(id -u)" -eq 0 ]; then
  sudo=""
elif command -v sudo >/dev/null 2>&1 && { sudo -n true 2>/dev/null || { [ -t 0 ] && sudo -v; }; }; then
  sudo="sudo"
else
  echo "install-deps: not installed: $summary${need_locales:+${summary:+; }the locales$need_locales for its tests}."
  echo "Installing needs root, and sudo is not there or cannot be used here. Run as root:"
  [ -z "$missing" ] || echo "  apt-get update && apt-get install --no-install-recommends$missing"
  if [ -n "$need_locales" ]; then
    lines=""
    for l in $need_locales; do lines="$lines$l.UTF-8 UTF-8\\n"; done
    printf '%s\n' "  printf '$lines' >>/etc/locale.gen && locale-gen"
  fi
  echo "and then the make command again."
  exit 1
fi
as_root() { $sudo "$@"; }

log=${TMPDIR:-/tmp}/morvik-install-deps.$$.log
logged() {
  "$@" >>"$log" 2>&1 || { echo "install-deps: failed: $*"; tail -n 40 "$log"; echo "(whole log: $log)"; exit 1; }
}
count_packages() { dpkg-query -W -f='${db:Status-Abbrev}\n' | grep -c '^ii'; }
usr_kib() { du -sxk /usr 2>/dev/null | cut -f1; }
packages_before=$(count_packages)
usr_before=$(usr_kib)

if [ -n "$missing" ]; then
  echo "install-deps: installing, with what they depend on, $summary"
  logged as_root apt-get update -q
  logged as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
fi

if [ -n "$need_locales" ]; then
  echo "install-deps: generating the locales of the tests:$need_locales"
  for l in $need_locales; do
    as_root sed -i "s/^# *\($l.UTF-8 UTF-8\)/\1/" /etc/locale.gen
    grep -q "^$l.UTF-8 UTF-8" /etc/locale.gen || echo "$l.UTF-8 UTF-8" | as_root tee -a /etc/locale.gen >/dev/null
  done
  logged as_root locale-gen
fi

rm -f "$log"
echo "install-deps: added $(( $(count_packages) - packages_before )) packages and $(( ($(usr_kib) - usr_before) / 1024 )) MiB under /usr"
