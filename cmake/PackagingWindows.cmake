# The Windows download: cpack makes bineval-VERSION-win64.zip of the programs, LICENSE, a
# README.txt and the man pages as text, the text files with the CR LF line ends Windows editors
# expect.
find_program(GROFF_PROGRAM groff REQUIRED)
set(BINEVAL_DOC_BUILD_DIR ${PROJECT_BINARY_DIR}/doc)
set(bineval_text_documents)
foreach(source README.md man/bineval.1 man/bin2vcd.1 man/net2dfile.1 man/vcd2bin.1 man/bincmp.1
       man/netfault.1)
  get_filename_component(stem ${source} NAME_WE)
  set(output ${BINEVAL_DOC_BUILD_DIR}/${stem}.txt)  # README.txt, bineval.txt, ...
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -D INPUT=${PROJECT_SOURCE_DIR}/${source} -D OUTPUT=${output}
            -D GROFF=${GROFF_PROGRAM} -P ${PROJECT_SOURCE_DIR}/cmake/windowsText.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/${source} ${PROJECT_SOURCE_DIR}/cmake/windowsText.cmake
    VERBATIM)
  list(APPEND bineval_text_documents ${output})
endforeach()
add_custom_target(bineval_docs ALL DEPENDS ${bineval_text_documents})

install(TARGETS bineval bin2vcd net2dfile vcd2bin bincmp netfault RUNTIME DESTINATION .)
install(FILES LICENSE ${bineval_text_documents} DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME bineval)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME bineval-${PROJECT_VERSION}-win64)
set(CPACK_STRIP_FILES ON)
include(CPack)
