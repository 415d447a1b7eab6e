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

# AddressSanitizer and UndefinedBehaviorSanitizer for a whole build tree.
option(VEXTORA_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(VEXTORA_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()
