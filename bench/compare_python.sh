#!/usr/bin/env bash
# Tramelo against the classic Python stack on one folder, side by side: the same groups (as sorted lists
# of file names) and each one's wall time and peak memory.
#   bench/compare_python.sh FOLDER [THRESHOLD]     (needs python3-sklearn, python3-docx, python3-pypdf)
set -euo pipefail
folder=${1:?usage: bench/compare_python.sh FOLDER [THRESHOLD]}
threshold=${2:-0.9}
here=$(cd "$(dirname "$0")" && pwd)
exe=${TRAMELO:-$here/../build/tramelo}
# Debian's own Python, where the packages above are installed (another python3 may come first in PATH).
python=${PYTHON:-/usr/bin/python3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/time -f "%e %M" -o "$work/tramelo.time" "$exe" --analyze "$folder" --threshold "$threshold" --json \
    > "$work/tramelo.json"
"$python" -c '
import json, sys
result = json.load(open(sys.argv[1]))
for members in sorted(sorted(m["name"] for m in g["members"]) for g in result["groups"]):
    print("\t".join(members))
' "$work/tramelo.json" > "$work/tramelo.groups"
if ! /usr/bin/time -f "%e %M" -o "$work/python.time" "$python" "$here/python_reference.py" "$folder" \
    "$threshold" > "$work/python.groups" 2> "$work/python.log"; then
    cat "$work/python.log" >&2
    exit 1
fi

read -r t_secs t_kb < "$work/tramelo.time"
read -r p_secs p_kb < "$work/python.time"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "tramelo: ${t_secs} s, peak $((t_kb / 1024)) MiB, $(wc -l < "$work/tramelo.groups") groups"
echo "python:  ${p_secs} s, peak $((p_kb / 1024)) MiB, $(wc -l < "$work/python.groups") groups ($(cat "$work/python.log"))"
echo "ratio:   $("$python" -c "print(f'{$p_secs / $t_secs:.1f}')") times faster"
if diff -q "$work/tramelo.groups" "$work/python.groups" > /dev/null; then
    echo "groups:  identical"
else
    echo "groups:  DIFFERENT"
    diff "$work/tramelo.groups" "$work/python.groups" | head -20
    exit 1
fi
