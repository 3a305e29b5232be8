# What a Debian installation needs beside the programs and their data: the manual pages, the
# bash completion, and the package itself (`make package`: quorvane_<version>_<arch>.deb).

# Manual pages: written by hand in docs/man; the version is filled in (and quorvane-cli's list of
# options), and they are installed compressed, as Debian keeps them.
find_program(GZIP_EXECUTABLE gzip)
set(quorvane_man_pages quorvane-cli)
if(QUORVANE_BUILD_GUI)
  list(APPEND quorvane_man_pages quorvane)
endif()
set(quorvane_man_files "")
foreach(page ${quorvane_man_pages})
  set(man ${CMAKE_BINARY_DIR}/man/${page}.1)
  if(page STREQUAL "quorvane-cli")
    # Its list of the fields beyond the parameter file's own is made from the options' rows.
    configure_file(${CMAKE_SOURCE_DIR}/docs/man/${page}.1.in ${man}.configured @ONLY)
    add_custom_command(OUTPUT ${man}
      COMMAND quorvane-option-doc < ${man}.configured > ${man}
      DEPENDS quorvane-option-doc ${man}.configured VERBATIM)
  else()
    configure_file(${CMAKE_SOURCE_DIR}/docs/man/${page}.1.in ${man} @ONLY)
  endif()
  if(GZIP_EXECUTABLE)
    add_custom_command(OUTPUT ${man}.gz
      COMMAND ${GZIP_EXECUTABLE} -9 -n -c ${man} > ${man}.gz
      DEPENDS ${man} VERBATIM)
    list(APPEND quorvane_man_files ${man}.gz)
  else()
    list(APPEND quorvane_man_files ${man})
  endif()
endforeach()
add_custom_target(quorvane_man_pages ALL DEPENDS ${quorvane_man_files} ${CMAKE_BINARY_DIR}/man/quorvane-cli.1)
install(FILES ${quorvane_man_files} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES data/bash-completion/quorvane-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# The Debian package. Its dependencies are the libraries the programs link, as dpkg-shlibdeps
# finds them (it needs dpkg-dev and file).
set(QUORVANE_PACKAGE_CONTACT "Quorvane development team <quorvane@invalid>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VENDOR "Quorvane development team")
set(CPACK_PACKAGE_CONTACT "${QUORVANE_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "unfold gamma-ray pulse-height spectra and compute doses")
# The synopsis is the summary above; CPack indents these lines and makes the empty one a " .".
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Quorvane unfolds measured gamma-ray pulse-height spectra into photon fluence
spectra with the SAND II iteration, started from an SVD fit, the inverse
response matrix, a constant or stripping, and computes the dose spectrum and
the dose for H*(10), H'(10,0), H_x, H_p(0.07) and H_p(10). It computes,
inverts and diagnoses detector response matrices (an analytic CdTe model and
a small matrix-definition language).

The package holds the Qt desktop program quorvane, the display-free
quorvane-cli for scripts and batch runs, the Python module quorvane for
NumPy, scripts and Jupyter notebooks, the dose tables, the help pages and
example spectra.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Python module is built for one version of the system's python3 and needs its NumPy; the
# libraries the programs link are appended by dpkg-shlibdeps.
math(EXPR python_next_minor "${QUORVANE_PYTHON_MINOR} + 1")
set(python_version ${QUORVANE_PYTHON_MAJOR}.${QUORVANE_PYTHON_MINOR})
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3 (>= ${python_version}~), \
python3 (<< ${QUORVANE_PYTHON_MAJOR}.${python_next_minor}), python3-numpy")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Before the files go (remove, upgrade): the bytecode python3 wrote beside the module, which is
# no file of the package, so that removing it leaves no folder behind.
configure_file(${CMAKE_SOURCE_DIR}/cmake/prerm.in ${CMAKE_BINARY_DIR}/debian/prerm @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/prerm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR})
include(CPack)
