#!/usr/bin/env bash
# Tanimoto kernels and exact search on real Morgan fingerprints, side by side
# with the hand-written ceilings and RDKit in the same session, then ratios.
#   usage: bash bench/tanimoto_vs_ceiling.sh
# Env: KAVREL_DATA (default /tmp/kavrel-data), KAVREL_YARDSTICKS (default
# ../shared/yardsticks next to the repository), KAVREL_BENCH_DIR (build dir).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DATA="${KAVREL_DATA:-/tmp/kavrel-data}"
YARD="${KAVREL_YARDSTICKS:-$ROOT/../shared/yardsticks}"
BUILD="${KAVREL_BENCH_DIR:-$ROOT/build-bench}"
export KAVREL_DATA="$DATA"

[ -s "$DATA/molecules_large.smi" ] || bash "$YARD/data/prepare.sh"
mkdir -p "$DATA/fp"
for set in molecules molecules_large; do
  /usr/bin/python3 "$ROOT/bench/make_fingerprints.py" "$DATA/$set.smi" "$DATA/fp" 4000
done
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DKAVREL_BENCH=ON -DKAVREL_DEVELOPER_MODE=OFF >/dev/null
ninja -C "$BUILD" bench_tanimoto_kernels bench_exact_search >/dev/null

LOG="$(mktemp)"
trap 'rm -f "$LOG"' EXIT
bash "$YARD/anchors/a2_tanimoto_ceiling.sh" | tee -a "$LOG"
/usr/bin/python3 "$YARD/anchors/a1_tanimoto_rdkit.py" 2000 4000 1 | tee -a "$LOG"
"$BUILD/bench/bench_tanimoto_kernels" "$DATA/fp/molecules.bits.u64" "$DATA/fp/molecules.counts.f32" 16773 4000 | tee -a "$LOG"
"$BUILD/bench/bench_exact_search" "$DATA/fp/molecules.bits.u64" "$DATA/fp/molecules.counts.f32" 1 8 | tee -a "$LOG"
"$BUILD/bench/bench_exact_search" "$DATA/fp/molecules_large.bits.u64" - 1 8 | tee -a "$LOG"

/usr/bin/python3 - "$LOG" <<'PYEOF'
import os
import sys

rows = []
for line in open(sys.argv[1]):
    parts = line.split()
    if parts and parts[0] in ("ANCHOR", "BENCH"):
        row = dict(p.split("=", 1) for p in parts[2:] if "=" in p)
        row["name"] = parts[1]
        row["set"] = os.path.basename(row.get("dataset", "")).split(".")[0].split("[")[0]
        rows.append(row)

def rate(name, **match):
    """Best pairs/s among the lines of `name` whose fields equal `match`."""
    found = [float(r.get("pairs_per_s") or r["call_pairs_per_s"]) for r in rows
             if r["name"] == name and all(r.get(k) == str(v) for k, v in match.items())]
    return max(found) if found else float("nan")

def show(label, ours, ref):
    print(f"  {label:<56} {ours:10.3g} / {ref:10.3g} = {ours / ref:5.2f}x")

print("\nratios (same session)")
per_pair = max(rate("a2_tanimoto_bit_ceiling", set="molecules", threads=1, kernel=k) for k in ("auto", "avx512"))
show("Tanimoto::call bit vs per-pair ceiling, 1T", rate("tanimoto_call", kernel="bit"), per_pair)
show("Tanimoto::call real vs RDKit count Tanimoto, 1T", rate("tanimoto_call", kernel="real"),
     rate("a1_rdkit_tanimoto_count"))
for fp in ("molecules", "molecules_large"):
    for t in (1, 8):
        show(f"exact_edges bit {fp} {t}T vs avx512x8 ceiling", rate("exact_edges", kernel="bit", set=fp, threads=t),
             rate("a2_tanimoto_bit_ceiling", set=fp, threads=t, kernel="avx512x8"))
for t in (1, 8):
    show(f"exact_edges real molecules[:4000] {t}T vs gather ceiling", rate("exact_edges", kernel="real", threads=t),
         rate("a2b_tanimoto_real_ceiling", threads=t, kernel="gather"))
for kernel, sets in (("bit", ("molecules", "molecules_large")), ("real", ("molecules",))):
    for fp in sets:
        show(f"exact_edges {kernel} {fp} 8T vs 1T", rate("exact_edges", kernel=kernel, set=fp, threads=8),
             rate("exact_edges", kernel=kernel, set=fp, threads=1))
PYEOF
