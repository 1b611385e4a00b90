# Starts the application where no windowing backend can start and checks what it reports: one
# line on standard error, "Error: " followed by the causes that the windowing backend gave
# (CAUSE), then the toolkit's message, nothing on standard output, and the exit code 1.
#
#   cmake -DAPP=<noctavel_gui> -DCAUSE=<text> [-DPLATFORM=<QT_QPA_PLATFORM value>]
#         [-DDISPLAY=<X display> | -DREFUSING_DISPLAY=ON] -P startup_failure.cmake
#
# Without PLATFORM the toolkit picks the native backend itself; without DISPLAY no display is
# named. With REFUSING_DISPLAY the display is an X server of its own that admits only the clients
# holding its cookie, which the application lacks; "@display@" in CAUSE stands for its name. No
# Wayland session is named either way.
foreach(variable QT_QPA_PLATFORM DISPLAY WAYLAND_DISPLAY XDG_SESSION_TYPE QT_QPA_PLATFORMTHEME XAUTHORITY)
    unset(ENV{${variable}})
endforeach()
if(DEFINED PLATFORM)
    set(ENV{QT_QPA_PLATFORM} "${PLATFORM}")
endif()
if(DEFINED DISPLAY)
    set(ENV{DISPLAY} "${DISPLAY}")
endif()

if(REFUSING_DISPLAY)
    string(RANDOM LENGTH 12 work)
    set(work "${CMAKE_CURRENT_BINARY_DIR}/refusing-display-${work}")
    file(MAKE_DIRECTORY "${work}")
    string(RANDOM LENGTH 32 ALPHABET 0123456789abcdef cookie)
    execute_process(COMMAND xauth -f "${work}/server" add :0 . ${cookie} RESULT_VARIABLE added ERROR_VARIABLE xauth_said)
    if(NOT added EQUAL 0)
        message(FATAL_ERROR "xauth could not write the server's cookie: ${xauth_said}")
    endif()
    # The application's authority file: no cookie at all.
    file(WRITE "${work}/application" "")
    set(ENV{XAUTHORITY} "${work}/application")
    # Xvfb writes its display number on the pipe, then closes it; a watchdog ends it if this
    # script is itself ended before it does.
    execute_process(
        COMMAND sh -c [[
            Xvfb -displayfd 3 -auth "$1" -nolisten tcp 3>&1 >/dev/null 2>&1 </dev/null &
            server=$!
            echo "$server"
            (sleep 120; kill "$server") >/dev/null 2>&1 </dev/null &
        ]] sh "${work}/server"
        OUTPUT_VARIABLE started
        TIMEOUT 30)
    string(REGEX MATCH "^([0-9]+)\n([0-9]+)\n$" started "${started}")
    if(NOT started)
        message(FATAL_ERROR "Xvfb did not start")
    endif()
    set(server ${CMAKE_MATCH_1})
    set(ENV{DISPLAY} ":${CMAKE_MATCH_2}")
    string(REPLACE "@display@" ":${CMAKE_MATCH_2}" CAUSE "${CAUSE}")
endif()

execute_process(COMMAND "${APP}"
    RESULT_VARIABLE exit_code
    OUTPUT_VARIABLE output
    ERROR_VARIABLE errors
    TIMEOUT 60)

if(REFUSING_DISPLAY)
    execute_process(COMMAND kill ${server})
    file(REMOVE_RECURSE "${work}")
endif()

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
