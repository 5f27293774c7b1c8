#!/usr/bin/env bash
# Keeps the unity batches compiling. A batch (cmake/OcqHelpers.cmake,
# ocq_unity_sources) compiles up to eight sources as one file, so two
# sources that define the same file-local name (a constant, a helper, an
# alias in an anonymous namespace) stop the build with "redefinition of"
# when they land in one batch; adding a source moves the sources after it
# into other batches, so a clash can show up in files nobody touched.
# This builds the plain build with every failure listed, reads the clashes
# off the compiler's errors and records each pair in cmake/UnitySkip.cmake
# (OCQ_UNITY_APART: the pair goes into different batches; a source whose
# partner the errors do not name goes to OCQ_UNITY_SKIP: it compiles on its
# own), then builds again, until the build has no failure or a round adds
# nothing (then the failure is not a clash: read the log).
#   scripts/unity-apart.sh [build.sh options, e.g. --sanitize]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
for round in 1 2 3 4 5 6 7 8 9 10 11 12; do
  dir="$("$root/scripts/build.sh" "$@" --targets include_rules 2>/dev/null | tail -n 1)"
  if cmake --build "$dir" -j "${OCQ_JOBS:-$(nproc)}" -- -k 0 >"$log" 2>&1; then
    echo "unity-apart: the build compiles (round $round)"
    exit 0
  fi
  added="$(python3 - "$root" "$dir" "$log" <<'PY'
import os, re, sys
root, build, log = sys.argv[1], sys.argv[2], open(sys.argv[3]).read()
where = r'(?:\.\./)*((?:driver|sim|platform|tools|tests|utility|bench)/[\w/.-]+\.cpp):\d+(?::\d+)?: (error|warning|note)'
pairs, alone = set(), set()
for block in log.split('FAILED: ')[1:]:
    batch = re.search(r'-c (\S+\.unity/batch_\d+\.cpp)', block)
    if not batch:
        continue
    path = batch.group(1) if batch.group(1).startswith('/') else os.path.join(build, batch.group(1))
    members = set(re.findall(r'#include "(.*)"', open(path).read()))
    groups = []
    for line in block.split('\n'):
        m = re.search(where, line)
        if not m:
            continue
        if m.group(2) in ('error', 'warning'):
            groups.append((m.group(1), set()))
        elif groups:
            groups[-1][1].add(m.group(1))
    for source, notes in groups:
        partners = [n for n in notes if n != source and n in members]
        for partner in partners:
            pairs.add('|'.join(sorted((source, partner))))
        if source in members and not partners:
            alone.add(source)
table = os.path.join(root, 'cmake/UnitySkip.cmake')
text = open(table).read()
added = 0
for var, items in (('OCQ_UNITY_SKIP', alone), ('OCQ_UNITY_APART', pairs)):
    start = text.index('set(%s\n' % var)
    end = text.index(')', start)
    have = {line.strip() for line in text[start:end].split('\n')[1:]}
    new = sorted(i for i in items if i not in have)
    added += len(new)
    text = text[:end] + ''.join('  %s\n' % i for i in new) + text[end:]
open(table, 'w').write(text)
print(added)
PY
)"
  echo "unity-apart: round $round recorded $added clash(es)"
  if [ "$added" = 0 ]; then
    echo "unity-apart: the build fails for another reason:"; grep -m 20 -E "error|FAILED" "$log"; exit 1
  fi
done
echo "unity-apart: still failing after 12 rounds"; exit 1
