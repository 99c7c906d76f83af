# Debian packages, one per install component (scripts/package builds them into build/packages):
#   libvexa2.4      runtime: libvexa.so and libvexa-headless.so, README
#   libvexa-dev     devel: headers, CMake package, pkg-config files, examples
#   vexa-tools      tools: kormak, vexa-measure, vexa-inspector
#   vexa-simulator  simulator: the simulated driver libraries and their README
#   vexa-python     python: the Python package vexa (not in the sanitizer builds)
# Dependencies on system packages come from dpkg-shlibdeps; those between these packages are
# declared, since dpkg-shlibdeps only knows libraries of installed packages.
# Every install component becomes a package (python/'s too), except the API reference, which
# is built on demand, and files installed without a component.
get_cmake_property(CPACK_COMPONENTS_ALL COMPONENTS)
list(REMOVE_ITEM CPACK_COMPONENTS_ALL apidoc Unspecified)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vexa)
set(CPACK_PACKAGE_VENDOR "Vexa")
set(CPACK_PACKAGE_CONTACT "Vexa developers <vexa@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Components for the maker's data-acquisition modules")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Where dpkg-shlibdeps finds the libraries of the sibling packages (the build's own folder).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libvexa${VEXA_SOVERSION})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The shlibs entries of both libraries, so that packages built against them depend on this one.
# Written here rather than generated: the generator would warn about the simulated libraries,
# whose names carry no version.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/runtime/shlibs
  "libvexa ${VEXA_SOVERSION} libvexa${VEXA_SOVERSION} (= ${PROJECT_VERSION})\n"
  "libvexa-headless ${VEXA_SOVERSION} libvexa${VEXA_SOVERSION} (= ${PROJECT_VERSION})\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/runtime/shlibs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "Vexa components: libvexa.so (with the device list and design-time support) and libvexa-headless.so (without Qt)")
set(CPACK_COMPONENT_RUNTIME_DEPENDS simulator)

set(CPACK_DEBIAN_DEVEL_PACKAGE_NAME libvexa-dev)
set(CPACK_DEBIAN_DEVEL_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVEL_DESCRIPTION "Vexa components: headers, CMake package, pkg-config files and examples")
set(CPACK_COMPONENT_DEVEL_DEPENDS runtime)
# The public headers include Qt's; the CMake package finds Qt through its CMake files.
set(CPACK_DEBIAN_DEVEL_PACKAGE_DEPENDS "qt6-base-dev")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME vexa-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION science)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "Vexa programs: the test window kormak, vexa-measure and vexa-inspector")
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime simulator)

set(CPACK_DEBIAN_SIMULATOR_PACKAGE_NAME vexa-simulator)
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_SIMULATOR_DESCRIPTION
  "Simulated driver libraries of the E14-140, L-791 and L-502/E-502 under the maker's library names")

# The extension holds the components itself but needs the driver libraries and imports numpy,
# neither of which dpkg-shlibdeps sees (the libraries carry no version in their names). It is
# built for one Python version, the one its file name carries (.cpython-311-...).
if(TARGET vexa_python)
  get_target_property(vexa_python_suffix vexa_python SUFFIX)
  if(NOT vexa_python_suffix MATCHES "^\\.cpython-3([0-9]+)-")
    message(FATAL_ERROR "no Python version in the extension's suffix '${vexa_python_suffix}'")
  endif()
  set(vexa_python_minor ${CMAKE_MATCH_1})
  math(EXPR vexa_python_next_minor "${vexa_python_minor} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME vexa-python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_COMPONENT_PYTHON_DESCRIPTION
    "Vexa Python package: measurements of the maker's modules into NumPy arrays")
  set(CPACK_COMPONENT_PYTHON_DEPENDS simulator)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "python3 (>= 3.${vexa_python_minor}), python3 (<< 3.${vexa_python_next_minor}), python3-numpy")
endif()

include(CPack)
