# quorvel_manifest_key_problem(KEY WORK_DIR OUT): OUT is empty when KEY, the base64 of the 64-byte
# X || Y of a public key, is a point of P-256; otherwise it says what is wrong. A key off the curve
# would build a launcher that refuses every manifest as tampered, so the configure step stops on it.
# openssl reads the key as a public key and checks it (pkey -pubcheck); WORK_DIR holds its file for
# that moment.
function(quorvel_manifest_key_problem key work out)
  # 64 bytes are 88 base64 characters ending in "=="; the last data character carries 4 zero bits.
  string(LENGTH "${key}" length)
  if(NOT length EQUAL 88 OR NOT key MATCHES "^[A-Za-z0-9+/]+[AQgw]==$")
    set(${out} "is not the base64 of a 64-byte key (quorvel-manifest keygen prints one)" PARENT_SCOPE)
    return()
  endif()
  find_program(QUORVEL_OPENSSL openssl)
  if(NOT QUORVEL_OPENSSL)
    set(${out} "cannot be checked: openssl is not installed (make deps installs it)" PARENT_SCOPE)
    return()
  endif()
  # The DER header of a P-256 public key with the uncompressed-point marker is 27 bytes, whole base64
  # groups, so the key's own base64 follows its base64 unchanged.
  set(body "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE${key}")
  string(SUBSTRING "${body}" 0 64 first)
  string(SUBSTRING "${body}" 64 -1 rest)
  file(MAKE_DIRECTORY ${work})
  set(pem ${work}/manifest-key-check.pem)
  file(WRITE ${pem} "-----BEGIN PUBLIC KEY-----\n${first}\n${rest}\n-----END PUBLIC KEY-----\n")
  execute_process(COMMAND ${QUORVEL_OPENSSL} pkey -pubin -in ${pem} -pubcheck -noout
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  file(REMOVE ${pem})
  if(status EQUAL 0)
    set(${out} "" PARENT_SCOPE)
  else()
    set(${out} "is not a point of the P-256 curve (a mistyped or damaged key; quorvel-manifest keygen prints the public key of a key pair)" PARENT_SCOPE)
  endif()
endfunction()
