# Writes OUT as DOS text from the text file IN: CR LF line ends, the last
# line ended too, no tab, at most 80 columns (each checked), ASCII only.
#   cmake -DIN=file -DOUT=FILE.TXT -P dos_text.cmake
file(READ ${IN} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\t" "        " text "${text}")
if(NOT text MATCHES "\n$")
  string(APPEND text "\n")
endif()
if(NOT text MATCHES "^[\n -~]*$")
  message(FATAL_ERROR "${IN}: not plain ASCII text, which DOS text must be")
endif()
# Measured on a copy without semicolons, which would split the list of lines.
string(REPLACE ";" "," probe "${text}")
string(REGEX MATCHALL "[^\n]*\n" lines "${probe}")
foreach(line IN LISTS lines)
  string(LENGTH "${line}" length)
  if(length GREATER 81)
    message(FATAL_ERROR "${IN}: a line longer than 80 columns: ${line}")
  endif()
endforeach()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
