# Our own targets build with these; dependencies' headers come in as system headers.
add_library(lusync_warnings INTERFACE)
target_compile_options(lusync_warnings INTERFACE -Wall -Wextra)
