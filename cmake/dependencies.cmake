# Every library the sonar library may use, gathered into one interface target so that
# modules can be added without touching the build.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(TBB REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(ZLIB REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(date REQUIRED)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp libwebpmux libwebpdemux)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
pkg_check_modules(RAV1E REQUIRED IMPORTED_TARGET rav1e)
pkg_check_modules(SERIALPORT REQUIRED IMPORTED_TARGET libserialport)

add_library(kestrune_deps INTERFACE)
target_link_libraries(kestrune_deps INTERFACE
  fmt::fmt nlohmann_json::nlohmann_json TBB::tbb PNG::PNG JPEG::JPEG ZLIB::ZLIB SQLite::SQLite3
  date::date date::date-tz PkgConfig::WEBP PkgConfig::LIBZIP PkgConfig::BROTLI PkgConfig::RAV1E
  PkgConfig::SERIALPORT Threads::Threads ${CMAKE_DL_LIBS})
