#!/usr/bin/env bash
# Runs one golden case: tarvex with the case's arguments in a fresh work folder,
# then compares standard output, standard error (when the case keeps one), the
# exit status and every file the run created with the expected ones.
#
#   run_case.sh <tarvex> <case folder> <work folder>
#
# Case folder: `args` (one argument per line; `inputs/` names the shared input
# files), `stdout`, `status`, optionally `stderr`, and `files/` with every file
# the run must leave behind. An optional `streams` file changes where the two
# streams go: `pipe` (standard output through a pipe, standard error to its own
# file), `merged` (both to one file, kept as `stdout`) or `merged-pipe` (both
# into one pipe). With TARVEX_UPDATE_GOLDEN=1 the run's results replace
# the expected ones, for review with git diff. The times in a statistics table
# (wall_seconds, cpu_seconds) are compared by name only.
set -u
tool=$1
case_dir=$2
work=$3
inputs=$(cd "$(dirname "$0")" && pwd)/inputs

rm -rf "$work"
mkdir -p "$work/run"
ln -s "$inputs" "$work/run/inputs"

args=()
while IFS= read -r line || [ -n "$line" ]; do
    args+=("$line")
done < "$case_dir/args"

streams=$(cat "$case_dir/streams" 2>/dev/null || true)
: >"$work/stderr"
case "$streams" in
    pipe)
        (cd "$work/run" && "$tool" "${args[@]}" 2>"$work/stderr" | cat >"$work/stdout"; exit "${PIPESTATUS[0]}") ;;
    merged)
        (cd "$work/run" && "$tool" "${args[@]}" >"$work/stdout" 2>&1) ;;
    merged-pipe)
        (cd "$work/run" && "$tool" "${args[@]}" 2>&1 | cat >"$work/stdout"; exit "${PIPESTATUS[0]}") ;;
    *)
        (cd "$work/run" && "$tool" "${args[@]}" >"$work/stdout" 2>"$work/stderr") ;;
esac
echo $? >"$work/status"
rm "$work/run/inputs"

# The times a statistics table gives differ from run to run: kept as names only.
header=$(printf 'name\tvalue')
while IFS= read -r -d '' f; do
    [ "$(head -n 1 "$f")" = "$header" ] || continue
    sed -i -E 's/^(wall_seconds|cpu_seconds)\t.*/\1\t(time)/' "$f"
done < <(find "$work/run" -type f -print0)
# A table given to standard output (--stats -) the same way.
sed -i -E 's/^(wall_seconds|cpu_seconds)\t.*/\1\t(time)/' "$work/stdout"

if [ "${TARVEX_UPDATE_GOLDEN:-0}" = 1 ]; then
    cp "$work/stdout" "$case_dir/stdout"
    cp "$work/status" "$case_dir/status"
    if [ -s "$work/stderr" ]; then cp "$work/stderr" "$case_dir/stderr"; else rm -f "$case_dir/stderr"; fi
    rm -rf "$case_dir/files"
    mkdir -p "$case_dir/files"
    cp -R "$work/run/." "$case_dir/files/"
    echo "updated $case_dir"
    exit 0
fi

fail=0
report() { echo "FAIL: $*"; fail=1; }
cmp -s "$work/stdout" "$case_dir/stdout" || { report "standard output differs"; diff <(cat -A "$case_dir/stdout") <(cat -A "$work/stdout") | head -20; }
cmp -s "$work/status" "$case_dir/status" || report "exit status $(cat "$work/status"), expected $(cat "$case_dir/status")"
if [ -f "$case_dir/stderr" ]; then
    cmp -s "$work/stderr" "$case_dir/stderr" || { report "standard error differs"; diff "$case_dir/stderr" "$work/stderr" | head -10; }
elif [ -s "$work/stderr" ]; then
    report "unexpected standard error: $(head -c 300 "$work/stderr")"
fi
mkdir -p "$case_dir/files"
made=$(cd "$work/run" && find . -type f | sort)
want=$(cd "$case_dir/files" && find . -type f | sort)
[ "$made" = "$want" ] || report "files made: [$made], expected: [$want]"
for f in $want; do
    [ -f "$work/run/$f" ] || continue
    cmp -s "$work/run/$f" "$case_dir/files/$f" || report "$f differs"
done
exit $fail
