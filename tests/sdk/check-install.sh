#!/usr/bin/env bash
# The SDK installed into a scratch prefix as a user installs it: the layout, run paths and
# SONAMEs; every function and variable the installed headers declare exported by the installed
# libraries; an installed program on the installed simulated module; what find_package(Vexa)
# gives, and its message for an unknown component; every example configured and built against
# that prefix alone (copied out of it, no path into the source or build tree), as C++20 without
# asking for it; the console examples run on the simulated module, the acquisition's CSV checked
# value by value; the Qt example started offscreen; and the console acquisition built once more
# through pkg-config, again without a -std of its own.
#   check-install.sh --build BUILD --source SOURCE [--generator G --cxx CXX --launcher=L]
set -euo pipefail
. "$(dirname "$0")/sdk-common.sh"
unset LD_LIBRARY_PATH

# The CSV of the console acquisition example: header, FRAMES lines numbered in order, and the
# simulated module's default signals, within a few codes of the 10 V and 2.5 V ranges:
# X1 a 5 V sine at 50 Hz, X4 a steady 1 V, X8 a 1 V sine at 1 kHz around 0.5 V.
check_acquisition_csv() {
  local csv=$1 frames=$2
  [ -s "$csv" ] || fail "no CSV written at $csv"
  awk -F, -v frames="$frames" '
    function bad(msg) { print "FAIL: " FILENAME ": " msg > "/dev/stderr"; failed = 1; exit 1 }
    NR == 1 { if ($0 != "frame,X1_V,X4_V,X8_V") bad("header is \"" $0 "\""); next }
    {
      if (NF != 4) bad("line " NR " has " NF " fields")
      if ($1 != NR - 2) bad("line " NR " is frame " $1 ", expected " NR - 2)
      for (i = 2; i <= 4; ++i) if ($i !~ /^-?[0-9]+\.[0-9]+$/) bad("line " NR ": \"" $i "\" is not a number")
      if ($3 < 0.995 || $3 > 1.005) bad("X4 reads " $3 " V at frame " $1 ", the module gives 1 V")
      if ($2 < -5.005 || $2 > 5.005) bad("X1 reads " $2 " V at frame " $1 ", beyond the 5 V sine")
      if ($4 < -0.505 || $4 > 1.505) bad("X8 reads " $4 " V at frame " $1 ", beyond the sine of -0.5..1.5 V")
      if (NR == 2 || $2 < min1) min1 = $2; if (NR == 2 || $2 > max1) max1 = $2
      if (NR == 2 || $4 < min8) min8 = $4; if (NR == 2 || $4 > max8) max8 = $4
    }
    END {
      if (failed) exit 1
      if (NR - 1 != frames) bad((NR - 1) " frames, expected " frames)
      # 2000 frames at 100 kHz over three channels last 60 ms: three periods of X1, 60 of X8.
      if (max1 < 4.9 || min1 > -4.9) bad("X1 spans " min1 ".." max1 " V, not the whole 5 V sine")
      if (max8 < 1.4 || min8 > -0.4) bad("X8 spans " min8 ".." max8 " V, not the whole sine")
    }' "$csv"
}

prefix=$scratch/prefix
step "install into $prefix"
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" || { cat "$scratch/install.log"; fail "install"; }

step "installed layout"
libdir=$prefix/lib
for f in include/vexa/VexaE140.h include/vexa/VexaDevicesList.h include/vexa/Thread.h include/vexa/lcomp_sim.h \
         lib/cmake/Vexa/VexaConfig.cmake lib/cmake/Vexa/VexaConfigVersion.cmake lib/pkgconfig/vexa.pc \
         lib/pkgconfig/vexa-headless.pc share/doc/vexa/README.md share/doc/vexa/simulator/README.md \
         lib/liblcomp.so lib/libx502api.so lib/libl502api.so lib/libe502api.so \
         share/doc/vexa/examples/acquire_csv/CMakeLists.txt; do
  [ -e "$prefix/$f" ] || fail "$f is not installed"
done
for lib in vexa vexa-headless; do
  [ -L "$libdir/lib$lib.so" ] || fail "lib$lib.so is not the link to the versioned library"
  [ "$(soname_of "$libdir/lib$lib.so")" = "lib$lib.so.2.4" ] || fail "lib$lib.so has SONAME '$(soname_of "$libdir/lib$lib.so")'"
done
needed_of "$libdir/libvexa-headless.so" | grep -q Qt && fail "libvexa-headless.so needs Qt: $(needed_of "$libdir/libvexa-headless.so" | tr '\n' ' ')"
for program in kormak vexa-measure vexa-inspector; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program is not installed"
  [ "$(runpath_of "$prefix/bin/$program")" = '$ORIGIN/../lib' ] ||
    fail "bin/$program has run path '$(runpath_of "$prefix/bin/$program")'"
done
for elf in "$libdir"/*.so*; do
  refuse_tree_paths "run path of $elf" "$(runpath_of "$elf")"
done
tree_refs=$(grep -rIl -e "$source" "$prefix/include" "$prefix/lib/cmake" "$prefix/lib/pkgconfig" "$prefix/share" || true)
[ -z "$tree_refs" ] || fail "installed files name the source or build tree: $tree_refs"

step "every declaration of the installed headers is exported by the installed libraries"
# The headless library's headers: those of its parts' folders, and the driver simulators' own.
headless_headers=()
for header in "$source"/platform/*.h "$source"/deviceaccess/*.h "$source"/components/*.h \
              "$source"/simulator/lcomp/lcomp_sim.h "$source"/simulator/x502/x502_sim.h; do
  headless_headers+=("$(basename "$header")")
done
drivers=("$libdir/liblcomp.so" "$libdir/libx502api.so" "$libdir/libl502api.so" "$libdir/libe502api.so")
read -r -a qt_cflags <<<"$(pkg-config --cflags Qt6Widgets)"
# Debian's python3: python3-clang is built for it.
/usr/bin/python3 "$(dirname "$0")/check-header-symbols.py" --headers "$prefix/include/vexa" \
  --full "$libdir/libvexa.so" "${drivers[@]}" --headless "$libdir/libvexa-headless.so" "${drivers[@]}" \
  --headless-headers "${headless_headers[@]}" -- -std=c++20 -fPIC -I"$prefix/include" "${qt_cflags[@]}" ||
  fail "installed headers declare what the installed libraries do not export"

step "installed vexa-measure on the installed simulated module"
"$prefix/bin/vexa-measure" list >"$scratch/list.txt" || fail "vexa-measure list: exit $?"
grep -q "1D356895" "$scratch/list.txt" || fail "vexa-measure list does not show the simulated E14-140: $(cat "$scratch/list.txt")"

step "find_package(Vexa): components, C++ standard and version check"
cmake -S "$(dirname "$0")/package-check" -B "$scratch/package-check" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$scratch/package-check.log" 2>&1 ||
  { cat "$scratch/package-check.log"; fail "find_package(Vexa)"; }

step "find_package(Vexa) of an unknown required component names it"
rc=0
cmake -S "$(dirname "$0")/unknown-component" -B "$scratch/unknown-component" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$scratch/unknown-component.log" 2>&1 || rc=$?
[ "$rc" -ne 0 ] || fail "find_package(Vexa ... REQUIRED COMPONENTS bogus) succeeded"
grep -q "Vexa has no component bogus; its components are headless and vexa" "$scratch/unknown-component.log" ||
  { cat "$scratch/unknown-component.log"; fail "the failure does not name the unknown component"; }

step "examples against $prefix alone"
cmake_args=(-G "$generator" -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix"
            -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
            "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Wpedantic -Werror")
[ -n "$launcher" ] && cmake_args+=(-DCMAKE_CXX_COMPILER_LAUNCHER="$launcher")
examples=0
for dir in "$prefix"/share/doc/vexa/examples/*/; do
  [ -f "$dir/CMakeLists.txt" ] || continue
  name=$(basename "$dir")
  cp -r "$dir" "$scratch/src-$name"
  # The example asks for no C++ standard: C++20 must come from the package's targets.
  ! grep -q "CXX_STANDARD" "$scratch/src-$name/CMakeLists.txt" || fail "$name sets a C++ standard of its own"
  cmake -S "$scratch/src-$name" -B "$scratch/build-$name" "${cmake_args[@]}" >"$scratch/$name.log" 2>&1 ||
    { cat "$scratch/$name.log"; fail "configure $name"; }
  vexa_dir=$(sed -n 's/^Vexa_DIR:PATH=//p' "$scratch/build-$name/CMakeCache.txt")
  [ "$vexa_dir" = "$prefix/lib/cmake/Vexa" ] || fail "$name found Vexa in '$vexa_dir'"
  cmake --build "$scratch/build-$name" >>"$scratch/$name.log" 2>&1 || { cat "$scratch/$name.log"; fail "build $name"; }
  grep -Eq -- "-std=(c|gnu)\+\+20 " "$scratch/build-$name/compile_commands.json" ||
    fail "$name was not compiled as C++20: $(grep -m1 '"command"' "$scratch/build-$name/compile_commands.json")"
  refuse_tree_paths "$name's build files" "$(cat "$scratch/build-$name/CMakeCache.txt" "$scratch/build-$name"/build.ninja 2>/dev/null)"
  refuse_tree_paths "$name's run path" "$(runpath_of "$scratch/build-$name/$name")"
  examples=$((examples + 1))
done
[ "$examples" -eq 3 ] || fail "$examples examples built, expected 3"

step "console acquisition on the simulated module"
(cd "$scratch" && "$scratch/build-acquire_csv/acquire_csv" "$scratch/acquisition.csv" 2000) ||
  fail "acquire_csv: exit $?"
check_acquisition_csv "$scratch/acquisition.csv" 2000

step "DAC stream with step refill"
"$scratch/build-dac_stream/dac_stream" 1 >"$scratch/dac.txt" || { cat "$scratch/dac.txt"; fail "dac_stream: exit $?"; }
refilled=$(sed -n 's/^refilled \([0-9]*\) steps.*/\1/p' "$scratch/dac.txt")
[ -n "$refilled" ] && [ "$refilled" -gt 0 ] || fail "dac_stream refilled no step: $(cat "$scratch/dac.txt")"

step "Qt window offscreen"
rc=0
QT_QPA_PLATFORM=offscreen timeout 2 "$scratch/build-device_window/device_window" >"$scratch/window.txt" 2>&1 || rc=$?
[ "$rc" -eq 124 ] || { cat "$scratch/window.txt"; fail "device_window ended with $rc before it was stopped"; }

step "console acquisition through pkg-config"
export PKG_CONFIG_PATH=$libdir/pkgconfig
[ "$(pkg-config --modversion vexa-headless)" = "2.4" ] || fail "pkg-config vexa-headless version"
pkg-config --exists vexa || fail "pkg-config cannot resolve vexa (Qt6Widgets)"
read -r -a cflags <<<"$(pkg-config --cflags vexa-headless)"
read -r -a libs <<<"$(pkg-config --libs vexa-headless)"
for pc in vexa vexa-headless; do
  pkg-config --cflags "$pc" | grep -q -- "-std=c++20" || fail "$pc.pc does not ask for C++20: $(pkg-config --cflags "$pc")"
done
compiler=("$cxx")
[ -n "$launcher" ] && compiler=("$launcher" "$cxx")
# No -std of its own, as the README's command: the standard comes from the .pc file.
"${compiler[@]}" -Wall -Wextra -Wpedantic -Werror "${cflags[@]}" \
  "$scratch/src-acquire_csv/main.cpp" -o "$scratch/acquire_csv_pc" "${libs[@]}" -Wl,-rpath,"$libdir" ||
  fail "pkg-config build of acquire_csv"
(cd "$scratch" && "$scratch/acquire_csv_pc" "$scratch/acquisition-pc.csv" 2000) || fail "acquire_csv (pkg-config): exit $?"
check_acquisition_csv "$scratch/acquisition-pc.csv" 2000

echo "SDK install, examples and pkg-config: passed"
