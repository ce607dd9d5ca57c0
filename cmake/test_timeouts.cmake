# Every CTest test has a timeout, so a test that hangs (a spin lock taken on
# freed memory, a guest that never boots) fails and names itself instead of
# stopping the whole suite. A test that sets its own TIMEOUT keeps it (the
# fuzz runs, the virtual-machine tier); every other one gets
# KQHAL_TEST_TIMEOUT, far above what the slowest of them needs on an idle
# machine (about 30 seconds: the tool suite under the sanitizers), so a
# loaded CI machine, a sanitizer build or the armhf build under qemu-arm
# stays well inside it.
set(KQHAL_TEST_TIMEOUT 600 CACHE STRING "Seconds a test without a timeout of its own may run before CTest stops it")

# Gives every test of the calling directory that has no TIMEOUT the default.
# Call it at the end of each CMakeLists.txt that adds tests.
function(kqhal_apply_test_timeouts)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    get_test_property(${test} TIMEOUT timeout)
    if(NOT timeout)
      set_tests_properties(${test} PROPERTIES TIMEOUT ${KQHAL_TEST_TIMEOUT})
    endif()
  endforeach()
endfunction()
