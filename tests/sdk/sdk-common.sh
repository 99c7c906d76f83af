# Shared by the SDK checks: arguments, a scratch folder removed on exit, failure reports and
# readers of ELF dynamic sections.

build="" source="" generator="Ninja" cxx="c++" launcher=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2 ;;
    --source) source=$2 ;;
    --generator) generator=$2 ;;
    --cxx) cxx=$2 ;;
    # One word, since an empty launcher would be dropped from the test's command line.
    --launcher=*) launcher=${1#--launcher=}; shift; continue ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
  [ $# -ge 2 ] || { echo "$1 needs a value" >&2; exit 2; }
  shift 2
done
[ -n "$build" ] && [ -n "$source" ] || { echo "usage: $0 --build DIR --source DIR [...]" >&2; exit 2; }
build=$(cd "$build" && pwd)
source=$(cd "$source" && pwd)

# Outside the source and build trees, so that nothing found there can stand in for the install.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vexa-sdk.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

step() {
  echo "--- $*"
}

# The SONAME of a shared library, or nothing.
soname_of() {
  readelf -d "$1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p'
}

# The run path (RUNPATH or RPATH) of an ELF file, or nothing.
runpath_of() {
  readelf -d "$1" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p'
}

# NEEDED entries of an ELF file, one a line.
needed_of() {
  readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'
}

# Fails when a text names the source or the build tree.
refuse_tree_paths() {
  local what=$1 text=$2
  case "$text" in
    *"$source"* | *"$build"*) fail "$what names the source or build tree: $text" ;;
  esac
}
