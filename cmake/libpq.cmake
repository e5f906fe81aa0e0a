# libpq, the PostgreSQL client library, as the target Orla::libpq: Debian's libpq-dev on Linux;
# for Windows the static build that scripts/libpq-windows makes in build/libpq-windows, with TLS
# by OpenSSL for Windows (cmake/openssl.cmake, included first), so that orla-cli.exe needs no DLL
# beside it.
if(WIN32)
    set(ORLA_LIBPQ_WINDOWS "${PROJECT_SOURCE_DIR}/build/libpq-windows" CACHE PATH
        "Where scripts/libpq-windows put libpq for Windows")
    set(libpqDir "${ORLA_LIBPQ_WINDOWS}")
    if(NOT EXISTS "${libpqDir}/lib/libpq.a")
        message(FATAL_ERROR "No libpq for Windows in ${libpqDir}: run scripts/libpq-windows first")
    endif()
    add_library(Orla::libpq INTERFACE IMPORTED GLOBAL)
    target_include_directories(Orla::libpq INTERFACE "${libpqDir}/include")
    # libpq's own objects first, then what they need: PostgreSQL's common code and ports,
    # OpenSSL for TLS, and the Windows sockets and security (SSPI) libraries.
    target_link_libraries(Orla::libpq INTERFACE "${libpqDir}/lib/libpq.a"
                          "${libpqDir}/lib/libpgcommon_shlib.a" "${libpqDir}/lib/libpgport_shlib.a"
                          Orla::ssl ws2_32 secur32 shell32)
else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET GLOBAL libpq)
    add_library(Orla::libpq ALIAS PkgConfig::LIBPQ)
endif()
