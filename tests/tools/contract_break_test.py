#!/usr/bin/env python3
"""contract_break_test.py <bridge.ts> <source root>: a field of the contract's records renamed in
a scratch copy of the generated contract (what renaming the member of the C++ record's field
table writes) makes vue-tsc fail over the cockpit at every file that reads the field, in its
template as in its script. The readers are found in the sources, not listed here: a file that
names the field but casts the result to a shape of its own passes vue-tsc after the rename,
and this test then names it."""
import os
import pathlib
import re
import subprocess
import sys
import tempfile

bridge = pathlib.Path(sys.argv[1]).resolve()
root = pathlib.Path(sys.argv[2]).resolve()
cockpit = root / 'ui-cockpit'

# Fields renamed in every record of the contract that has them. Each name is the contract's
# alone among the cockpit's sources (no local type has a member of that name), so that every
# file naming it reads it across the bridge.
FIELDS = ['inhaber', 'seit', 'relay_url', 'first_playlist_id', 'zuletzt_ms', 'standing_stations']


def renamed(text: str, field: str) -> str:
    new, n = re.subn(rf'^(  ){field}(\??):', rf'\1{field}_renamed\2:', text, flags=re.M)
    assert n >= 1, f'{field} is in no record of the contract'
    return new


# Message catalogues hold texts under keys that may match a field's name; they read nothing.
def is_catalogue(path: pathlib.Path) -> bool:
    return path.name == 'messages.ts' or 'i18n' in path.relative_to(cockpit).parts


def strip_strings(code: str) -> str:
    # Quoted texts (a notice's words, an i18n key) and comments are not reads. The sources quote
    # with single quotes; a template's attributes are double-quoted code and stay.
    code = re.sub(r"'(?:[^'\\\n]|\\.)*'", "''", code)
    code = re.sub(r'/\*.*?\*/', '', code, flags=re.S)
    return re.sub(r'(^|[^:])//.*', r'\1', code)


def readers(field: str) -> list[str]:
    # A property read (`.f`, `?.f`), a destructuring or a type literal naming the member (`f:`,
    # `f?:`), or a shorthand member between braces.
    pattern = re.compile(rf'(?:\?\.|\.)\s*{field}\b|\b{field}\??\s*:|[{{,]\s*{field}\s*[,}}]')
    found = []
    for path in sorted(cockpit.joinpath('src').rglob('*')):
        # Tests build their own records; what they read is checked by running them.
        if path.suffix not in ('.ts', '.vue') or path.name.endswith('.test.ts') or is_catalogue(path):
            continue
        if pattern.search(strip_strings(path.read_text())):
            found.append(str(path.relative_to(cockpit)))
    return found


# Beside the generated contract, in the build tree, as the build's own type checks are.
with tempfile.TemporaryDirectory(dir=bridge.parent) as tmp:
    text = bridge.read_text()
    for field in FIELDS:
        text = renamed(text, field)
    scratch = pathlib.Path(tmp) / 'bridge.ts'
    scratch.write_text(text)
    client = root / 'ui-common/src/client'
    config = pathlib.Path(tmp) / 'tsconfig.json'
    # The type packages named, as in the build's own configs: a build folder outside the
    # checkout has no node_modules above it.
    config.write_text(
        '{"extends": "%s", "compilerOptions": {"typeRoots": ["%s"], "paths": {"@hallwerk/bridge": ["%s"], '
        '"@hallwerk/client": ["%s/index.ts"], "@hallwerk/client/*": ["%s/*.ts"]}}}\n'
        % (cockpit / 'tsconfig.json', root / 'node_modules', scratch, client, client))
    run = subprocess.run(['npm', 'exec', '--offline', '--', 'vue-tsc', '--noEmit', '-p', str(config)],
                         cwd=cockpit, capture_output=True, text=True, env=os.environ)
    out = run.stdout + run.stderr

# The errors of each file; an error belongs to a field when it names it or its line does (a
# missing member can surface as the type of what was read, `{}` for an emptied optional).
errors: dict[str, list[str]] = {}
for line in out.splitlines():
    m = re.match(r'(\S+\.(?:ts|vue))\((\d+),\d+\): error', line)
    if m:
        errors.setdefault(m.group(1), []).append(line)


def names(rel: str, error: str, field: str) -> bool:
    if f"'{field}'" in error:
        return True
    n = int(re.match(r'\S+\((\d+),', error).group(1))
    return re.search(rf'\b{field}\b', (cockpit / rel).read_text().splitlines()[n - 1]) is not None


ok = True
if run.returncode == 0:
    print('vue-tsc passed over a contract with renamed fields')
    ok = False
for field in FIELDS:
    files = readers(field)
    if not files:
        print(f'{field}: no file reads it; pick a field the pages read')
        ok = False
    for rel in files:
        hits = [l for l in errors.get(rel, []) if names(rel, l, field)]
        if not hits:
            print(f'{field} renamed: no error in {rel}, which reads it (a cast to a shape of its own?)')
            ok = False
        else:
            print(f'{field} renamed: {len(hits)} error(s) in {rel}, first {hits[0].split(":")[0]}')
if not ok:
    print(out[-3000:])
sys.exit(0 if ok else 1)
