# Sourced by the scripts after they set top to the source tree. The trees
# themselves (folder, compiler, options) are the presets of CMakePresets.json.

# build_preset PRESET: configures PRESET's tree quietly and builds it as its
# build preset says, on every core.
build_preset() {
    (cd "$top" && cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j "$(nproc)")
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
