# Makes the download-signature key pair in the build folder (never in the
# checkout) and the C source of its public half:
#   cmake -DOPENSSL=<openssl> -DKEY=<private key .pem> -DSOURCE=<out .c> -P make_key.cmake
# The pair is kept while its file exists, so rebuilds do not change the key
# that earlier signed files were made with.

function(dsa_value text label bytes out)
    string(REGEX MATCH "\n${label}:[ ]*\n(( +[0-9a-f:]+\n)+)" block "${text}")
    if(NOT block)
        message(FATAL_ERROR "no ${label} in the key's text")
    endif()
    string(REGEX REPLACE "[ :\n]" "" hex "${CMAKE_MATCH_1}")
    string(REGEX REPLACE "^(00)+" "" hex "${hex}")
    string(LENGTH "${hex}" length)
    math(EXPR wanted "${bytes} * 2")
    if(length GREATER wanted)
        message(FATAL_ERROR "${label} is longer than ${bytes} bytes")
    endif()
    while(length LESS wanted)
        string(PREPEND hex "0")
        math(EXPR length "${length} + 1")
    endwhile()
    set(${out} "${hex}" PARENT_SCOPE)
endfunction()

function(key_text key out)
    execute_process(COMMAND ${OPENSSL} pkey -in ${key} -text -noout
                    OUTPUT_VARIABLE text RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "openssl pkey failed: ${err}")
    endif()
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

if(NOT EXISTS ${KEY})
    # The tests want a file whose digest exceeds q: keep q's top byte low
    # enough that one is found in a few tries.
    foreach(attempt RANGE 40)
        # OpenSSL's default q for 1024-bit p is 224 bits; the verifier's is 160.
        execute_process(COMMAND ${OPENSSL} genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024
                                -pkeyopt dsa_paramgen_q_bits:160 -out ${KEY}.params
                        RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
        if(rc EQUAL 0)
            execute_process(COMMAND ${OPENSSL} genpkey -paramfile ${KEY}.params -out ${KEY}.new RESULT_VARIABLE rc
                            OUTPUT_QUIET ERROR_QUIET)
        endif()
        if(NOT rc EQUAL 0)
            message(FATAL_ERROR "openssl could not make a DSA key")
        endif()
        key_text(${KEY}.new text)
        dsa_value("${text}" "Q" 20 q)
        string(SUBSTRING "${q}" 0 2 top)
        if(top STRLESS "f0")
            file(RENAME ${KEY}.new ${KEY})
            break()
        endif()
    endforeach()
    file(REMOVE ${KEY}.params ${KEY}.new)
    if(NOT EXISTS ${KEY})
        message(FATAL_ERROR "no DSA key with a usable q")
    endif()
endif()

key_text(${KEY} text)
set(body "")
# y, a second public value the verifier never selects (y again), p, q, g.
foreach(item "pub;128" "pub;128" "P;128" "Q;20" "G;128")
    list(GET item 0 label)
    list(GET item 1 bytes)
    dsa_value("${text}" "${label}" ${bytes} hex)
    # big-endian text to little-endian bytes
    math(EXPR last "${bytes} - 1")
    foreach(i RANGE ${last})
        math(EXPR at "(${last} - ${i}) * 2")
        string(SUBSTRING "${hex}" ${at} 2 byte)
        string(APPEND body "0x${byte},")
    endforeach()
    string(APPEND body "\n")
endforeach()
file(WRITE ${SOURCE}.tmp
"/* Made by the build from ${KEY}. */
#include \"server/signature/signature.h\"
const u8 SIGNATURE_PublicKey[SIGNATURE_KEY_BYTES] = {
${body}};
")
file(COPY_FILE ${SOURCE}.tmp ${SOURCE} ONLY_IF_DIFFERENT)
file(REMOVE ${SOURCE}.tmp)
