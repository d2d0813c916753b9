# The Windows programs, installed side by side.
install(TARGETS bineval bin2vcd net2dfile RUNTIME DESTINATION .)
