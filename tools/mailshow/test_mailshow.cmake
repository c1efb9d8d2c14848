# Runs mailshow as a newcomer would and checks what it prints and returns.
# -DMAILSHOW=<program> -DEXAMPLES=<dir> -DWORK=<scratch dir> [-DEMULATOR=<runner>]
# [-DVERSION=<project version>] [-DSANITIZE=ON (no memory-limit runs)]
cmake_minimum_required(VERSION 3.25)
if(NOT WORK)
  set(WORK ${CMAKE_CURRENT_BINARY_DIR}/mailshow-test)
endif()
file(MAKE_DIRECTORY ${WORK})

# launch(<prefix> [INPUT <file>] [LIMIT <amount>] args...): runs the program;
# <prefix>_rc, <prefix>_out and <prefix>_err hold its exit, output and errors.
function(launch prefix)
  cmake_parse_arguments(R "" "INPUT;LIMIT" "" ${ARGN})
  set(cmd ${EMULATOR} ${MAILSHOW})
  if(R_LIMIT AND EMULATOR)
    # qemu's guest address space is the limit (a host limit would stop qemu).
    set(cmd ${CMAKE_COMMAND} -E env QEMU_STACK_SIZE=0x100000 QEMU_RESERVED_VA=${R_LIMIT} ${cmd})
  elseif(R_LIMIT)
    set(cmd sh -c "ulimit -v ${R_LIMIT} && exec \"$@\"" sh ${cmd})
  endif()
  set(input)
  if(R_INPUT)
    set(input INPUT_FILE ${R_INPUT})
  endif()
  # Through a file: reading output as text drops the CR of each CR LF, so the
  # bytes are also kept in hexadecimal (<prefix>_hex).
  execute_process(COMMAND ${cmd} ${R_UNPARSED_ARGUMENTS} ${input}
                  RESULT_VARIABLE rc OUTPUT_FILE ${WORK}/stdout ERROR_VARIABLE err)
  file(READ ${WORK}/stdout out)
  file(READ ${WORK}/stdout hex HEX)
  set(${prefix}_hex "${hex}" PARENT_SCOPE)
  set(${prefix}_rc "${rc}" PARENT_SCOPE)
  set(${prefix}_out "${out}" PARENT_SCOPE)
  set(${prefix}_err "${err}" PARENT_SCOPE)
endfunction()

# run(<expected exit> <out var> [INPUT <file>] [LIMIT <amount>] args...): the
# program's standard output in <out var>, its standard error in <out var>_err.
function(run expect_rc out_var)
  launch(r ${ARGN})
  if(NOT r_rc EQUAL expect_rc)
    message(FATAL_ERROR "mailshow ${ARGN}: exit ${r_rc}, expected ${expect_rc}\n${r_out}\n${r_err}")
  endif()
  set(${out_var} "${r_out}" PARENT_SCOPE)
  set(${out_var}_err "${r_err}" PARENT_SCOPE)
  set(${out_var}_hex "${r_hex}" PARENT_SCOPE)
endfunction()

# The byte offset at which <bytes> (hexadecimal) starts in <hex>, or -1.
function(find_bytes hex bytes out_var)
  set(from 0)
  while(TRUE)
    string(SUBSTRING "${hex}" ${from} -1 rest)
    string(FIND "${rest}" "${bytes}" at)
    if(at EQUAL -1)
      break()
    endif()
    math(EXPR at "${from} + ${at}")
    math(EXPR odd "${at} % 2")
    if(NOT odd)
      math(EXPR at "${at} / 2")
      break()
    endif()
    math(EXPR from "${at} + 1")
  endwhile()
  set(${out_var} ${at} PARENT_SCOPE)
endfunction()

# No CR in the output's <hex>: line ends were rendered for the terminal.
function(expect_no_cr hex)
  find_bytes("${hex}" "0d" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "a CR reached the terminal at byte ${at}")
  endif()
endfunction()

# Like expect, byte for byte (CR LF included) in the output's <hex>.
function(expect_bytes hex text)
  string(HEX "${text}" bytes)
  find_bytes("${hex}" "${bytes}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "expected the bytes of \"${text}\" in the output")
  endif()
endfunction()

function(expect text pattern)
  string(FIND "${text}" "${pattern}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "expected to find \"${pattern}\" in:\n${text}")
  endif()
endfunction()

function(expect_not text pattern)
  string(FIND "${text}" "${pattern}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "did not expect \"${pattern}\" in:\n${text}")
  endif()
endfunction()

# The number of times <pattern> occurs in <text>.
function(count text pattern out_var)
  string(LENGTH "${text}" before)
  string(REPLACE "${pattern}" "" rest "${text}")
  string(LENGTH "${rest}" after)
  string(LENGTH "${pattern}" n)
  math(EXPR c "(${before} - ${after}) / ${n}")
  set(${out_var} ${c} PARENT_SCOPE)
endfunction()

# A fixture file from printf's octal escapes (NUL bytes included).
function(fixture name format)
  execute_process(COMMAND printf "${format}" OUTPUT_FILE ${WORK}/${name} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot write ${WORK}/${name}")
  endif()
endfunction()

string(ASCII 27 ESC)
string(ASCII 127 DEL)
string(ASCII 13 CR)

# --- the sample mails ------------------------------------------------------
file(GLOB mails ${EXAMPLES}/*.eml)
run(0 out ${mails})
foreach(m IN LISTS mails)
  expect("${out}" "=== ${m}")
endforeach()
expect("${out}" "Date:    Di, 10.01.2006")
expect("${out}" "Diese E-Mail ist nicht anzeigbar.")
expect_no_cr("${out_hex}")

# --raw prints the library's display text byte for byte: NAME.expected, up
# to the form of the line ends (mailshow hands the library the body with CR LF
# line ends, as on the wire, where the library test takes the file as it is;
# reading as text takes CR LF as LF).
foreach(m IN LISTS mails)
  string(REGEX REPLACE "\\.eml$" ".expected" expected_file "${m}")
  if(EXISTS ${expected_file})
    run(0 out --raw ${m})
    file(READ ${expected_file} want)
    string(FIND "${out}" "--- text ---\n" at)
    math(EXPR at "${at} + 13")
    string(SUBSTRING "${out}" ${at} -1 got)
    if(NOT got STREQUAL "${want}\n")
      message(FATAL_ERROR "mailshow --raw ${m}: text differs from ${expected_file}:\n[${got}]")
    endif()
  endif()
endforeach()

# --- files that cannot be shown ---------------------------------------------
list(GET mails 0 first)
run(1 out ${EXAMPLES}/does-not-exist.eml ${first})
expect("${out_err}" "does-not-exist.eml: cannot read")
expect("${out}" "=== ${first}")
file(WRITE ${WORK}/not-a-mail.txt "just some words\nand more\n")
run(1 out ${WORK}/not-a-mail.txt ${first})
expect("${out_err}" "not-a-mail.txt: not a mail")
expect("${out}" "=== ${first}")

# A multipart mail stored with LF line ends alone (as a Unix mailbox has it)
# is shown: mailshow hands the library the body with CR LF, as on the wire.
file(WRITE ${WORK}/lf_multipart.eml "Subject: lf\nContent-Type: multipart/alternative; boundary=\"b\"\n\n"
           "--b\nContent-Type: text/plain; charset=utf-8\n\nHallo LF\n--b--\n")
run(0 out ${WORK}/lf_multipart.eml)
expect("${out}" "\nHallo LF\n")
expect_not("${out}" "nicht anzeigbar")

# --- control characters: shown visibly, line ends rendered; --raw keeps them --
# (The C1 control CSI, U+009B, comes through an encoded word in the header and
# as it stands in the body.)
fixture(controls.eml "Subject: a\\033[31mred\\177\\001 =?UTF-8?Q?=C2=9Bx?=\\r\\nFrom: \\033]0;title\\007\\n\\nline\\033[2J one\\rline\\302\\233two\\r\\nline three\\n")
run(0 out ${WORK}/controls.eml)
expect("${out}" "Subject: a^[[31mred^?^A �x\n")
expect("${out}" "From:    ^[]0;title^G\n")
expect("${out}" "line^[[2J one\nline�two\nline three\n")
expect_not("${out}" "${ESC}")
expect_not("${out}" "${DEL}")
expect_no_cr("${out_hex}")
run(0 raw --raw ${WORK}/controls.eml)
expect_bytes("${raw_hex}" "Subject: a${ESC}[31mred${DEL}")
expect_bytes("${raw_hex}" "line${ESC}[2J one${CR}line")
# --headers: the written header's CR LF line ends become line ends.
run(0 out --headers ${WORK}/controls.eml)
expect("${out}" "--- header ---\nFrom: ^[]0;title^G\n")
expect_no_cr("${out_hex}")

# --- NUL bytes: what precedes them is shown, the cut is named ----------------
fixture(nul_header.eml "Subject: ab\\000cd\\nFrom: x@example.org\\n\\nbody\\n")
run(1 out ${WORK}/nul_header.eml)
expect("${out_err}" "nul_header.eml: header line cut at a NUL byte (offset 11)")
expect("${out}" "Subject: ab\n")
expect("${out}" "From:    x@example.org\n")
expect("${out}" "--- text ---\nbody")
fixture(nul_body.eml "Subject: s\\n\\nfirst\\000second\\n")
run(1 out ${WORK}/nul_body.eml)
expect("${out_err}" "nul_body.eml: text cut at a NUL byte (offset 17)")
expect("${out}" "--- text ---\nfirst\n")
expect_not("${out}" "second")
fixture(nul.reply "OK\\tbody\\tserver:pop.example.org,port:995,user:anna\\tinfo:<_mail><_uid>U1</_uid></_mail>\\tbody:Hallo\\000rest\\n")
run(1 out --maild ${WORK}/nul.reply)
expect("${out_err}" "nul.reply: text cut at a NUL byte (offset 96)")
expect("${out}" "--- body ---\nHallo\n")

# --- a full disk: the write error is reported ---------------------------------
if(EXISTS /dev/full)
  execute_process(COMMAND ${EMULATOR} ${MAILSHOW} ${first} OUTPUT_FILE /dev/full RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 1)
    message(FATAL_ERROR "mailshow > /dev/full: exit ${rc}, expected 1")
  endif()
  expect("${err}" "mailshow: cannot write the output: ")
endif()

# --- conventions ------------------------------------------------------------
run(0 out --help)
expect("${out}" "Exit codes")
run(0 out --version)
expect("${out}" "mailshow ${VERSION}\n")
run(2 out --bogus ${first})
expect("${out_err}" "unknown option --bogus")
run(2 out)
# - is standard input, for mails and for replies.
run(0 out INPUT ${EXAMPLES}/plain_latin1_qp.eml -)
expect("${out}" "=== (standard input)\n")
expect("${out}" "Subject: Grüße aus Köln")
run(0 out INPUT ${EXAMPLES}/maild_body.reply --maild -)
expect("${out}" "bis Montag!")
# Options after the files count; after -- everything is a file.
run(0 out ${EXAMPLES}/mixed_pdf.eml --raw)
expect_bytes("${out_hex}" "19,99 €.${CR}\n")
run(1 out -- --raw)
expect("${out_err}" "--raw: cannot read")

run(0 out --maild ${EXAMPLES}/maild_overview.reply ${EXAMPLES}/maild_body.reply ${EXAMPLES}/maild_error.reply)
expect("${out}" "[UID-1002] shop@example.com | Ihre Rechnung")
expect("${out}" "bis Montag!")
expect("${out}" "error:   503 password rejected")

# --- lack of memory: reported once per file, with a count, exit 1 -----------
# A mail whose body mailshow can read and copy but the library cannot decode
# in the limit: 3 MB of base64 that decode to HTML in ISO-8859-1. The limit is
# the smallest of a ladder under which the same body without a Content-Type
# (kept raw, nothing decoded) is still shown, so that it holds wherever the
# program's own footprint lands.
if(SANITIZE)
  return()
endif()
string(REPEAT "/Pz8" 19 b64_line)
string(REPEAT "${b64_line}\n" 40000 b64_body)
file(WRITE ${WORK}/big_raw.eml "Subject: kept raw\n\n${b64_body}")
file(WRITE ${WORK}/big_html.eml "Subject: html\nContent-Type: text/html; charset=iso-8859-1\n"
           "Content-Transfer-Encoding: base64\n\n${b64_body}")
# Enough header lines to run out of memory under the limit: a line costs the
# header one block of about 50 bytes on the device.
string(REPEAT "X-A: b\n" 400000 many_lines)
file(WRITE ${WORK}/many_lines.eml "Subject: many\n${many_lines}\nbody\n")
if(EMULATOR)
  set(ladder 0x1200000 0x1400000 0x1600000 0x1800000 0x1A00000 0x1C00000)
else()
  set(ladder 8000 10000 12000 14000 16000 18000 20000 24000)
endif()
set(limit)
foreach(l IN LISTS ladder)
  launch(probe LIMIT ${l} ${WORK}/big_raw.eml)
  if(probe_rc EQUAL 0)
    set(limit ${l})
    break()
  endif()
endforeach()
if(NOT limit)
  message(FATAL_ERROR "no memory limit of ${ladder} lets mailshow show ${WORK}/big_raw.eml")
endif()
message(STATUS "memory limit of the lack-of-memory runs: ${limit}")
run(0 out ${WORK}/big_html.eml)
expect("${out}" "--- text ---\nü")
run(1 out LIMIT ${limit} ${WORK}/big_html.eml)
expect("${out_err}" "big_html.eml: no memory: body not decoded\n")
count("${out_err}" "no memory" n)
if(NOT n EQUAL 1)
  message(FATAL_ERROR "lack of memory reported ${n} times:\n${out_err}")
endif()
run(1 out LIMIT ${limit} ${WORK}/many_lines.eml ${first})
string(REGEX MATCH "many_lines.eml: no memory: [0-9]+ header lines skipped" said "${out_err}")
if(NOT said)
  message(FATAL_ERROR "no count of the skipped header lines:\n${out_err}")
endif()
expect_not("${out_err}" "header line skipped")
expect("${out}" "=== ${first}")
