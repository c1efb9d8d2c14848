# Runs mailshow as a newcomer would and checks what it prints and returns.
# -DMAILSHOW=<program> -DEXAMPLES=<dir> [-DEMULATOR=<runner>]
function(run expect_rc out_var)
  execute_process(COMMAND ${EMULATOR} ${MAILSHOW} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL expect_rc)
    message(FATAL_ERROR "mailshow ${ARGN}: exit ${rc}, expected ${expect_rc}\n${out}\n${err}")
  endif()
  set(${out_var} "${out}${err}" PARENT_SCOPE)
endfunction()

function(expect text pattern)
  string(FIND "${text}" "${pattern}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "expected to find \"${pattern}\" in:\n${text}")
  endif()
endfunction()

file(GLOB mails ${EXAMPLES}/*.eml)
run(0 out ${mails})
foreach(m IN LISTS mails)
  expect("${out}" "=== ${m}")
endforeach()
expect("${out}" "Date:    Di, 10.01.2006")
expect("${out}" "Diese E-Mail ist nicht anzeigbar.")

# A missing file and a file that is no mail are named; the others still show.
list(GET mails 0 first)
run(1 out ${EXAMPLES}/does-not-exist.eml ${MAILSHOW_NOT_A_MAIL} ${first})
expect("${out}" "does-not-exist.eml: cannot read")
expect("${out}" "=== ${first}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/not-a-mail.txt "just some words\nand more\n")
run(1 out ${CMAKE_CURRENT_BINARY_DIR}/not-a-mail.txt ${first})
expect("${out}" "not-a-mail.txt: not a mail")
expect("${out}" "=== ${first}")

run(0 out --help)
expect("${out}" "Exit codes")
run(2 out --bogus)
run(2 out)

run(0 out --maild ${EXAMPLES}/maild_overview.reply ${EXAMPLES}/maild_body.reply ${EXAMPLES}/maild_error.reply)
expect("${out}" "[UID-1002] shop@example.com | Ihre Rechnung")
expect("${out}" "bis Montag!")
expect("${out}" "error:   503 password rejected")
