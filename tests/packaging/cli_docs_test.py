#!/usr/bin/env python3
"""Every command and option that corvane-cli's own help lists must be in the man page (in that
command's section) and be offered by each shell's completion, so that a new option cannot ship
undocumented. The completions are run for real where the shell can be driven (bash, fish);
zsh's table is read. Usage: cli_docs_test.py CORVANE_CLI SOURCE_DIR"""
import os
import re
import subprocess
import sys
import tempfile

cli, source = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
man_page = os.path.join(source, "docs/man/corvane-cli.1")
completions = os.path.join(source, "packaging/completions")
failures = []


def fail(text):
    failures.append(text)


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=60, **kw)


# --- what the tool says about itself ---
top = run([cli, "--help"])
if top.returncode != 0:
    sys.exit(f"{cli} --help exited {top.returncode}")
commands = []
in_list = False
for line in top.stdout.splitlines():
    if line.startswith("Commands:"):
        in_list = True
    elif in_list and re.match(r"^  [a-z]", line):
        commands.append(line.split()[0])
    elif in_list and not line.strip():
        in_list = False
if len(commands) < 10:
    sys.exit(f"only {len(commands)} commands found in --help: {commands}")

OPTION = re.compile(r"(?:^|[^A-Za-z0-9_-])(--?[a-z][a-z0-9-]*)")
options = {}
for c in commands:
    h = run([cli, c, "--help"])
    if h.returncode != 0:
        fail(f"'{c} --help' exited {h.returncode}")
    found = set(OPTION.findall(h.stdout)) - {"--"}
    found.add("--help")
    options[c] = sorted(found)

# --- the man page, per command section ---
with open(man_page, encoding="utf-8") as f:
    roff = f.read()
plain = re.sub(r"\\f[BIRP]|\\f\(..|\\&", "", roff).replace("\\-", "-")
sections = {}
current = None
for line in plain.splitlines():
    m = re.match(r'^\.S([SH])\s+"?([^"]*)"?', line)
    if m:
        current = m.group(2).split()[0] if m.group(1) == "S" else "." + m.group(2)
        sections.setdefault(current, "")
    elif current:
        sections[current] += line + "\n"


def has_word(text, word):
    return re.search(r"(?:^|[^A-Za-z0-9_-])" + re.escape(word) + r"(?![A-Za-z0-9_-])", text)


for c in commands:
    if c not in sections:
        fail(f"man page: no section for command '{c}'")
        continue
    for o in options[c]:
        where = sections[".OPTIONS"] if o in ("--help", "-h") else sections[c]
        if not has_word(where, o):
            fail(f"man page: '{c}' section does not mention {o}")
for o in ("--help", "--version"):
    if not has_word(plain, o):
        fail(f"man page: {o} missing")
# The exit codes the tool's help names, each with its own entry.
for code in re.findall(r"(\d+) [a-z]", top.stdout.split("Exit status:")[-1]):
    if not re.search(r"^\.B " + code + "$", sections.get(".EXIT STATUS", ""), re.M):
        fail(f"man page: exit status {code} not described")

man = run(["man", "--warnings", "-l", man_page], env={**os.environ, "MANWIDTH": "80",
                                                      "LC_ALL": "C.UTF-8"})
if man.returncode != 0 or man.stderr.strip():
    fail(f"man -l: {man.stderr.strip() or man.returncode}")

# --- bash: the completion function itself ---
bash_file = os.path.join(completions, "corvane-cli.bash")
BASH = r"""
source /usr/share/bash-completion/bash_completion
source "$1"; shift
COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE="${COMP_WORDS[*]}"; COMP_POINT=${#COMP_LINE}
_corvane_cli 2>/dev/null
printf '%s\n' "${COMPREPLY[@]}"
"""


def bash_complete(*words, cwd=None):
    r = run(["bash", "-c", BASH, "bash", bash_file, "corvane-cli", *words], cwd=cwd)
    return r.stdout.split()


def fish_complete(line, cwd=None):
    r = run(["fish", "--no-config", "-c", f"source {completions}/corvane-cli.fish; "
             f"complete -C '{line}'"], cwd=cwd)
    return [x.split("\t")[0] for x in r.stdout.splitlines()]


# --- zsh: the _arguments specs of each command, with the shared lists put in ---
with open(os.path.join(completions, "_corvane-cli"), encoding="utf-8") as f:
    zsh = f.read()
shared = {m.group(1): m.group(2) for m in
          re.finditer(r"^\s+(?:local )?(\w+)=(\(.*?\n\s*\)|\(.*?\)|'.*?')$", zsh, re.M | re.S)}


def zsh_block(c):
    m = re.search(r"^\s+\(" + re.escape(c) + r"\)\n(.*?);;", zsh, re.M | re.S)
    if not m:
        return None
    return re.sub(r"\$(\w+)", lambda v: shared.get(v.group(1), v.group(0)), m.group(1))


zsh_commands = re.search(r"commands=\((.*?)\n\s*\)", zsh, re.S).group(1)
for c in commands:
    if not re.search(r"'" + re.escape(c) + ":", zsh_commands):
        fail(f"zsh: command '{c}' not offered")
    block = zsh_block(c)
    if block is None:
        fail(f"zsh: no case for command '{c}'")
        continue
    for o in options[c]:
        if not re.search(r"(?:^|[\s'()])" + re.escape(o) + r"\[", block):
            fail(f"zsh: '{c}' does not offer {o}")

offered = bash_complete("")
fish_offered = fish_complete("corvane-cli ")
for c in commands:
    if c not in offered:
        fail(f"bash: command '{c}' not offered")
    if c not in fish_offered:
        fail(f"fish: command '{c}' not offered")
    got_bash = bash_complete(c, "-")
    got_fish = fish_complete(f"corvane-cli {c} -")
    for o in options[c]:
        if o not in got_bash:
            fail(f"bash: '{c} -' does not offer {o}")
        if o not in got_fish:
            fail(f"fish: '{c} -' does not offer {o}")

# Values of the options that take a fixed set, where the tool has them.
fixed = {"--to": ["v64", "z64", "n64"], "--format": ["bps", "ips"], "--bios": ["1", "2", "3", "4"]}
# The save command's --to takes save layouts.
layouts = ["cart", "pj64", "mupen64plus", "retroarch", "retroarch-parallel"]
own = {"save": {"--to": layouts, "--from": layouts}}
for c in commands:
    for o, values in {**fixed, **own.get(c, {})}.items():
        if o not in options[c]:
            continue
        if set(bash_complete(c, o, "")) != set(values):
            fail(f"bash: '{c} {o}' offers {bash_complete(c, o, '')}, not {values}")
        if set(fish_complete(f"corvane-cli {c} {o} ")) != set(values):
            fail(f"fish: '{c} {o}' offers {fish_complete(f'corvane-cli {c} {o} ')}")
        block = zsh_block(c) or ""
        found = re.search(re.escape(o) + r"\[[^\]]*\]:[^:]*:(.*)", block)
        if not found or not all(re.search(r"(?<![\w.])" + v + r"(?![\w.])", found.group(1))
                                for v in values):
            fail(f"zsh: '{c} {o}' does not offer {values}")

# Files where a file goes: an image operand completes to the files of the folder.
with tempfile.TemporaryDirectory() as d:
    open(os.path.join(d, "GAME.V64"), "w").close()
    for c in ("flip", "info"):
        if c in commands:
            if "GAME.V64" not in bash_complete(c, "GA", cwd=d):
                fail(f"bash: '{c} GA' does not complete to the file GAME.V64")
            if "GAME.V64" not in fish_complete(f"corvane-cli {c} GA", cwd=d):
                fail(f"fish: '{c} GA' does not complete to the file GAME.V64")

if failures:
    print("\n".join(failures), file=sys.stderr)
    sys.exit(1)
print(f"{len(commands)} commands, {sum(len(v) for v in options.values())} options: "
      "man page and bash, zsh, fish completions cover them")
