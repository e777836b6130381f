# Two checks of what the explorer assumes of the programs' objects.
# CHECK=seams fails unless every function they call outside themselves and
# libqx goes through one of the explorer's seams or stays in user space: a
# new call into the kernel in srcs/ would otherwise reach the real one from
# inside a simulated process, unseen.
#   cmake -DCHECK=seams -DNM=<nm> -DOBJECTS=<objects;...> -DLIBQX=<libqx.a>
#         -DWRAPPED=<names;...> -P <this>
# CHECK=statics fails unless every writable static they define is one that
# each fiber saves and restores as its own (SAVED): a new one would be shared
# by every simulated process, unseen.
#   cmake -DCHECK=statics -DNM=<nm> -DOBJECTS=<objects;...> -DSAVED=<names;...> -P <this>
cmake_minimum_required(VERSION 3.25)
# Names of a compiler's instrumentation and runtime helpers, not the
# programs' own calls.
set(instrumentation "^__(asan|ubsan|lsan|sanitizer|odr_asan|stack_chk|aarch64|aeabi|sync|atomic)_")
# Calls that never enter the kernel: signal-set arithmetic, strings, errno.
set(user_space __errno_location _GLOBAL_OFFSET_TABLE_ sigaddset sigdelset sigemptyset
    sigismember snprintf vsnprintf strcmp strerror strlen strrchr strstr memcpy memmove memset)

function(symbols out mode)
  execute_process(COMMAND ${NM} ${mode} ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE rc
                  ERROR_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} ${mode} failed on ${ARGN}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${text}")
  set(names "")
  foreach(line IN LISTS lines)
    # "                 U name@GLIBC_2.2.5" or "0000000000000000 T name"
    if(line MATCHES "[ \t]([A-Za-z])[ \t]+([^ \t@]+)")
      list(APPEND names ${CMAKE_MATCH_2})
    endif()
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

if(CHECK STREQUAL "statics")
  execute_process(COMMAND ${NM} --defined-only ${OBJECTS} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${OBJECTS}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${text}")
  set(unsaved "")
  set(n 0)
  foreach(line IN LISTS lines)
    # Writable data: initialised (d, D), zeroed (b, B), small (g, G, s, S).
    if(line MATCHES "[ \t]([bBdDgGsS])[ \t]+([^ \t]+)$")
      math(EXPR n "${n} + 1")
      if(NOT CMAKE_MATCH_2 IN_LIST SAVED AND NOT CMAKE_MATCH_2 MATCHES "${instrumentation}")
        list(APPEND unsaved ${CMAKE_MATCH_2})
      endif()
    endif()
  endforeach()
  if(unsaved)
    message(FATAL_ERROR "writable statics that no fiber saves: ${unsaved}")
  endif()
  message(STATUS "each of the ${n} writable statics of the programs is saved per fiber")
  return()
endif()

symbols(called --undefined-only ${OBJECTS})
symbols(defined --defined-only ${OBJECTS} ${LIBQX})
list(REMOVE_DUPLICATES called)
set(unseen "")
foreach(name IN LISTS called)
  if(NOT name IN_LIST defined AND NOT name IN_LIST user_space AND NOT name IN_LIST WRAPPED
     AND NOT name MATCHES "${instrumentation}")
    list(APPEND unseen ${name})
  endif()
endforeach()
if(unseen)
  message(FATAL_ERROR "the programs call what no seam of the explorer takes: ${unseen}")
endif()
list(LENGTH called n)
message(STATUS "each of the ${n} functions the programs call is theirs, libqx's, a seam or "
               "stays in user space")
