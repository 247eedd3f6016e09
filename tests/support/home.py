"""The private HOME, XDG folders, session bus configuration and fonts of a session: a program under
test finds nothing of the machine's desktops there, and only the project's fonts."""
import os
import re
import subprocess

SESSION_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <!-- No system service directories: only what a test puts into its own folder (empty unless a
       desktop needs a service that its session starts by activation) is started on demand. -->
  <type>session</type>
  <listen>unix:dir={dir}</listen>
  <servicedir>{dir}/services</servicedir>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

MAIL_HANDLER = """#!/bin/sh
# Stands in for the desktop's mail program: records each address it is asked to open.
for url in "$@"; do printf '%s\\n' "$url" >> '{log}'; done
"""

MAIL_DESKTOP = """[Desktop Entry]
Type=Application
Name=Recording mail handler
Exec={exec} %u
MimeType=x-scheme-handler/mailto;
NoDisplay=true
"""


# The fonts a program of the session may use: those of the packages the project installs, so that
# fonts a desktop brings along cannot change what the program draws. Each family comes from the first
# of its packages that holds its files on the release the tests run on: Debian 13 keeps the Liberation 2
# files in fonts-liberation and leaves fonts-liberation2 an empty transitional package, while Debian 12's
# fonts-liberation is the older Liberation 1 beside fonts-liberation2.
_FONT_PACKAGES = (
    ("DejaVu", ("fonts-dejavu-core",)),
    ("Liberation", ("fonts-liberation2", "fonts-liberation")),
)
_font_files = None

FONTS_CONF = """<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>{fonts}</dir>
  <cachedir>{cache}</cachedir>
  <include ignore_missing="yes">/etc/fonts/conf.d</include>
</fontconfig>
"""


def _package_font_files(package):
    """The font files an installed package holds; none for a package that is not installed."""
    listed = subprocess.run(["dpkg-query", "-L", package], capture_output=True, text=True)
    if listed.returncode != 0:
        return []
    return sorted(p for p in listed.stdout.split("\n") if p.endswith((".ttf", ".otf")) and os.path.isfile(p))


def project_font_files():
    global _font_files
    if _font_files is None:
        files = []
        for family, packages in _FONT_PACKAGES:
            found = next((f for f in map(_package_font_files, packages) if f), None)
            if not found:
                raise RuntimeError(f"no package holds the {family} fonts (looked in {', '.join(packages)}): "
                                   "run scripts/install-deps.sh test")
            files += found
        _font_files = files
    return _font_files


def write(tmp):
    """Fills the session's private folder tmp: the HOME and XDG folders, the recording mail handler
    and its registration, openbox's configuration, the session bus's and the fonts a program sees.
    Gives the mail handler's log and the folder of the session bus's services."""
    config, data = os.path.join(tmp, "config"), os.path.join(tmp, "data")
    mail_log = os.path.join(tmp, "logs", "mailto.log")
    open(mail_log, "w").close()
    handler = os.path.join(tmp, "bin", "record-mailto")
    with open(handler, "w") as f:
        f.write(MAIL_HANDLER.format(log=mail_log))
    os.chmod(handler, 0o755)
    os.makedirs(os.path.join(data, "applications"))
    with open(os.path.join(data, "applications", "morvik-test-mail.desktop"), "w") as f:
        f.write(MAIL_DESKTOP.format(exec=handler))
    with open(os.path.join(config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/mailto=morvik-test-mail.desktop\n")
    # The system's openbox configuration, minus the Debian menu file that is not generated here.
    os.makedirs(os.path.join(config, "openbox"))
    with open("/etc/xdg/openbox/rc.xml") as f:
        rc = f.read()
    rc = rc.replace("<file>/var/lib/openbox/debian-menu.xml</file>", "")
    # The start-up's switch of desktops would show openbox's desktop popup for most of a second.
    rc = re.sub(r"<popupTime>\d+</popupTime>", "<popupTime>0</popupTime>", rc)
    with open(os.path.join(config, "openbox", "rc.xml"), "w") as f:
        f.write(rc)
    with open(os.path.join(config, "openbox", "menu.xml"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<openbox_menu/>\n')
    bus_services = os.path.join(tmp, "bus", "services")
    os.makedirs(bus_services)
    with open(os.path.join(tmp, "bus", "session.conf"), "w") as f:
        f.write(SESSION_BUS_CONFIG.format(dir=os.path.join(tmp, "bus")))
    # What a program finds system-wide: no desktop entries, MIME defaults, icon themes or
    # configuration of whatever desktops the machine has, and only the project's fonts.
    system = os.path.join(tmp, "system")
    for d in ("data", "config", "fonts"):
        os.makedirs(os.path.join(system, d))
    for font in project_font_files():
        os.symlink(font, os.path.join(system, "fonts", os.path.basename(font)))
    with open(os.path.join(system, "fonts.conf"), "w") as f:
        f.write(FONTS_CONF.format(fonts=os.path.join(system, "fonts"),
                              cache=os.path.join(tmp, "cache", "fontconfig")))
    return mail_log, bus_services
