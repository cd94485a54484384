# What `cmake --install` puts under the prefix, and the Debian package made
# of it by `cpack -G DEB`.
include(GNUInstallDirs)

# Directories made by the install, and by cpack around it, get Debian's mode
# whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/staged_directory_modes.cmake)

set(TARNOVELIX_PROGRAMS tarnovelix-qc tarnovelix-qc-sim)
foreach(program tarnovelix-check tarnovelix-check-sim tarnovelix-results tarnovelix-station tarnovelix-station-sim)
  if(TARGET ${program})
    list(APPEND TARNOVELIX_PROGRAMS ${program})
  endif()
endforeach()
install(TARGETS ${TARNOVELIX_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET tarnovelix-results-serve)
  install(TARGETS tarnovelix-results-serve LIBRARY DESTINATION ${TARNOVELIX_SERVE_MODULE_DIR})
endif()

# Manual pages and the changelog are installed gzipped, as Debian has them;
# gzip -n leaves the name and time out, so that a rebuild gives the same bytes.
set(TARNOVELIX_GZIPPED_DIR ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${TARNOVELIX_GZIPPED_DIR})
function(tarnovelix_gzip source gzipped_name destination)
  set(copy ${TARNOVELIX_GZIPPED_DIR}/${gzipped_name})
  add_custom_command(OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
    COMMAND gzip -9nf ${copy}
    DEPENDS ${source}
    VERBATIM)
  install(FILES ${copy}.gz DESTINATION ${destination})
  set_property(GLOBAL APPEND PROPERTY TARNOVELIX_GZIPPED ${copy}.gz)
endfunction()

file(GLOB TARNOVELIX_MAN_PAGES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/man/*.1)
foreach(page ${TARNOVELIX_MAN_PAGES})
  get_filename_component(page_name ${page} NAME)
  tarnovelix_gzip(${page} ${page_name} ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
# A simulator build without a page of its own is documented on its program's.
foreach(program ${TARNOVELIX_PROGRAMS})
  string(REGEX REPLACE "-sim$" "" documented ${program})
  if(NOT EXISTS ${CMAKE_CURRENT_LIST_DIR}/man/${program}.1 AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/man/${documented}.1)
    file(CREATE_LINK ${documented}.1.gz ${TARNOVELIX_GZIPPED_DIR}/${program}.1.gz SYMBOLIC)
    install(FILES ${TARNOVELIX_GZIPPED_DIR}/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()

# The package's maintainer, who also signs the changelog.
set(CPACK_PACKAGE_CONTACT "tarnovelix-qc developers <developers@tarnovelix-qc.example>")
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${TARNOVELIX_GZIPPED_DIR}/debian-changelog @ONLY)
tarnovelix_gzip(${TARNOVELIX_GZIPPED_DIR}/debian-changelog changelog ${CMAKE_INSTALL_DOCDIR})

get_property(gzipped GLOBAL PROPERTY TARNOVELIX_GZIPPED)
add_custom_target(tarnovelix_gzipped_docs ALL DEPENDS ${gzipped})

install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} OPTIONAL)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/bash-completion/tarnovelix-qc-sim
  ${CMAKE_CURRENT_LIST_DIR}/bash-completion/tarnovelix-qc
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
# The JSON Schema of the check's reports, for the tools that read them; the
# check's completion, which bash-completion loads by the program's name.
if(TARGET tarnovelix-check)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/bash-completion/tarnovelix-check
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  file(CREATE_LINK tarnovelix-check ${TARNOVELIX_GZIPPED_DIR}/tarnovelix-check-sim SYMBOLIC)
  install(FILES ${TARNOVELIX_GZIPPED_DIR}/tarnovelix-check-sim
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  install(FILES ${CMAKE_SOURCE_DIR}/check/report.schema.json
    DESTINATION ${CMAKE_INSTALL_DATADIR}/tarnovelix-qc RENAME tarnovelix-check-report.schema.json)
endif()
# The station's, and its simulator's by a link, as for the check.
if(TARGET tarnovelix-station)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/bash-completion/tarnovelix-station
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  file(CREATE_LINK tarnovelix-station ${TARNOVELIX_GZIPPED_DIR}/tarnovelix-station-sim SYMBOLIC)
  install(FILES ${TARNOVELIX_GZIPPED_DIR}/tarnovelix-station-sim
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endif()
if(TARGET tarnovelix-results)
  # Beside the check's report schema, which refers to its definitions by this name.
  install(FILES ${CMAKE_SOURCE_DIR}/results/export.schema.json
    DESTINATION ${CMAKE_INSTALL_DATADIR}/tarnovelix-qc RENAME tarnovelix-results-export.schema.json)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/bash-completion/tarnovelix-results
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  # For a line's Prometheus, which scrapes serve's /metrics.
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/prometheus/tarnovelix.rules.yml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/tarnovelix-qc/prometheus)
endif()
# udev reads only its own directory under /usr (or /etc); under another prefix
# the rule is installed for the administrator to copy.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/udev/60-tarnovelix.rules DESTINATION lib/udev/rules.d)

# The package is native, made by the program's own developers: its version
# has no Debian revision and its changelog is changelog.gz.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnovelix-qc)
set(CPACK_PACKAGE_VENDOR "the tarnovelix-qc developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "quality-control tests of the PCI-Tarnovelix digital I/O card")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "tarnovelix-qc tests a PCI-Tarnovelix card (PCI vendor 6666h) and the loopback\n"
  "connector or terminal board plugged into it: a loopback test of its 32 line\n"
  "pairs, a walking output, a live view of its 64 inputs, and tests of the\n"
  "relay, solid-state relay and photo-coupled input terminal boards, steered\n"
  "from the keyboard on a text screen.\n"
  "\n"
  "tarnovelix-qc-sim runs the same program against a simulated card, with\n"
  "faults and terminal boards chosen on its command line.\n"
  "\n"
  "A udev rule gives the system group tarnovelix access to the card's I/O\n"
  "ports, so that its members need no root.")
if(TARGET tarnovelix-check)
  string(APPEND CPACK_PACKAGE_DESCRIPTION "\n\n"
    "tarnovelix-check runs the loopback check unattended for a number of passes\n"
    "and names every faulty line pair, also as JUnit XML or JSON;\n"
    "tarnovelix-check-sim does the same on the simulated card.")
endif()
if(TARGET tarnovelix-station)
  string(APPEND CPACK_PACKAGE_DESCRIPTION "\n\n"
    "tarnovelix-station is the operator's full-screen program for a shift: it\n"
    "checks every card of the PC at once, each started by its serial number\n"
    "typed or scanned, and shows each card's PASS or FAIL in big letters;\n"
    "tarnovelix-station-sim does the same on simulated cards.")
endif()
if(TARGET tarnovelix-results)
  string(APPEND CPACK_PACKAGE_DESCRIPTION "\n\n"
    "Each check is recorded in an SQLite file of the station or in a PostgreSQL\n"
    "database that the stations of a line share (only its client library is\n"
    "needed), kept on the station while the store is away; tarnovelix-results\n"
    "shows yield, the failing line pairs and a card's history, exports them as\n"
    "CSV or JSON and makes a one-page HTML report.")
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# groupadd, in the postinst; libpq, which the records load for a
# PostgreSQL store rather than link, so that shlibdeps does not see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "passwd, libpq5")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_TARNOVELIX_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/source_date_epoch.cmake)
include(CPack)
