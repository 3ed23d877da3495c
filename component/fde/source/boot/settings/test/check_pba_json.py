#!/usr/bin/env python3
"""Checks a printed pba.jsn the way an independent reader sees it: no member key appears
twice in an object, and the members stand in the order the pre-boot programs expect, with
the conditional members present exactly when their switch is on."""

import json
import sys


def pairs(items):
    keys = [k for k, _ in items]
    dupes = {k for k in keys if keys.count(k) > 1}
    if dupes:
        raise SystemExit(f"duplicate keys {sorted(dupes)}")
    return items  # keep the order: a list of (key, value)


def keys(members):
    return [k for k, _ in members]


def get(members, key):
    return dict(members)[key]


def expect(actual, wanted, where):
    if actual != wanted:
        raise SystemExit(f"{where}: members {actual}, expected {wanted}")


HOTKEY = ["key", "modifiers"]


def check(root):
    expect(keys(root), ["pba"], "root")
    pba = get(root, "pba")
    expect(keys(pba), ["version", "testBoot", "recommendedResolution", "hostName", "localization",
                       "autoLogon", "lastLogon", "inputLocales", "helpMessages"], "pba")
    expect(keys(get(pba, "testBoot")), ["timeoutSeconds", "testMode", "precheckMode", "forceFail",
                                        "shouldTestKeyboard", "shouldTestMouse", "shouldTestTokens",
                                        "shouldTestNetwork"], "testBoot")
    expect(keys(get(pba, "recommendedResolution")), ["enabled", "width", "height"], "recommendedResolution")
    auto = get(pba, "autoLogon")
    expect(keys(auto), ["enabled", "login", "password"] if get(auto, "enabled") else ["enabled"], "autoLogon")
    last = get(pba, "lastLogon")
    wanted = ["domainSaved"] + (["domain"] if get(last, "domainSaved") else []) + ["userNameSavingEnabled"]
    if get(last, "userNameSavingEnabled"):
        wanted.append("userNameSaved")
        if get(last, "userNameSaved"):
            wanted.append("userName")
    expect(keys(last), wanted, "lastLogon")
    locales = get(pba, "inputLocales")
    expect(keys(locales), ["inputLanguages", "languageSwitchHotkey", "keyboardLayoutSwitchHotkey",
                           "capsLockTurnOffHotkey"], "inputLocales")
    for name in ["languageSwitchHotkey", "keyboardLayoutSwitchHotkey", "capsLockTurnOffHotkey"]:
        expect(keys(get(locales, name)), HOTKEY, name)
    for language in get(locales, "inputLanguages"):
        expect(keys(language), ["id", "displayName", "keyboardLayouts"], "inputLanguage")
        for layout in get(language, "keyboardLayouts"):
            expect(keys(layout), ["id", "displayName", "selectHotkey"], "keyboardLayout")
            expect(keys(get(layout, "selectHotkey")), HOTKEY, "selectHotkey")
    expect(keys(get(pba, "helpMessages")), ["passwordLogonHelp", "passwordChangeHelp",
                                            "passwordRecoveryHelp", "tokenLogonHelp"], "helpMessages")


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    if data.startswith(b"\xef\xbb\xbf") or data.endswith(b"\n") or b"\0" in data:
        raise SystemExit("byte-order mark, final line feed or NUL in the file")
    check(json.loads(data.decode("utf-8"), object_pairs_hook=pairs))


if __name__ == "__main__":
    main()
