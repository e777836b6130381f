# Configures the project three times in one scratch tree and checks whether
# its compile commands carry -Werror: with CI set, then without CI (none
# left over), then with -DSIGWIRE_WERROR=ON.
#   cmake -DSOURCE_DIR=<repo> -DWORK_DIR=<scratch> -DCXX=<compiler> -P werror_check.cmake
file(REMOVE_RECURSE "${WORK_DIR}")

function(configure_and_expect what env_args extra_args expected)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env ${env_args}
            ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK_DIR}" -G Ninja
            -DCMAKE_CXX_COMPILER=${CXX} -DSIGWIRE_TESTS=OFF ${extra_args}
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what}: configure failed: ${errors}")
  endif()
  file(READ "${WORK_DIR}/compile_commands.json" commands)
  string(FIND "${commands}" "-Werror" at)
  if(expected AND at EQUAL -1)
    message(FATAL_ERROR "${what}: no -Werror in the compile commands")
  elseif(NOT expected AND NOT at EQUAL -1)
    message(FATAL_ERROR "${what}: -Werror in the compile commands")
  endif()
endfunction()

configure_and_expect("configured with CI" "CI=true" "" TRUE)
configure_and_expect("configured again without CI" "--unset=CI" "" FALSE)
configure_and_expect("asked for with SIGWIRE_WERROR" "--unset=CI" "-DSIGWIRE_WERROR=ON" TRUE)
file(REMOVE_RECURSE "${WORK_DIR}")
