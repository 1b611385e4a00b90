# Starts the application where no windowing backend can start and checks what it reports: one
# line on standard error, "Error: " followed by the cause that the platform layer gave (CAUSE),
# then the toolkit's message, nothing on standard output, and the exit code 1.
#
#   cmake -DAPP=<noctavel_gui> -DCAUSE=<text> [-DPLATFORM=<QT_QPA_PLATFORM value>] [-DDISPLAY=<X display>]
#         -P startup_failure.cmake
#
# Without PLATFORM the toolkit picks the native backend itself; without DISPLAY no display is
# named. No Wayland session is named either way.
foreach(variable QT_QPA_PLATFORM DISPLAY WAYLAND_DISPLAY XDG_SESSION_TYPE QT_QPA_PLATFORMTHEME)
    unset(ENV{${variable}})
endforeach()
if(DEFINED PLATFORM)
    set(ENV{QT_QPA_PLATFORM} "${PLATFORM}")
endif()
if(DEFINED DISPLAY)
    set(ENV{DISPLAY} "${DISPLAY}")
endif()

execute_process(COMMAND "${APP}"
    RESULT_VARIABLE exit_code
    OUTPUT_VARIABLE output
    ERROR_VARIABLE errors
    TIMEOUT 60)

if(NOT exit_code STREQUAL "1")
    message(FATAL_ERROR "exit code ${exit_code}, expected 1; standard error:\n${errors}")
endif()
if(NOT output STREQUAL "")
    message(FATAL_ERROR "unexpected standard output:\n${output}")
endif()
if(NOT errors MATCHES "^Error: [^\n]+\n$")
    message(FATAL_ERROR "standard error is not one line \"Error: ...\":\n${errors}")
endif()
string(FIND "${errors}" "Error: ${CAUSE}. This application failed to start because no Qt platform plugin" at)
if(NOT at EQUAL 0)
    message(FATAL_ERROR "the line does not give the cause \"${CAUSE}\", then the toolkit's message:\n${errors}")
endif()
