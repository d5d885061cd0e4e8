#!/usr/bin/env python3
"""contract_break_test.py <bridge.ts> <source root>: a field of a result record renamed in a
scratch copy of the generated contract (what renaming the member of the C++ record's field
table writes) makes vue-tsc fail over the cockpit, at each page that reads the field, in its
template as in its script. The pages reach the process only through the typed clients, so no
cast is left to hide the change."""
import os
import pathlib
import re
import subprocess
import sys
import tempfile

bridge = pathlib.Path(sys.argv[1]).resolve()
root = pathlib.Path(sys.argv[2]).resolve()

# record, field, the files that read it and must fail.
CASES = [
    # The playlists page reads it in its template, its state and the baton's rules.
    ('Staffelstab', 'inhaber', ['ui-cockpit/src/pages/PlaylistsPage.vue', 'ui-cockpit/src/screens/playlists/usePlaylistsState.ts',
                                'ui-cockpit/src/screens/bank/staffelstab/regeln.ts']),
    ('TransferImportResult', 'first_playlist_id', ['ui-cockpit/src/screens/playlists/usePlaylistPrintImport.ts']),
    ('FernStatus', 'zuletzt_ms', ['ui-cockpit/src/screens/moderation/model.ts',
                                   'ui-cockpit/src/screens/moderation/LiveFernbedienungDialog.vue']),
]


def renamed(text: str, record: str, field: str) -> str:
    head = f'export interface {record} {{\n'
    start = text.index(head)
    end = text.index('\n}\n', start)
    body = text[start:end]
    new, n = re.subn(rf'^  {field}(\??):', rf'  {field}_renamed\1:', body, flags=re.M)
    assert n == 1, f'{record}.{field} not in the contract'
    return text[:start] + new + text[end:]


# Beside the generated contract, in the build tree, as the build's own type checks are.
with tempfile.TemporaryDirectory(dir=bridge.parent) as tmp:
    text = bridge.read_text()
    for record, field, _ in CASES:
        text = renamed(text, record, field)
    scratch = pathlib.Path(tmp) / 'bridge.ts'
    scratch.write_text(text)
    client = root / 'ui-common/src/client'
    config = pathlib.Path(tmp) / 'tsconfig.json'
    # The type packages named, as in the build's own configs: a build folder outside the
    # checkout has no node_modules above it.
    config.write_text(
        '{"extends": "%s", "compilerOptions": {"typeRoots": ["%s"], "paths": {"@hallwerk/bridge": ["%s"], '
        '"@hallwerk/client": ["%s/index.ts"], "@hallwerk/client/*": ["%s/*.ts"]}}}\n'
        % (root / 'ui-cockpit/tsconfig.json', root / 'node_modules', scratch, client, client))
    run = subprocess.run(['npm', 'exec', '--offline', '--', 'vue-tsc', '--noEmit', '-p', str(config)],
                         cwd=root / 'ui-cockpit', capture_output=True, text=True, env=os.environ)
    out = run.stdout + run.stderr

failed = True
if run.returncode == 0:
    print('vue-tsc passed over a contract with renamed fields')
    failed = False
for record, field, readers in CASES:
    for reader in readers:
        rel = os.path.relpath(root / reader, root / 'ui-cockpit')
        hits = [l for l in out.splitlines() if l.startswith(rel + '(') and f"'{field}'" in l]
        if not hits:
            print(f'{record}.{field} renamed: no error in {reader}')
            failed = False
        else:
            print(f'{record}.{field} renamed: {len(hits)} error(s) in {reader}, first {hits[0].split(":")[0]}')
if not failed:
    print(out[-3000:])
sys.exit(0 if failed else 1)
