# The API reference builds from the public headers without a single Doxygen warning (the
# Doxyfile turns warnings into a failure).
#   cmake -DBUILD=build/release -P CheckApiReference.cmake
if(NOT EXISTS ${BUILD}/sdk/Doxyfile)
  message(FATAL_ERROR "no Doxyfile in ${BUILD}/sdk: doxygen was not found at configure time (scripts/install-deps)")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target docs
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the API reference has warnings or failed:\n${out}${err}")
endif()
if(NOT EXISTS ${BUILD}/docs/html/classvexa_1_1TVexaE140.html)
  message(FATAL_ERROR "the API reference has no page for TVexaE140")
endif()
