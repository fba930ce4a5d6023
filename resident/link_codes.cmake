# The .set lines of the compiled link_codes.cpp (IN) into OUT.
file(STRINGS ${IN} lines REGEX "^[ \t]*\\.set ")
list(TRANSFORM lines STRIP)
list(JOIN lines "\n" text)
file(WRITE ${OUT}.next "// Generated from resident/link_codes.cpp: the link's codes and sizes.\n${text}\n")
file(COPY_FILE ${OUT}.next ${OUT} ONLY_IF_DIFFERENT)
