#!/usr/bin/python3
"""Checks what Morvik installs.

    check_package.py metadata DESKTOP METAINFO   validators, and the facts the two files must agree on
    check_package.py deb CPACK_CONFIG SCRATCH BINARY XCB_PLUGIN QT_TRANSLATIONS
        builds the .deb into SCRATCH from an already built tree and checks what it lays down, and that it
        depends on the packages of this machine's release that hold what the program links and loads;
        exits 77 (skipped) when there is no program binary to package yet
    check_package.py lintian CPACK_CONFIG SCRATCH BINARY
        builds the .deb the same way and runs Debian's lintian on it: any error or warning fails
    check_package.py manpage PAGE UI_DIR
        the manual page as roff source: groff's warnings, and the program's texts quoted as it shows them
"""

import configparser
import email.utils
import gzip
import os
import re
import shutil
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

SKIPPED = 77
APP_ID = 'org.example.Morvik'
CHANGELOG = 'usr/share/doc/morvik/changelog.gz'
MANPAGE = 'usr/share/man/man1/morvik.1.gz'
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
XML_LANG = '{http://www.w3.org/XML/1998/namespace}lang'

# The face the windows are drawn in (the .ui files' style sheets), found at run time through fontconfig.
FONT = 'Liberation Sans:bold'
# The metainfo names its developer in two forms: the developer block of AppStream 1.0 and developer_name,
# the only one that AppStream 0.16 (Debian 12) reads. Each validator's remark on the form it does not
# use is expected; any other finding fails.
OTHER_APPSTREAM_FORM = {('unknown-tag', 'developer'), ('developer-name-tag-deprecated', '')}
# Packages that only the tests use.
TEST_ONLY = {'xvfb', 'xauth', 'openbox', 'trayer', 'stalonetray', 'dbus', 'dbus-x11', 'python3', 'python3-dbusmock',
             'faketime', 'libfaketime', 'xdotool', 'x11-utils', 'x11-apps', 'imagemagick', 'libqt6test6',
             'libgtest-dev', 'libgmock-dev', 'googletest', 'cmake', 'desktop-file-utils', 'appstream', 'clang'}

failures = []


def fail(message):
    failures.append(message)
    print('FAIL:', message)


def run(*command):
    result = subprocess.run(command, capture_output=True, text=True)
    return result.returncode, (result.stdout + result.stderr).strip()


def validate(desktop, metainfo):
    # Both tools print a line for each warning or hint even when they succeed: any output is a finding.
    code, out = run('desktop-file-validate', desktop)
    if code or out:
        fail(f'desktop-file-validate {os.path.basename(desktop)}:\n{out}')
    code, out = run('appstreamcli', 'validate', '--no-net', '--strict', '--explain', metainfo)
    if code:
        findings = [(tag, hint.strip()) for tag, hint in
                    re.findall(r'^[EWI]: .+?:(?:\d+|~): ([\w-]+)(.*)$', out, re.MULTILINE)]
        if not findings or set(findings) - OTHER_APPSTREAM_FORM:
            fail(f'appstreamcli validate {os.path.basename(metainfo)} (exit {code}):\n{out}')


def desktop_entry(path):
    parser = configparser.RawConfigParser(interpolation=None, delimiters=('=',))
    parser.optionxform = str
    with open(path, encoding='utf-8') as f:
        parser.read_file(f)
    return parser['Desktop Entry']


def check_metadata(desktop, metainfo):
    validate(desktop, metainfo)
    entry = desktop_entry(desktop)
    expected = {'Type': 'Application', 'Name': 'Morvik 1.01', 'Exec': 'morvik', 'Icon': 'morvik',
                'Categories': 'Utility;', 'Terminal': 'false'}
    for key, value in expected.items():
        if entry.get(key) != value:
            fail(f'{os.path.basename(desktop)}: {key}={entry.get(key)!r}, expected {value!r}')
    if os.path.basename(desktop) != APP_ID + '.desktop':
        fail(f'desktop entry named {os.path.basename(desktop)}, expected {APP_ID}.desktop')

    root = ET.parse(metainfo).getroot()
    if root.findtext('id') != APP_ID:
        fail(f'metainfo id {root.findtext("id")!r}, expected {APP_ID!r}')
    launchables = [(l.get('type'), l.text) for l in root.findall('launchable')]
    if launchables != [('desktop-id', os.path.basename(desktop))]:
        fail(f'metainfo launchable {launchables}, expected the desktop id {os.path.basename(desktop)}')
    summaries = {s.get(XML_LANG): (s.text or '').strip() for s in root.findall('summary')}
    if not summaries.get(None) or not summaries.get('ru'):
        fail(f'metainfo needs an English and a Russian summary, has {summaries}')
    elif not any('\u0400' <= ch <= '\u04ff' for ch in summaries['ru']):
        fail(f'the Russian summary is not in Russian: {summaries["ru"]!r}')
    if root.findtext('developer_name') != 'Morvik developers':
        fail(f'developer name {root.findtext("developer_name")!r}')
    developers = [(d.get('id'), d.findtext('name')) for d in root.findall('developer')]
    if len(developers) != 1 or not developers[0][0] or developers[0][1] != root.findtext('developer_name'):
        fail(f'metainfo developer blocks {developers}: expected one, with an id, named as developer_name')
    if not re.fullmatch(r'https://[^/\s]+/\S*', homepage(root) or ''):
        fail(f'metainfo homepage {homepage(root)!r}, expected an https address')
    binaries = [b.text for b in root.findall('provides/binary')]
    if binaries != [entry.get('Exec')]:
        fail(f'metainfo provides {binaries}, the desktop entry runs {entry.get("Exec")!r}')


def homepage(metainfo_root):
    return next((u.text for u in metainfo_root.findall('url') if u.get('type') == 'homepage'), None)


def owner(path):
    """The Debian package that holds PATH, or None. Under merged /usr dpkg knows a file by either of its paths."""
    candidates = []
    for p in (path, os.path.realpath(path)):
        candidates += [p, p[4:] if p.startswith('/usr/') else '/usr' + p]
    for candidate in candidates:
        code, out = run('dpkg', '-S', candidate)
        if code == 0:
            return out.split(':')[0]
    return None


def linked_packages(binary):
    """The Debian packages of the libraries the binary names itself (not those they pull in)."""
    _, dynamic = run('readelf', '-d', binary)
    names = [line.split('[', 1)[1].rstrip(']') for line in dynamic.splitlines() if '(NEEDED)' in line]
    _, resolved = run('ldd', binary)
    paths = {}
    for line in resolved.splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[1] == '=>':
            paths[parts[0]] = parts[2]
    packages = set()
    for name in names:
        path = paths.get(name)
        if not path:
            fail(f'{binary} needs {name}, which is not found')
            continue
        package = owner(path)
        if package:
            packages.add(package)
        else:
            fail(f'no Debian package owns {path}, which {binary} needs')
    return packages


def loaded_packages(xcb_plugin, qt_translations):
    """The packages of what Qt loads at run time: the platform plugin, the font, Qt's Russian texts."""
    files = {'the xcb platform plugin': xcb_plugin,
             "Qt's Russian texts": os.path.join(qt_translations, 'qtbase_ru.qm')}
    code, out = run('fc-match', '-f', '%{family[0]}\t%{file}', FONT)
    family, _, font_file = out.partition('\t')
    if code or family != FONT.split(':')[0]:
        fail(f'fontconfig has no {FONT} here: fc-match gives {out!r}')
    else:
        files[f'the font {FONT}'] = font_file
    packages = set()
    for what, path in files.items():
        package = owner(path) if os.path.exists(path) else None
        if package:
            packages.add(package)
        else:
            fail(f'no Debian package here holds {path}, {what}')
    return packages


def relations(field):
    """A Depends field as clauses, each a list of alternatives (name, operator or None, version or None)."""
    clauses = []
    for clause in field.split(','):
        alternatives = []
        for alternative in clause.split('|'):
            m = re.fullmatch(r'\s*([a-z0-9][a-z0-9+.-]+)(?::[a-z0-9-]+)?\s*(?:\(\s*(<<|<=|=|>=|>>)\s*([^\s)]+)\s*\))?\s*',
                             alternative)
            if m:
                alternatives.append(m.groups())
            else:
                fail(f'Depends has an alternative that does not parse: {alternative!r}')
        clauses.append(alternatives)
    return clauses


def installed_version(package):
    code, out = run('dpkg-query', '-W', '-f=${db:Status-Abbrev}|${Version}\n', package)
    versions = [line.split('|', 1)[1] for line in out.splitlines() if code == 0 and line.startswith('ii')]
    return versions[0] if versions else None


def version_holds(version, operator, wanted):
    if operator is None:
        return True
    op = {'<<': 'lt', '<=': 'le', '=': 'eq', '>=': 'ge', '>>': 'gt'}[operator]
    return subprocess.run(['dpkg', '--compare-versions', version, op, wanted]).returncode == 0


def check_depends(field, clauses, needed):
    """Each needed package, as installed here, meets a clause of Depends; and every clause is met here."""
    for package in sorted(needed):
        version = installed_version(package)
        if version is None:
            fail(f'{package} holds what the program needs but is not installed here')
        elif not any(name == package and version_holds(version, op, wanted)
                     for clause in clauses for name, op, wanted in clause):
            fail(f'Depends does not take {package} {version}, which holds what the program needs: {field}')
    for clause in clauses:
        if not any((v := installed_version(name)) and version_holds(v, op, wanted) for name, op, wanted in clause):
            shown = ' | '.join(n + (f' ({op} {w})' if op else '') for n, op, w in clause)
            fail(f'Depends asks for {shown}, which nothing installed here meets: the package would not install')


def png_size(path):
    with open(path, 'rb') as f:
        head = f.read(24)
    if head[:8] != b'\x89PNG\r\n\x1a\n' or head[12:16] != b'IHDR':
        return None
    return struct.unpack('>II', head[16:24])


def build_deb(cpack_config, scratch):
    """The path of the one .deb cpack builds into SCRATCH, or None."""
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    code, out = run('cpack', '--config', cpack_config, '-G', 'DEB', '-B', scratch)
    debs = [n for n in os.listdir(scratch) if n.endswith('.deb')]
    if code or len(debs) != 1:
        fail(f'cpack gave {debs} (exit {code}):\n{out}')
        return None
    return os.path.join(scratch, debs[0])


def check_deb(cpack_config, scratch, binary, xcb_plugin, qt_translations):
    if not binary or not os.path.isfile(binary):
        print('no morvik binary has been built yet: nothing to package')
        return SKIPPED
    deb = build_deb(cpack_config, scratch)
    if not deb:
        return 1
    debs = [os.path.basename(deb)]

    fields = {}
    for name in ('Package', 'Version', 'Architecture', 'Depends', 'Maintainer', 'Section', 'Homepage'):
        _, fields[name] = run('dpkg-deb', '-f', deb, name)
    if debs[0] != f'morvik_{fields["Version"]}_amd64.deb':
        fail(f'package file {debs[0]}, expected morvik_{fields["Version"]}_amd64.deb')
    for name, value in (('Package', 'morvik'), ('Version', '1.01'), ('Architecture', 'amd64')):
        if fields[name] != value:
            fail(f'{name}: {fields[name]!r}, expected {value!r}')
    if not fields['Maintainer']:
        fail('no Maintainer')
    clauses = relations(fields['Depends'])
    check_depends(fields['Depends'], clauses, linked_packages(binary) | loaded_packages(xcb_plugin, qt_translations))
    depends = {name for clause in clauses for name, _, _ in clause}
    if depends & TEST_ONLY:
        fail(f'Depends names test tools {sorted(depends & TEST_ONLY)}: {fields["Depends"]}')
    code, info = run('dpkg-deb', '-I', deb)
    for script in ('preinst', 'postinst', 'prerm', 'postrm'):
        # Icon and menu caches are refreshed by dpkg triggers; scripts of our own would only add ways to fail.
        if f' {script} ' in info:
            fail(f'the package has a {script} script')

    code, listing = run('dpkg-deb', '-c', deb)
    files = {}
    for line in listing.splitlines():
        parts = line.split(None, 5)
        if len(parts) == 6 and not parts[0].startswith('d'):
            files[parts[5].removeprefix('./')] = parts[0]
    expected = {'usr/bin/morvik', f'usr/share/applications/{APP_ID}.desktop',
                f'usr/share/metainfo/{APP_ID}.metainfo.xml', 'usr/share/doc/morvik/copyright', CHANGELOG, MANPAGE}
    expected |= {f'usr/share/icons/hicolor/{s}x{s}/apps/morvik.png' for s in ICON_SIZES}
    if expected - files.keys():
        fail(f'the package lacks {sorted(expected - files.keys())}')
    extra = files.keys() - expected
    if extra:
        fail(f'the package lays down files nobody asked for: {sorted(extra)}')
    if files.get('usr/bin/morvik') != '-rwxr-xr-x':
        fail(f'usr/bin/morvik has mode {files.get("usr/bin/morvik")}')

    root = os.path.join(scratch, 'root')
    code, out = run('dpkg-deb', '-x', deb, root)
    if code:
        fail(f'dpkg-deb -x: {out}')
        return 1
    with open(os.path.join(root, 'usr/bin/morvik'), 'rb') as f:
        if f.read(4) != b'\x7fELF':
            fail('usr/bin/morvik is not an executable')
    code, sections = run('readelf', '-S', '--wide', os.path.join(root, 'usr/bin/morvik'))
    if '.debug_info' in sections:
        fail('usr/bin/morvik carries debug information: the package should be stripped')
    for size in ICON_SIZES:
        path = os.path.join(root, f'usr/share/icons/hicolor/{size}x{size}/apps/morvik.png')
        if os.path.exists(path) and png_size(path) != (size, size):
            fail(f'the {size}x{size} icon is {png_size(path)}')
    desktop = os.path.join(root, f'usr/share/applications/{APP_ID}.desktop')
    metainfo = os.path.join(root, f'usr/share/metainfo/{APP_ID}.metainfo.xml')
    if os.path.exists(desktop) and os.path.exists(metainfo):
        check_metadata(desktop, metainfo)
        if homepage(ET.parse(metainfo).getroot()) != fields['Homepage']:
            fail(f'the package\'s Homepage {fields["Homepage"]!r} is not the metainfo\'s')
    check_docs(root, fields, metainfo)
    return 1 if failures else 0


def gunzip_reproducible(path):
    """The text of a gzip file, after checking that it carries no file name or time (gzip -n)."""
    with open(path, 'rb') as f:
        head = f.read(10)
    if head[:2] != b'\x1f\x8b':
        fail(f'{path} is not gzip-compressed')
        return None
    if head[3] & 0x08 or head[4:8] != b'\0\0\0\0':
        fail(f'{path} carries its file name or time: the same source would not give the same package')
    with gzip.open(path, 'rt', encoding='utf-8') as f:
        return f.read()


def check_docs(root, fields, metainfo):
    changelog = os.path.join(root, CHANGELOG)
    text = gunzip_reproducible(changelog) if os.path.exists(changelog) else None
    if text is not None:
        plain = os.path.join(os.path.dirname(root), 'changelog')
        with open(plain, 'w', encoding='utf-8') as f:
            f.write(text)
        parsed = subprocess.run(['dpkg-parsechangelog', '-l', plain], capture_output=True, text=True)
        entry = dict(line.split(': ', 1) for line in parsed.stdout.splitlines() if re.match(r'^[A-Z][\w-]*: ', line))
        if parsed.returncode or parsed.stderr.strip():
            fail(f'dpkg-parsechangelog (exit {parsed.returncode}):\n{parsed.stderr.strip()}')
        for name in ('Version', 'Maintainer'):
            if entry.get(name) != fields[name]:
                fail(f'the changelog names {name} {entry.get(name)!r}, the package {fields[name]!r}')
        # The newest release the software centres show is the one the changelog opens with.
        if os.path.exists(metainfo) and 'Date' in entry:
            release = ET.parse(metainfo).getroot().find('releases/release')
            date = email.utils.parsedate_to_datetime(entry['Date']).date().isoformat()
            if release is None or (release.get('version'), release.get('date')) != (entry.get('Version'), date):
                shown = None if release is None else (release.get('version'), release.get('date'))
                fail(f'the metainfo\'s newest release is {shown}, the changelog\'s ({entry.get("Version")!r}, {date!r})')
    page = os.path.join(root, MANPAGE)
    text = gunzip_reproducible(page) if os.path.exists(page) else None
    if text is not None:
        header = next((line for line in text.splitlines() if line.startswith('.TH ')), '')
        if not header.startswith('.TH MORVIK 1 ') or f'"Morvik {fields["Version"]}"' not in header:
            fail(f'the manual page\'s header {header!r} does not name morvik(1) at version {fields["Version"]}')


def check_lintian(cpack_config, scratch, binary):
    if not binary or not os.path.isfile(binary):
        print('no morvik binary has been built yet: nothing to package')
        return SKIPPED
    deb = build_deb(cpack_config, scratch)
    if not deb:
        return 1
    # No user's or system's lintianrc, and Debian's own profile whatever the vendor: the same verdict everywhere.
    result = subprocess.run(['lintian', '--no-cfg', '--profile', 'debian', '--fail-on', 'error,warning', deb],
                            capture_output=True, text=True)
    print(result.stdout, end='')
    # Lintian only advises against root (it unpacks what it checks); that notice is not a finding about the package.
    notices = [line for line in result.stderr.splitlines()
               if line.strip() and not (os.geteuid() == 0 and line == 'running with root privileges is not recommended!')]
    if result.returncode or result.stdout.strip() or notices:
        fail(f'lintian {os.path.basename(deb)} exits {result.returncode} with the findings above'
             + ''.join(f'\n{line}' for line in notices))
    return 1 if failures else 0


def ui_strings(path):
    """Each widget's texts in a Qt Designer file, by widget name."""
    texts = {}
    for widget in ET.parse(path).getroot().iter('widget'):
        for prop in widget.findall('property'):
            if prop.get('name') in ('text', 'caption') and prop.findtext('string'):
                texts.setdefault(widget.get('name'), []).append(prop.findtext('string'))
    return texts


def check_manpage(page, ui_dir):
    # man-db as lintian runs it, and at a terminal's width: every groff warning, not only the default ones.
    env = {'PATH': os.environ.get('PATH', '/usr/bin:/bin'), 'LC_ALL': 'C.UTF-8', 'MANROFFSEQ': ''}
    for width in ('80', '120'):
        result = subprocess.run(['man', '--warnings=w', '-E', 'UTF-8', '-l', '-Tutf8', '-Z', page],
                                capture_output=True, text=True, env=dict(env, MANWIDTH=width))
        if result.returncode or result.stderr.strip():
            fail(f'man --warnings at width {width} (exit {result.returncode}):\n{result.stderr.strip()}')
    code, out = run('lexgrog', page)
    if code or not re.search(r'"morvik - \S', out):
        fail(f'no whatis entry "morvik - ..." in the page (lexgrog exit {code}): {out}')

    # The page quotes what the program shows; it must match letter for letter (the Cyrillic "ОК" too).
    result = subprocess.run(['man', '-E', 'UTF-8', '-l', page], capture_output=True, text=True,
                            env=dict(env, MANWIDTH='1000', MAN_KEEP_FORMATTING=''))
    rendered = ' '.join(result.stdout.split())
    main = ui_strings(os.path.join(ui_dir, 'Unit1.ui'))
    error = ui_strings(os.path.join(ui_dir, 'Unit2.ui'))
    with open(os.path.join(ui_dir, 'Unit1.cpp'), encoding='utf-8') as f:
        menu = re.findall(r'addAction\([^;]*QStringLiteral\("([^"]+)"\)', f.read())
    shown = main.get('Label1', []) + main.get('BitBtn1', []) + main.get('Panel1', []) + error.get('Label1', [])
    if len(menu) != 2 or len(shown) != 4:
        fail(f'the program\'s texts were not found where expected: menu {menu}, window {shown}')
    for text in shown + menu:
        if ' '.join(text.split()) not in rendered:
            fail(f'the manual page does not quote {text!r} as the program shows it')
    return 1 if failures else 0


def main(argv):
    if len(argv) == 4 and argv[1] == 'metadata':
        check_metadata(argv[2], argv[3])
        return 1 if failures else 0
    if len(argv) == 7 and argv[1] == 'deb':
        return check_deb(*argv[2:7])
    if len(argv) == 5 and argv[1] == 'lintian':
        return check_lintian(argv[2], argv[3], argv[4])
    if len(argv) == 4 and argv[1] == 'manpage':
        return check_manpage(argv[2], argv[3])
    print(__doc__.strip(), file=sys.stderr)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))
