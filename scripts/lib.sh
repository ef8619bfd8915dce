# Sourced by the scripts after they set top to the source tree. The trees
# themselves (folder, compiler, options) are the presets of CMakePresets.json.

# build_preset PRESET [JOBS]: configures PRESET's tree quietly and builds it as
# its build preset says, with JOBS jobs (default: one a core).
build_preset() {
    local jobs=${2:-$(nproc)}
    (cd "$top" && cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j "$jobs")
}

# build_presets_at_once JOBS PRESET...: builds the PRESETs' trees at the same
# time, each as build_preset does with JOBS jobs, its output in
# build/logs/PRESET.log (shown if it fails). Returns 1 if any failed.
build_presets_at_once() {
    local jobs=$1 preset pid status=0
    local pids=()
    shift
    for preset in "$@"; do
        logged "$top/build/logs/$preset.log" build_preset "$preset" "$jobs" &
        pids+=($!)
    done
    for pid in "${pids[@]}"; do
        wait "$pid" || status=1
    done
    return "$status"
}

# build_preset_in PRESET DIR [BUILD-OPTION...]: the same in DIR in place of the
# preset's own folder; the build options (--target ...) are the caller's.
build_preset_in() {
    local preset=$1 dir=$2
    shift 2
    (cd "$top" && cmake --preset "$preset" -B "$dir" >/dev/null) && cmake --build "$dir" -j "$(nproc)" "$@"
}

# logged LOG COMMAND...: runs COMMAND with all its output in LOG, which is shown
# on standard error if COMMAND fails; returns COMMAND's status.
logged() {
    local log=$1 status=0
    shift
    mkdir -p "$(dirname "$log")"
    "$@" >"$log" 2>&1 || status=$?
    [ "$status" -eq 0 ] || cat "$log" >&2
    return "$status"
}

# wine_setup: for the Python drivers run next, the tests' support package
# (tests/support, imported as `support`) and the native tree's Wine template
# prefix (where its cache puts it), booted if it is missing.
wine_setup() {
    local template
    export PYTHONPATH="$top/tests${PYTHONPATH:+:$PYTHONPATH}"
    template=$(sed -n 's/^WINGLOAD_WINE_TEMPLATE:[A-Z]*=//p' "$top/build/native/CMakeCache.txt")
    "$top/tests/wine/make-template" "$template"
    export WINGLOAD_WINE_TEMPLATE=$template
}

# leak_checks_work NAME PROGRAM [ARG...]: whether LeakSanitizer works here, tried
# on PROGRAM, which is built with it. LeakSanitizer stops the process's threads
# with ptrace; where a container forbids that it dies at every exit. Then NAME
# says on standard error that leak checks are off, and the status is 1.
leak_checks_work() {
    local name=$1
    shift
    if ASAN_OPTIONS=detect_leaks=1 "$@" 2>&1 >/dev/null |
            grep -q 'LeakSanitizer has encountered a fatal error'; then
        echo "$name: LeakSanitizer does not work here (no ptrace?); leak checks are off" >&2
        return 1
    fi
}
