# Sourced by the Wine scripts. wine_env PREFIX exports WINEPREFIX=PREFIX and
# each variable of wine.env that is not set already.
wine_env() {
    local line name
    export WINEPREFIX=$1
    while IFS= read -r line; do
        case $line in '' | '#'*) continue ;; esac
        name=${line%%=*}
        [ -n "${!name+set}" ] || export "$name=${line#*=}"
    done <"${BASH_SOURCE[0]%/*}/wine.env"
}
