#!/usr/bin/env bash
# The Debian packages as CPack makes them: the five packages of the libraries, headers, programs,
# simulator and Python package, each with its files and no other package's, the dependencies
# dpkg-shlibdeps found plus the declared ones; the runtime's shlibs entry; and the packaged
# (stripped) program and Python package on the packaged libraries.
#   check-packages.sh --build BUILD --source SOURCE
set -euo pipefail
. "$(dirname "$0")/sdk-common.sh"
unset LD_LIBRARY_PATH

step "cpack into $scratch"
cpack --config "$build/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack"; }
version=2.4
arch=$(dpkg --print-architecture)
for name in libvexa-dev "libvexa${version}" vexa-simulator vexa-tools vexa-python; do
  [ -f "$scratch/${name}_${version}_${arch}.deb" ] || fail "no package $name; made: $(cd "$scratch" && echo ./*.deb)"
done

# Checks one package: every file pattern listed is present, every file matches one of them,
# and every dependency given (an extended regular expression each) is among its Depends.
# Usage: check_package NAME "PATTERN..." DEPENDENCY...
check_package() {
  local name=$1 patterns=$2
  shift 2
  local -
  set -f  # the patterns are regular expressions, not file names
  local deb=$scratch/${name}_${version}_${arch}.deb
  [ "$(dpkg-deb -f "$deb" Package)" = "$name" ] || fail "$deb is not the package $name"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$name has version $(dpkg-deb -f "$deb" Version)"
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||' | sort >"$scratch/$name.files"
  local pattern file
  for pattern in $patterns; do
    grep -Eq "^${pattern}\$" "$scratch/$name.files" || fail "$name lacks $pattern; it holds: $(tr '\n' ' ' <"$scratch/$name.files")"
  done
  while read -r file; do
    local matched=0
    for pattern in $patterns; do
      [[ "$file" =~ ^${pattern}$ ]] && matched=1 && break
    done
    [ "$matched" -eq 1 ] || fail "$name holds $file, which belongs elsewhere"
  done <"$scratch/$name.files"
  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  local dependency
  for dependency in "$@"; do
    echo "$depends" | tr ',' '\n' | sed 's/^ *//' | grep -Eq "^${dependency}\$" ||
      fail "$name does not depend on $dependency: Depends: $depends"
  done
  echo "$name: $(wc -l <"$scratch/$name.files") files; Depends: $depends"
}

any_version=' \([<>=]+ [^)]+\)'
# vexa-measure and the Python package record to HDF5 and publish through the NATS C client.
hdf5='libhdf5-[0-9]+(-[0-9]+)?( \([<>=]+ [^)]+\))?'
nats="libnats3\.[0-9]+($any_version)?"
step "file lists and dependencies"
check_package "libvexa$version" \
  "usr/lib/libvexa\.so\.$version usr/lib/libvexa-headless\.so\.$version usr/share/doc/vexa/README\.md" \
  "vexa-simulator \(= $version\)" "libc6$any_version" "libstdc\+\+6$any_version" "libqt6widgets6$any_version"
check_package libvexa-dev \
  "usr/include/vexa/[A-Za-z0-9_]+\.h usr/lib/libvexa\.so usr/lib/libvexa-headless\.so
   usr/lib/cmake/Vexa/Vexa[A-Za-z-]*\.cmake usr/lib/pkgconfig/vexa\.pc usr/lib/pkgconfig/vexa-headless\.pc
   usr/share/doc/vexa/examples/.+" \
  "libvexa$version \(= $version\)" "qt6-base-dev"
check_package vexa-tools \
  "usr/bin/kormak usr/bin/vexa-measure usr/bin/vexa-inspector" \
  "libvexa$version \(= $version\)" "vexa-simulator \(= $version\)" "libc6$any_version" "libqt6widgets6$any_version" \
  "$hdf5" "$nats"
check_package vexa-simulator \
  "usr/lib/liblcomp\.so usr/lib/libx502api\.so usr/lib/libl502api\.so usr/lib/libe502api\.so
   usr/share/doc/vexa/simulator/README\.md" \
  "libc6$any_version" "libstdc\+\+6$any_version"
# The extension needs the driver libraries and numpy, which dpkg-shlibdeps cannot see, and the
# Python version its file name carries.
python_minor=$(/usr/bin/python3 -c 'import sys; print(sys.version_info.minor)')
check_package vexa-python \
  "usr/lib/python3\.$python_minor/dist-packages/vexa/_vexa\.cpython-3${python_minor}-[a-z0-9_-]+\.so
   usr/lib/python3\.$python_minor/dist-packages/vexa/[a-z_]+\.pyi? usr/lib/python3\.$python_minor/dist-packages/vexa/py\.typed" \
  "vexa-simulator \(= $version\)" "python3 \(>= 3\.$python_minor\)" "python3 \(<< 3\.$((python_minor + 1))\)" \
  "python3-numpy" "libc6$any_version" "libstdc\+\+6$any_version" "$hdf5" "$nats"
for name in libvexa-dev vexa-simulator vexa-python; do
  dpkg-deb -f "$scratch/${name}_${version}_${arch}.deb" Depends | grep -q qt6widgets &&
    fail "$name depends on Qt Widgets"
done
# The component libraries and the simulator stay free of the transport.
for name in "libvexa$version" libvexa-dev vexa-simulator; do
  dpkg-deb -f "$scratch/${name}_${version}_${arch}.deb" Depends | grep -q libnats &&
    fail "$name depends on the NATS client"
done
grep -q "usr/include/vexa/VexaE140.h" "$scratch/libvexa-dev.files" || fail "libvexa-dev lacks VexaE140.h"
for deb in "$scratch"/*.deb; do dpkg-deb -c "$deb"; done | awk '$1 !~ /^d/ { print $6 }' | sort | uniq -d >"$scratch/shared.files"
[ ! -s "$scratch/shared.files" ] || fail "files in two packages: $(tr '\n' ' ' <"$scratch/shared.files")"

step "runtime control files"
shlibs=$(dpkg-deb -I "$scratch/libvexa${version}_${version}_${arch}.deb" shlibs)
echo "$shlibs" | grep -q "^libvexa $version libvexa$version" || fail "libvexa$version shlibs: $shlibs"
echo "$shlibs" | grep -q "^libvexa-headless $version libvexa$version" || fail "libvexa$version shlibs: $shlibs"

step "packaged vexa-measure on the packaged libraries"
root=$scratch/root
for deb in "$scratch"/*.deb; do dpkg-deb -x "$deb" "$root"; done
readelf -S "$root/usr/lib/libvexa.so.$version" | grep -q '\.debug_info' && fail "libvexa.so.$version is not stripped"
"$root/usr/bin/vexa-measure" list >"$scratch/list.txt" || fail "packaged vexa-measure list: exit $?"
grep -q "1D356895" "$scratch/list.txt" || fail "packaged vexa-measure does not show the simulated E14-140"

step "packaged Python package on the packaged libraries"
PYTHONPATH=$root/usr/lib/python3.$python_minor/dist-packages PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c \
  'import vexa; print(vexa.__file__); print(vexa.devices())' >"$scratch/python.txt" 2>&1 ||
  { cat "$scratch/python.txt"; fail "the packaged vexa does not import"; }
grep -q "^$root/usr/lib/python3.$python_minor/dist-packages/vexa/" "$scratch/python.txt" ||
  fail "imported another vexa than the packaged one: $(cat "$scratch/python.txt")"
grep -q "1D356895" "$scratch/python.txt" || fail "the packaged vexa does not find the simulated E14-140: $(cat "$scratch/python.txt")"

echo "Debian packages: passed"
