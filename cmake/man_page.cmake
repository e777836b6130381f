# Writes a manual page for installing: the version after the system's name on
# its .Os line, then gzip -9n (no name, no time stamp), so that a build gives
# the same bytes anywhere.
#   cmake -DIN=<page> -DOUT=<page>.gz -DVERSION=<x.y.z> -DGZIP=<gzip> -P man_page.cmake
file(READ ${IN} text)
string(REGEX MATCH "\n\\.Os sigwire\n" os_line "${text}")
if(NOT os_line)
  message(FATAL_ERROR "${IN}: no line '.Os sigwire'")
endif()
string(REPLACE "\n.Os sigwire\n" "\n.Os sigwire ${VERSION}\n" text "${text}")
string(REGEX REPLACE "\\.gz$" "" page ${OUT})
file(WRITE ${page} "${text}")
execute_process(COMMAND ${GZIP} -9nf ${page} COMMAND_ERROR_IS_FATAL ANY)
