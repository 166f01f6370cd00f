"""What the benchmarks that start the desktop app share: their arguments, the X server and the
session bus they run under, and a home folder of the app's own for each start.

    import desktop_bench
"""
import json
import os
import shutil
import sys


def parse_args(doc, defaults, numbers=(), paths=()):
    """BUILD_DIR and --NAME VALUE options into `defaults` (a copy): numbers as integers, paths
    made absolute; anything else ends the program with `doc`."""
    a = sys.argv[1:]
    opts = dict(defaults)
    k = 0
    while k < len(a):
        name = a[k][2:] if a[k].startswith("--") else None
        if name in numbers and k + 1 < len(a):
            opts[name] = int(a[k + 1])
            k += 2
        elif name in paths and k + 1 < len(a):
            opts[name] = os.path.abspath(a[k + 1])
            k += 2
        elif not a[k].startswith("-"):
            opts["build"] = a[k]
            k += 1
        else:
            sys.exit(doc)
    opts["build"] = os.path.abspath(opts["build"])
    return opts


def under_xvfb(script, marker):
    """Runs `script` again under Xvfb on a private session bus (as tests/smoke/run.sh does),
    unless this is that run (the environment holds `marker`)."""
    if os.environ.get(marker):
        return
    for tool in ("xvfb-run", "dbus-run-session"):
        if not shutil.which(tool):
            sys.exit("missing " + tool)
    os.execvpe("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1400x1000x24", "dbus-run-session", "--",
                            sys.executable, os.path.abspath(script)] + sys.argv[1:], dict(os.environ, **{marker: "1"}))


def app_env(home, brain):
    """The environment of an app whose home folder is `home` (made here), with one brain,
    active, in the dark theme, past the onboarding."""
    data = os.path.join(home, ".local", "share")
    os.makedirs(os.path.join(data, "quillery"))
    with open(os.path.join(data, "quillery", "settings.json"), "w") as f:
        json.dump({"vaults": [{"id": "bench", "name": "Brain", "path": brain}], "active_vault": "bench",
                   "appearance": {"theme": "original"}, "onboarding_completed": True}, f)
    env = dict(os.environ, GDK_BACKEND="x11", NO_AT_BRIDGE="1", HOME=home, XDG_DATA_HOME=data,
               MNEMORA_HOME=os.path.join(home, ".mnemora"), XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"))
    env.pop("QUILLERY_SMOKE", None)
    return env
