# Debian's copyright file for the .deb and the .tar.gz, written to
# ${PROJECT_BINARY_DIR}/copyright from packaging/copyright.in, with the
# copyright line and the license text of LICENSE: the license is stated once,
# in LICENSE. A license text in that format has each line indented by one
# space and each blank line written as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE MMLCONV_LICENSE)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" MMLCONV_COPYRIGHT "${MMLCONV_LICENSE}")
set(MMLCONV_COPYRIGHT ${CMAKE_MATCH_1})
string(REGEX REPLACE ".*(Permission is hereby granted)" "\\1" MMLCONV_EXPAT "${MMLCONV_LICENSE}")
string(STRIP "${MMLCONV_EXPAT}" MMLCONV_EXPAT)
string(REPLACE "\n\n" "\n.\n" MMLCONV_EXPAT " ${MMLCONV_EXPAT}")
string(REPLACE "\n" "\n " MMLCONV_EXPAT "${MMLCONV_EXPAT}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)
