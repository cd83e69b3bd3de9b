# Writes a man page (section 8) around the text of `chat_server --help`.
# -D PROGRAM=... -D OUTPUT=... -D VERSION=...
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed")
endif()
# roff takes a backslash as an escape and a leading dot or quote as a request.
string(REPLACE "\\" "\\e" help "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
file(WRITE ${OUTPUT} ".TH CHAT_SERVER 8 \"\" \"chat_server ${VERSION}\" \"System Administration\"
.SH NAME
chat_server \\- the chat's WebSocket server
.SH DESCRIPTION
.nf
${help}.fi
.SH FILES
/etc/mivo/chat_server.conf
.SH SEE ALSO
systemctl(1), the chat_server.service unit
")
