#!/bin/sh
# Installs what building, running and testing Morvik needs on Debian 12, and nothing when all is there.
set -eu

packages="
build-essential cmake pkg-config make
qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-gtk-platformtheme
libx11-dev libdbus-1-dev
libgtest-dev libgmock-dev
fonts-liberation2 fonts-dejavu-core fontconfig
locales
xvfb xauth openbox trayer dbus python3-dbusmock faketime libfaketime
xdotool x11-utils x11-apps x11-xserver-utils imagemagick xdg-utils
desktop-file-utils appstream
clang libclang-rt-14-dev
"
# Debian's own package checks.
packaging_checks="lintian man-db groff-base dpkg-dev"
# The desktops the X-session tests run on besides openbox with trayer, one line each.
desktop_xfce="xfwm4 xfce4-panel xfce4-session xfconf"
desktop_kde="kwin-wayland xwayland plasma-workspace plasma-desktop-data kded5 kactivitymanagerd qtwayland5 libegl-mesa0 libgl1-mesa-dri"
desktop_gnome="gnome-shell gnome-shell-extension-appindicator xwayland libegl-mesa0 libgl1-mesa-dri python3-dbus"
# The desktops' session managers, which ask every program before the session ends (ksmserver and
# plasma-shutdown come with plasma-workspace, xfce4-session is above).
desktop_session_managers="gnome-session-bin gnome-session-common libglib2.0-bin lxqt-session"
packages="$packages $packaging_checks $desktop_xfce $desktop_kde $desktop_gnome $desktop_session_managers"

missing=""
for p in $packages; do
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null || true)
  case "$status" in
    ii*) ;;
    *) missing="$missing $p" ;;
  esac
done

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

if [ -n "$missing" ]; then
  echo "Installing:$missing"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
fi

# The tests run the program under Russian, English and German regional settings.
need_locales=""
for l in ru_RU en_US de_DE; do
  locale -a 2>/dev/null | grep -qix "$l.utf8" || need_locales="$need_locales $l"
done
if [ -n "$need_locales" ]; then
  for l in $need_locales; do
    as_root sed -i "s/^# *\($l.UTF-8 UTF-8\)/\1/" /etc/locale.gen
    grep -q "^$l.UTF-8 UTF-8" /etc/locale.gen || echo "$l.UTF-8 UTF-8" | as_root tee -a /etc/locale.gen >/dev/null
  done
  as_root locale-gen >/dev/null
fi
