#!/usr/bin/python3
"""What a screen reader reads of one program, through at-spi2 (pyatspi), run in the session's
environment so that it finds the session's accessibility bus:

    atspi_reader.py tree PID                     the program's tree as JSON; exit 3 while it has none
    atspi_reader.py do PID WINDOW ROLE NAME ACTION
                                                 does the action of the first object with that role
                                                 and name in the program's first window of role
                                                 WINDOW (exit 3 when there is none)

Roles are at-spi2's own names ("push button", "alert"), not the toolkit's words for them."""
import json
import sys

import pyatspi
from gi.repository import Atspi


def node(acc):
    try:
        action = acc.queryAction()
        actions = [action.getName(i) for i in range(action.nActions)]
    except NotImplementedError:
        actions = []
    try:
        text = acc.queryText().getText(0, -1)
    except NotImplementedError:
        text = None
    relations = {}
    for relation in acc.getRelationSet():
        targets = [relation.getTarget(i).name for i in range(relation.getNTargets())]
        relations.setdefault(relation.getRelationType().value_nick, []).extend(targets)
    return {
        "role": Atspi.role_get_name(acc.getRole()),
        "name": acc.name,
        "description": acc.description,
        "text": text,
        "actions": actions,
        "relations": relations,
        "children": [node(acc.getChildAtIndex(i)) for i in range(acc.childCount)],
    }


def application(pid):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def find(acc, role, name):
    if Atspi.role_get_name(acc.getRole()) == role and acc.name == name:
        return acc
    for i in range(acc.childCount):
        found = find(acc.getChildAtIndex(i), role, name)
        if found is not None:
            return found
    return None


def main(argv):
    app = application(int(argv[2]))
    if app is None:
        return 3
    if argv[1] == "tree":
        json.dump(node(app), sys.stdout, ensure_ascii=False)
        return 0
    window_role, role, name, wanted = argv[3:7]
    windows = [app.getChildAtIndex(i) for i in range(app.childCount)]
    windows = [w for w in windows if Atspi.role_get_name(w.getRole()) == window_role]
    target = find(windows[0], role, name) if windows else None
    if target is None:
        return 3
    action = target.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    if wanted not in names:
        print(f"no action {wanted!r} on {role} {name!r}, only {names}", file=sys.stderr)
        return 4
    return 0 if action.doAction(names.index(wanted)) else 5


if __name__ == "__main__":
    sys.exit(main(sys.argv))
