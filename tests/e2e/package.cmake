# The Debian package of this build, installed into a clean root, with both programs started
# from their menu entries under Xvfb. A sanitizer build would make a package that depends on
# the sanitizer runtime, so the test runs in the plain build only; it has the machine's X
# displays and the build's package folder to itself.
if(NOT MURMELO_SANITIZE AND TARGET murmelo_hub AND TARGET murmelo_desk)
  add_test(NAME package
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/test-package.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(package PROPERTIES RUN_SERIAL TRUE TIMEOUT 180)
endif()
