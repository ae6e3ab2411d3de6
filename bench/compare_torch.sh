#!/usr/bin/env bash
# Tramelo's sentence encoder against PyTorch on the same machine, one after the other: the same
# architecture (all-MiniLM-L6-v2's sizes) with random weights, the same sequence lengths.
#   bench/compare_torch.sh [SEQUENCES]      (default 200; needs Debian's python3-torch)
set -euo pipefail
count=${1:-200}
here=$(cd "$(dirname "$0")" && pwd)
bench=${ENCODER_BENCH:-$here/../build/bench/encoder_bench}
python=${PYTHON:-/usr/bin/python3}
echo "load: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
echo "== Tramelo"
"$bench" "$count"
echo "== PyTorch"
"$python" "$here/torch_encoder_reference.py" "$count"
