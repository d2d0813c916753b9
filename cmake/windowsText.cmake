# Writes INPUT as a text file for Windows at OUTPUT: a man page (*.1) rendered by GROFF as plain
# text, anything else as it is; every line ended by CR LF.
# Usage: cmake -D INPUT=... -D OUTPUT=... -D GROFF=... -P windowsText.cmake
if(INPUT MATCHES "\\.1$")
  # UTF-8 without bold, underline or colour, as a text editor shows it.
  execute_process(COMMAND ${GROFF} -man -Tutf8 -P-cbou -rLL=78n ${INPUT}
                  OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "groff failed on ${INPUT}: ${status}")
  endif()
else()
  file(READ ${INPUT} text)
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
