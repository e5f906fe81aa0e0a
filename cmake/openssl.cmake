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
    # Imported static libraries, so that CMake puts libssl before libcrypto on every link line
    # however the targets reach them.
    add_library(Orla::crypto STATIC IMPORTED GLOBAL)
    set_target_properties(Orla::crypto PROPERTIES
        IMPORTED_LOCATION "${opensslDir}/lib/libcrypto.a"
        INTERFACE_INCLUDE_DIRECTORIES "${opensslDir}/include"
        INTERFACE_LINK_LIBRARIES "ws2_32;crypt32")
    add_library(Orla::ssl STATIC IMPORTED GLOBAL)
    set_target_properties(Orla::ssl PROPERTIES
        IMPORTED_LOCATION "${opensslDir}/lib/libssl.a"
        INTERFACE_LINK_LIBRARIES Orla::crypto)
else()
    find_package(OpenSSL 3 REQUIRED)
    add_library(Orla::crypto ALIAS OpenSSL::Crypto)
    add_library(Orla::ssl ALIAS OpenSSL::SSL)
endif()
