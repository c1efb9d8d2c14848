# Runs mailshow as a newcomer would and checks what it prints and returns.
# -DMAILSHOW=<program> -DEXAMPLES=<dir> -DWORK=<scratch dir> [-DEMULATOR=<runner>]
# [-DVERSION=<project version>] [-DSANITIZE=ON (no memory-limit runs)]
# [-DCHECKER=<test_render, which judges what reaches the terminal> -DCORPUS=<fuzz seeds>]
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
                  RESULT_VARIABLE rc OUTPUT_FILE ${WORK}/stdout ERROR_FILE ${WORK}/stderr)
  file(READ ${WORK}/stdout out)
  file(READ ${WORK}/stderr err)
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

# --- a first line of the Unix mailbox form is no header line -----------------
# mailbox_case(<name> <first line> <From: row> <line of the written header>
# [<not in the output>]): the mail is that line, a From field (unless the
# first line is a From field), a Subject, a Date and a body.
function(mailbox_case name first from_row header_line)
  set(from_field "From: Anna <anna@example.org>\n")
  if(first MATCHES "^From *:")
    set(from_field "")
  endif()
  file(WRITE ${WORK}/${name}.eml "${first}\n${from_field}Subject: ${name}\nDate: Tue, 10 Jan 2006 12:00:00 +0100\n\nHallo\n")
  run(0 out --headers ${WORK}/${name}.eml)
  expect("${out}" "From:    ${from_row}\n")
  expect("${out}" "Subject: ${name}\n")
  expect("${out}" "Date:    Di, 10.01.2006")
  expect("${out}" "\n${header_line}\n")
  expect("${out}" "--- text ---\nHallo\n")
  if(ARGC GREATER 4)
    expect_not("${out}" "${ARGV4}")
  endif()
endfunction()
mailbox_case(mbox_with_date "From anna@example.org Tue Jan 10 12:00:00 2006" "Anna <anna@example.org>"
             "From: Anna <anna@example.org>" "From anna@")
mailbox_case(mbox_without_date "From anna@example.org" "Anna <anna@example.org>"
             "From: Anna <anna@example.org>" "From anna@")
mailbox_case(mbox_daemon_sender "From MAILER-DAEMON  Tue Jan 10 12:00:00 2006" "Anna <anna@example.org>"
             "From: Anna <anna@example.org>" "MAILER-DAEMON")
mailbox_case(mbox_crlf "From anna@example.org Tue Jan 10 12:00:00 2006\r" "Anna <anna@example.org>"
             "From: Anna <anna@example.org>" "From anna@")
mailbox_case(from_field_first "From: Bert <bert@example.org>" "Bert <bert@example.org>"
             "From: Bert <bert@example.org>")
# White space before the colon makes another field name, kept as a field.
mailbox_case(from_spaces_colon "From  : Bert <bert@example.org>" "" "From  : Bert <bert@example.org>")
mailbox_case(from_space_colon "From :Bert" "" "From : Bert")
# Only the first line: a later "From " line is a header line as before.
file(WRITE ${WORK}/mbox_twice.eml "From a@example.org\nFrom b@example.org x: y\nSubject: s\n\nHallo\n")
run(0 out --headers ${WORK}/mbox_twice.eml)
expect("${out}" "\nFrom b@example.org x: y\n")
expect_not("${out}" "From a@")
# The mailbox line alone is no mail.
file(WRITE ${WORK}/mbox_only.eml "From anna@example.org Tue Jan 10 12:00:00 2006\n\nHallo\n")
run(1 out ${WORK}/mbox_only.eml)
expect("${out_err}" "mbox_only.eml: not a mail (no header fields)")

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
# A header cut so that its first line is no field is a mail cut short, shown
# as far as it goes, not "not a mail".
fixture(nul_first_line.eml "Sub\\000ject: x\\nFrom: x@example.org\\n\\nbody\\n")
run(1 out ${WORK}/nul_first_line.eml)
expect("${out_err}" "nul_first_line.eml: header line cut at a NUL byte (offset 3)")
expect_not("${out_err}" "not a mail")
expect("${out}" "From:    x@example.org\n")
expect("${out}" "--- text ---\nbody")
fixture(nul_only_line.eml "\\000Subject: x\\n\\nbody\\n")
run(1 out ${WORK}/nul_only_line.eml)
expect("${out_err}" "nul_only_line.eml: header line cut at a NUL byte (offset 0)")
expect_not("${out_err}" "not a mail")
expect("${out}" "=== ${WORK}/nul_only_line.eml\nFrom:    \n")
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

# --- a field is one text ---------------------------------------------------
# A long subject in CJK, decoded and cut again into lines by the library,
# shows whole: the lines are one text, and no cut falls inside a character.
set(ja "日本語の件名です。")
fixture(long_cjk.eml "Subject: =?UTF-8?Q?=E6=97=A5=E6=9C=AC=E8=AA=9E=E3=81=AE=E4=BB=B6=E5=90=8D=E3=81=A7=E3=81=99=E3=80=82?=${ja}${ja}${ja}\\n ${ja}${ja}${ja}${ja}\\n\\nx\\n")
run(0 out ${WORK}/long_cjk.eml)
expect("${out}" "Subject: ${ja}${ja}${ja}${ja} ${ja}${ja}${ja}${ja}\n")
expect_not("${out}" "�")
run(0 out --raw ${WORK}/long_cjk.eml)
expect("${out}" "Subject: ${ja}${ja}${ja}${ja} ${ja}${ja}${ja}${ja}\n")
# A line end decoded from an encoded word stays in its field: neither the
# field shown nor the header written gains a line of its own.
fixture(decoded_crlf.eml "Subject: =?utf-8?Q?hi=0D=0ABcc:_evil@example.net?=\\nFrom: x@example.org\\n\\nbody\\n")
run(0 out --headers ${WORK}/decoded_crlf.eml)
expect("${out}" "Subject: hi  Bcc: evil@example.net\n")
expect("${out}" "--- header ---\nFrom: x@example.org\nSubject: hi  Bcc: evil@example.net\n--- text ---")
expect_not("${out}" "\nBcc:")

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

# --- nothing but well-formed UTF-8 reaches the terminal ----------------------
# Standard output and error of the last run hold only well-formed UTF-8
# without C0 controls but TAB and LF, DEL or C1 controls, as CHECKER judges.
function(expect_terminal_text what)
  execute_process(COMMAND ${EMULATOR} ${CHECKER} --check ${WORK}/stdout ${WORK}/stderr
                  RESULT_VARIABLE rc ERROR_VARIABLE why)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what}: not text for a terminal: ${why}")
  endif()
endfunction()

# shows(<name> <printf format> <expected> [args...]): mailshow [args] on the
# fixture shows <expected> on standard output (then in <out>), and nothing
# else gets through.
function(shows name format expected)
  fixture(${name} "${format}")
  run(0 out ${ARGN} ${WORK}/${name})
  expect("${out}" "${expected}")
  expect_terminal_text(${name})
  set(out "${out}" PARENT_SCOPE)
endfunction()

# Raw C1 controls (9B CSI, 9D OSC, 9C ST) and ill-formed sequences, through
# every road of a mail and of the daemon's replies. An 8-bit terminal takes
# the raw byte 9B as CSI: shown, these would clear the screen and retitle it.
set(utf8_plain "Content-Type: text/plain; charset=utf-8\\n")
shows(subject_c1.eml "Subject: =?UTF-8?Q?=9B2J=9BH=9D2;TITLE=9C?=\\n\\nx\\n" "Subject: �2J�H�2;TITLE�\n")
shows(subject_overlong.eml "Subject: =?UTF-8?B?wJvggps=?=\\n\\nx\\n" "Subject: �����\n")
shows(from_c1.eml "From: =?UTF-8?Q?a=9B[2J=C0=9Bb?= <a@example.org>\\n\\nx\\n" "From:    a�[2J��b <a@example.org>\n")
shows(body_plain.eml "${utf8_plain}\\nA\\2332JB\\355\\240\\200C\\364\\220\\200\\200D\\345\\275\\n"
      "--- text ---\nA�2JB���C����D��\n")
shows(body_qp.eml "${utf8_plain}Content-Transfer-Encoding: quoted-printable\\n\\nA=9B=C0=9BB=F5\\n"
      "--- text ---\nA���B�\n")
shows(body_base64.eml "${utf8_plain}Content-Transfer-Encoding: base64\\n\\nQZtC5L0K\\n" "--- text ---\nA�B��\n")
shows(body_html.eml "Content-Type: text/html; charset=utf-8\\n\\n<p>A\\233[2JB\\302\\235C</p>\\n" "A�[2JB�C")
# A bidirectional override is no command: it is shown as it is.
string(ASCII 226 128 174 RLO)
shows(bidi.eml "Subject: =?UTF-8?Q?=E2=80=AEabc?=\\n\\n\\342\\200\\256def\\n" "Subject: ${RLO}abc\n")
expect("${out}" "--- text ---\n${RLO}def\n")
shows(overview_c1.reply "OK\\toverview\\tserver:pop\\233.example.org,port:995,user:a\\300\\257\\tnumber:1\\tnumber_new:0\\tnumber_marked:0\\tlist:<_mail><_from>\\2332J</_from><_subject>\\2352;T\\234</_subject><_uid>U\\377</_uid><_date_sec>0</_date_sec><_state>read</_state><_attach>no</_attach></_mail>\\n"
      "  [U�] �2J | �2;T� |" --maild)
expect("${out}" "server:  pop�.example.org port 995 user a��\n")
shows(body_c1.reply "OK\\tbody\\tserver:pop.example.org,port:995,user:anna\\tinfo:<_mail><_uid>U\\355\\240\\200</_uid></_mail>\\tbody:A\\2332JB\\r\\nC\\n"
      "uid:     U���\n--- body ---\nA�2JB\nC\n" --maild)
shows(error_c1.reply "ERROR\\toverview\\t503\\tx\\tserver:pop.example.org,port:110,user:anna\\tno \\233\\300\\233\\n"
      "error:   503 no ���" --maild)
# --raw keeps the bytes.
run(0 out --raw ${WORK}/from_c1.eml)
string(ASCII 155 CSI)
string(ASCII 192 C0)
expect_bytes("${out_hex}" "From:    a${CSI}[2J${C0}${CSI}b <a@example.org>\n")

# File names, in the heading and in the messages on standard error.
set(hostile_name "${WORK}/n${CSI}2J${C0}${CSI}${ESC}.eml")
file(WRITE "${hostile_name}" "Subject: s\n\nx\n")
run(1 out "${hostile_name}" "${WORK}/gone${CSI}2J.eml")
expect("${out}" "=== ${WORK}/n�2J��^[.eml\n")
expect("${out_err}" "gone�2J.eml: cannot read")
expect_terminal_text("hostile file names")
# --raw is for the libraries' texts; a file name is shown as ever.
run(0 out --raw "${hostile_name}")
expect("${out}" "=== ${WORK}/n�2J��^[.eml\n")

# The whole corpus: the sample mails and replies, and the fuzz seeds of whole
# mails, header lines, encoded words and daemon replies.
file(GLOB replies ${EXAMPLES}/*.reply)
launch(r ${mails})
expect_terminal_text("examples")
launch(r --headers ${mails})
expect_terminal_text("examples with --headers")
launch(r --maild ${replies})
expect_terminal_text("example replies")
file(GLOB seeds ${CORPUS}/body/*)
launch(r --headers ${seeds})
expect_terminal_text("corpus/body")
launch(r --no-html ${seeds})
expect_terminal_text("corpus/body without HTML")
# The first line of a header seed is a pattern, the rest header lines; a seed
# of encoded words is a subject; the first byte of a reply seed picks the
# parser, mailshow picks it from the reply.
set(shaped)
file(GLOB seeds ${CORPUS}/header*/*)
foreach(seed IN LISTS seeds)
  get_filename_component(kind ${seed} DIRECTORY)
  get_filename_component(kind ${kind} NAME)
  get_filename_component(base ${seed} NAME)
  file(READ ${seed} text)
  if(kind STREQUAL "header")
    string(FIND "${text}" "\n" lf)
    math(EXPR lf "${lf} + 1")
    string(SUBSTRING "${text}" ${lf} -1 text)
  else()
    set(text "Subject: ${text}\n")
  endif()
  file(WRITE ${WORK}/${kind}_${base}.eml "${text}\nbody\n")
  list(APPEND shaped ${WORK}/${kind}_${base}.eml)
endforeach()
launch(r --headers ${shaped})
expect_terminal_text("corpus/header and corpus/header_words")
set(shaped)
file(GLOB seeds ${CORPUS}/maild/*)
foreach(seed IN LISTS seeds)
  get_filename_component(base ${seed} NAME)
  file(READ ${seed} text HEX)
  string(SUBSTRING "${text}" 2 -1 text)
  # From hexadecimal back to bytes, through printf's octal escapes.
  string(REGEX MATCHALL ".." pairs "${text}")
  set(format)
  foreach(pair IN LISTS pairs)
    math(EXPR byte "0x${pair}" OUTPUT_FORMAT DECIMAL)
    math(EXPR o1 "${byte} / 64")
    math(EXPR o2 "(${byte} / 8) % 8")
    math(EXPR o3 "${byte} % 8")
    string(APPEND format "\\${o1}${o2}${o3}")
  endforeach()
  fixture(maild_${base}.reply "${format}")
  list(APPEND shaped ${WORK}/maild_${base}.reply)
endforeach()
launch(r --maild ${shaped})
expect_terminal_text("corpus/maild")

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
