# cmake -DPROGRAM=<benchmark> -P help_check.cmake: the program answers
# --help with its usage on standard output and nothing else, at once.
execute_process(COMMAND ${PROGRAM} --help
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 10)
get_filename_component(name ${PROGRAM} NAME)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "${name} --help ended with ${status}\n${out}${err}")
endif()
if(NOT err STREQUAL "" OR NOT out MATCHES "^usage: ${name} [^\n]*\n([^\n]*\n)*$")
  message(FATAL_ERROR "${name} --help printed more than its usage:\n${out}${err}")
endif()
