#!/usr/bin/python3
"""What a screen reader reads of one program, through at-spi2 (pyatspi), run in the session's
environment so that it finds the session's accessibility bus:

    atspi_reader.py tree PID                     the program's tree as JSON; exit 3 while it has none
    atspi_reader.py do PID WINDOW ROLE NAME ACTION
                                                 does the action of the first object with that role
                                                 and name in the program's first window of role
                                                 WINDOW (exit 3 when there is none)
    atspi_reader.py edit PID WINDOW ROLE NAME set TEXT
    atspi_reader.py edit PID WINDOW ROLE NAME insert POSITION TEXT
                                                 changes that object's text through its editable
                                                 text interface (SetTextContents, InsertText)

Roles are at-spi2's roles, named by pyatspi's table of them ("push button", "alert"), not by the
toolkit's words for them. The name at-spi2 itself gives a role may change between its releases
(at-spi2 2.56 calls the push button "button"): the role a screen reader acts on stays the same."""
import json
import sys

import pyatspi


def role_name(acc):
    role = acc.getRole()
    return pyatspi.ROLE_NAMES.get(pyatspi.Role(int(role)), f"role {int(role)}")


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
        "role": role_name(acc),
        "name": acc.name,
        "description": acc.description,
        "text": text,
        "actions": actions,
        "relations": relations,
        "states": sorted(pyatspi.stateToString(state) for state in acc.getState().getStates()),
        "children": [node(acc.getChildAtIndex(i)) for i in range(acc.childCount)],
    }


def application(pid):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def find(acc, role, name):
    if role_name(acc) == role and acc.name == name:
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
    windows = [w for w in windows if role_name(w) == window_role]
    target = find(windows[0], role, name) if windows else None
    if target is None:
        return 3
    if argv[1] == "edit":
        editable = target.queryEditableText()
        if wanted == "set":
            done = editable.setTextContents(argv[7])
        else:
            done = editable.insertText(int(argv[7]), argv[8], len(argv[8]))
        return 0 if done else 5
    action = target.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    if wanted not in names:
        print(f"no action {wanted!r} on {role} {name!r}, only {names}", file=sys.stderr)
        return 4
    return 0 if action.doAction(names.index(wanted)) else 5


if __name__ == "__main__":
    sys.exit(main(sys.argv))
