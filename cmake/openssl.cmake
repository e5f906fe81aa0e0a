# OpenSSL, the one cryptography library: TLS under libpq, and Ed25519 and BLAKE2b-512 for signed
# firmware, as the targets Orla::crypto and Orla::ssl. Debian's libssl-dev on Linux; for Windows
# the static build that scripts/openssl-windows makes in build/openssl-windows, so that the
# executables need no DLL beside them.
if(WIN32)
    set(ORLA_OPENSSL_WINDOWS "${PROJECT_SOURCE_DIR}/build/openssl-windows" CACHE PATH
        "Where scripts/openssl-windows put OpenSSL for Windows")
    set(opensslDir "${ORLA_OPENSSL_WINDOWS}")
    if(NOT EXISTS "${opensslDir}/lib/libcrypto.a")
        message(FATAL_ERROR "No OpenSSL for Windows in ${opensslDir}: run scripts/openssl-windows first")
    endif()
    add_library(Orla::crypto INTERFACE IMPORTED GLOBAL)
    target_include_directories(Orla::crypto INTERFACE "${opensslDir}/include")
    target_link_libraries(Orla::crypto INTERFACE "${opensslDir}/lib/libcrypto.a" ws2_32 crypt32)
    add_library(Orla::ssl INTERFACE IMPORTED GLOBAL)
    target_link_libraries(Orla::ssl INTERFACE "${opensslDir}/lib/libssl.a" Orla::crypto)
else()
    find_package(OpenSSL 3 REQUIRED)
    add_library(Orla::crypto ALIAS OpenSSL::Crypto)
    add_library(Orla::ssl ALIAS OpenSSL::SSL)
endif()
