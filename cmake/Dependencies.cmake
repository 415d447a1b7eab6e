# Every library comes from Debian's archive (see scripts/debian-packages.txt) and is
# found here, once, as an imported target.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(CLI11 2.1 REQUIRED)

pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
# The team server's HTTP server, and the tests' fake model servers. Debian builds it as a library;
# its flags must match the build.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)

# CLD2, the language identifier, ships no pkg-config file.
find_library(CLD2_LIBRARY NAMES cld2 REQUIRED)
find_path(CLD2_INCLUDE_DIR cld2/public/compact_lang_det.h REQUIRED)
add_library(CLD2::cld2 UNKNOWN IMPORTED)
set_target_properties(CLD2::cld2 PROPERTIES
    IMPORTED_LOCATION "${CLD2_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${CLD2_INCLUDE_DIR}")

# The local analysis engine: Snowball stemmers (no pkg-config file either) and Eigen.
find_library(STEMMER_LIBRARY NAMES stemmer REQUIRED)
find_path(STEMMER_INCLUDE_DIR libstemmer.h REQUIRED)
add_library(Snowball::stemmer UNKNOWN IMPORTED)
set_target_properties(Snowball::stemmer PROPERTIES
    IMPORTED_LOCATION "${STEMMER_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${STEMMER_INCLUDE_DIR}")
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
# Its bilingual dictionaries (Debian's dict-freedict-*, read at run time) are compressed by
# dictzip, which zlib inflates.
find_package(ZLIB REQUIRED)

# The desktop window: GTK 3 with WebKitGTK 4.1.
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)

# The PDF report: cairo and Pango, set in Liberation Sans with DejaVu Sans behind it, Noto CJK
# and Noto Color Emoji for the characters they lack (fonts are found at run time by fontconfig).
# Built without, the program writes the report as plain text.
option(VEXTORA_WITH_PDF "Write the report as PDF with cairo and Pango (OFF: as plain text)" ON)
if(VEXTORA_WITH_PDF)
    pkg_check_modules(PANGOCAIRO REQUIRED IMPORTED_TARGET pangocairo cairo-pdf)
endif()
