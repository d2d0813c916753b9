# Install layout (GNUInstallDirs), compressed man pages and Debian docs, and the Debian package
# built by CPack.
include(GNUInstallDirs)

# Debian wants man pages and changelogs compressed, and reproducibly: -n keeps the name and the
# time stamp out of the gzip header.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(BINEVAL_DOC_BUILD_DIR ${PROJECT_BINARY_DIR}/doc)
set(bineval_compressed)
foreach(source man/bineval.1 man/bin2vcd.1 man/net2dfile.1 man/vcd2bin.1 man/bincmp.1
    man/netfault.1 packaging/changelog)
  get_filename_component(name ${source} NAME)
  set(output ${BINEVAL_DOC_BUILD_DIR}/${name}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${BINEVAL_DOC_BUILD_DIR}
    COMMAND ${GZIP_PROGRAM} -9nc ${PROJECT_SOURCE_DIR}/${source} > ${output}
    DEPENDS ${PROJECT_SOURCE_DIR}/${source}
    VERBATIM)
  list(APPEND bineval_compressed ${output})
endforeach()
add_custom_target(bineval_docs ALL DEPENDS ${bineval_compressed})

install(TARGETS bineval bin2vcd net2dfile vcd2bin bincmp netfault
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${BINEVAL_DOC_BUILD_DIR}/bineval.1.gz ${BINEVAL_DOC_BUILD_DIR}/bin2vcd.1.gz
  ${BINEVAL_DOC_BUILD_DIR}/net2dfile.1.gz ${BINEVAL_DOC_BUILD_DIR}/vcd2bin.1.gz
  ${BINEVAL_DOC_BUILD_DIR}/bincmp.1.gz ${BINEVAL_DOC_BUILD_DIR}/netfault.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/copyright ${BINEVAL_DOC_BUILD_DIR}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The packaged programs are hardened the way Debian builds its own.
foreach(program bineval bin2vcd net2dfile vcd2bin bincmp netfault)
  target_link_options(${program} PRIVATE -Wl,-z,relro -Wl,-z,now)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME bineval)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "bineval developers <bineval-developers@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "evaluates Boolean definitions over bit-string signals")
# CPack puts the summary in front as the synopsis line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "bineval reads input signals (named strings of bits) from IFile.TXT and Boolean
definitions built from AND, OR, NOT( ) and ( ) from DFile.TXT, evaluates every
definition at every position and writes the results to OFile.TXT.
.
bin2vcd turns such signal files into a Value Change Dump for waveform viewers,
net2dfile turns combinational netlists (BLIF or .bench) into definitions,
vcd2bin turns a simulator's Value Change Dump into signal files, bincmp
compares signal files, and netfault simulates a netlist's single stuck-at
faults over a set of vectors.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)

# The install and package checks need the Debian tools and a plain build; a sanitizer build
# would only package a slower program.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  set(bineval_package_tests_default OFF)
else()
  set(bineval_package_tests_default ON)
endif()
option(BINEVAL_PACKAGE_TESTS "Test the install, the man pages and the Debian package"
  ${bineval_package_tests_default})
