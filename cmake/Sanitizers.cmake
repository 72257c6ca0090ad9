# HALVOR_SANITIZE instruments every target (library, program, simulator, tests) with a runtime checker:
#   address  AddressSanitizer with UndefinedBehaviorSanitizer; undefined behaviour aborts the run, so a
#            test cannot pass over it with only a line on stderr
#   thread   ThreadSanitizer, for the worker threads and the control connection they share with the
#            window
set(HALVOR_SANITIZE "" CACHE STRING "Build with a sanitizer: address (ASan+UBSan) or thread (TSan)")
set_property(CACHE HALVOR_SANITIZE PROPERTY STRINGS "" address thread)

if(HALVOR_SANITIZE STREQUAL "address")
    set(HALVOR_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined)
elseif(HALVOR_SANITIZE STREQUAL "thread")
    set(HALVOR_SANITIZE_FLAGS -fsanitize=thread)
elseif(NOT HALVOR_SANITIZE STREQUAL "")
    message(FATAL_ERROR "HALVOR_SANITIZE must be empty, address or thread, not '${HALVOR_SANITIZE}'")
endif()

if(HALVOR_SANITIZE_FLAGS)
    add_compile_options(${HALVOR_SANITIZE_FLAGS} -fno-omit-frame-pointer)
    add_link_options(${HALVOR_SANITIZE_FLAGS})
endif()
