# Authenticode for the binaries that ship: each is signed right after its link
# (so only when it changed), in place in bin/, with SHA-256 and no timestamp
# (the build needs no network). The release engineer's certificate comes from
# the environment at configure time:
#   VANTRELL_SIGN_CERT + VANTRELL_SIGN_KEY   PEM certificate (with its chain) and its key
#   VANTRELL_SIGN_PKCS12                     or a PKCS#12 file
#   VANTRELL_SIGN_PASSWORD                   their password, read when signing
#   VANTRELL_SIGN_CAFILE                     what verification trusts (default:
#                                            the system's CA certificates)
# Without them a throwaway self-signed test certificate is made once in the
# build folder. signing/trust.pem is what scripts/authenticode-verify checks
# the signatures against.
find_program(VANTRELL_OSSLSIGNCODE osslsigncode REQUIRED)
find_program(VANTRELL_OPENSSL openssl REQUIRED)

set(VANTRELL_SIGN_DIR ${CMAKE_BINARY_DIR}/signing)
set(VANTRELL_SIGN_TRUST ${VANTRELL_SIGN_DIR}/trust.pem)
file(MAKE_DIRECTORY ${VANTRELL_SIGN_DIR})

set(sign_cert "$ENV{VANTRELL_SIGN_CERT}")
set(sign_key "$ENV{VANTRELL_SIGN_KEY}")
set(sign_pkcs12 "$ENV{VANTRELL_SIGN_PKCS12}")
if(sign_pkcs12 AND (sign_cert OR sign_key))
  message(FATAL_ERROR "Authenticode: give VANTRELL_SIGN_PKCS12 or VANTRELL_SIGN_CERT and VANTRELL_SIGN_KEY, not both")
elseif((sign_cert AND NOT sign_key) OR (sign_key AND NOT sign_cert))
  message(FATAL_ERROR "Authenticode: VANTRELL_SIGN_CERT and VANTRELL_SIGN_KEY go together")
endif()

if(sign_pkcs12 OR sign_cert)
  if(sign_pkcs12)
    set(VANTRELL_SIGN_ARGS --pkcs12 ${sign_pkcs12})
    set(VANTRELL_SIGN_INPUTS ${sign_pkcs12})
  else()
    set(VANTRELL_SIGN_ARGS --certs ${sign_cert} --key ${sign_key})
    set(VANTRELL_SIGN_INPUTS ${sign_cert} ${sign_key})
  endif()
  set(sign_trust "$ENV{VANTRELL_SIGN_CAFILE}")
  if(NOT sign_trust)
    set(sign_trust /etc/ssl/certs/ca-certificates.crt)
  endif()
  foreach(file IN LISTS VANTRELL_SIGN_INPUTS sign_trust)
    if(NOT IS_ABSOLUTE ${file} OR NOT EXISTS ${file})
      message(FATAL_ERROR "Authenticode: ${file} is not the absolute path of a file")
    endif()
  endforeach()
  list(JOIN VANTRELL_SIGN_INPUTS " and " sign_given)
  message(STATUS "Authenticode: signing with ${sign_given}, verified against ${sign_trust}")
else()
  set(sign_cert ${VANTRELL_SIGN_DIR}/test-cert.pem)
  set(sign_key ${VANTRELL_SIGN_DIR}/test-key.pem)
  if(NOT EXISTS ${sign_cert} OR NOT EXISTS ${sign_key})
    execute_process(
      COMMAND ${VANTRELL_OPENSSL} req -x509 -newkey rsa:3072 -nodes -days 3650
        -subj "/CN=Vantrell test build/O=Vantrell test build"
        -addext "basicConstraints=critical,CA:FALSE"
        -addext "keyUsage=critical,digitalSignature"
        -addext "extendedKeyUsage=critical,codeSigning"
        -keyout ${sign_key} -out ${sign_cert}
      RESULT_VARIABLE sign_made OUTPUT_QUIET ERROR_VARIABLE sign_made_err)
    if(NOT sign_made EQUAL 0)
      file(REMOVE ${sign_cert} ${sign_key})
      message(FATAL_ERROR "Authenticode: openssl could not make the test certificate: ${sign_made_err}")
    endif()
    # Said once, when made, where a quiet configure still shows it.
    message(NOTICE "Authenticode: no VANTRELL_SIGN_CERT/VANTRELL_SIGN_KEY or VANTRELL_SIGN_PKCS12 given: "
      "made the test certificate ${sign_cert} (publisher \"Vantrell test build\", trusted by no Windows)")
  endif()
  set(VANTRELL_SIGN_ARGS --certs ${sign_cert} --key ${sign_key})
  set(VANTRELL_SIGN_INPUTS ${sign_cert} ${sign_key})
  set(sign_trust ${sign_cert})
  message(STATUS "Authenticode: no VANTRELL_SIGN_CERT/VANTRELL_SIGN_KEY or VANTRELL_SIGN_PKCS12 given: "
    "signing with the test certificate ${sign_cert} (publisher \"Vantrell test build\")")
endif()
file(COPY_FILE ${sign_trust} ${VANTRELL_SIGN_TRUST} ONLY_IF_DIFFERENT)

# vantrell_sign(TARGET DESCRIPTION): signs TARGET's file after each link; a
# new certificate or key links it again. Call it where TARGET is defined.
function(vantrell_sign target description)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/authenticode-sign ${VANTRELL_SIGN_ARGS}
      --description ${description} $<TARGET_FILE:${target}>
    VERBATIM)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${VANTRELL_SIGN_INPUTS})
endfunction()
