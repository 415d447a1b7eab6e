# Warning flags for the project's own code, carried by an INTERFACE target so that
# third-party headers and generated code are not held to them.
option(VEXTORA_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)

add_library(vextora_warnings INTERFACE)
target_compile_options(vextora_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
    -Woverloaded-virtual -Wimplicit-fallthrough)
if(VEXTORA_WARNINGS_AS_ERRORS)
    target_compile_options(vextora_warnings INTERFACE -Werror)
endif()

# AddressSanitizer and UndefinedBehaviorSanitizer for a whole build tree, with GCC or clang.
option(VEXTORA_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(VEXTORA_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

# The fuzz targets in fuzz/ (libFuzzer, so clang only). Every library of the tree is compiled
# with the fuzzer's coverage hooks, so that the fuzzer sees the branches of the code it drives.
option(VEXTORA_BUILD_FUZZERS "Build the libFuzzer targets in fuzz/ (clang only)" OFF)
if(VEXTORA_BUILD_FUZZERS)
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        add_compile_options(-fsanitize=fuzzer-no-link)
    else()
        message(WARNING "VEXTORA_BUILD_FUZZERS needs clang (CXX=clang++); the fuzz targets are left out")
        set(VEXTORA_BUILD_FUZZERS OFF)
    endif()
endif()
