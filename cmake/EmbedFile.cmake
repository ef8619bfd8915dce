# cmake -DINPUT=FILE -DOUTPUT=FILE.cpp -DNAME=kName -DNAMESPACE=ns -P EmbedFile.cmake
# Writes a C++ source that holds INPUT's bytes as `const char NAME[]` (no
# terminating zero) and its length as `const std::size_t NAMESize`.
file(READ ${INPUT} bytes HEX)
string(LENGTH "${bytes}" hex_length)
math(EXPR length "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${bytes}")
# Sixteen bytes a line.
string(REGEX REPLACE "(('[^']+',){16})" "\\1\n    " bytes "${bytes}")
get_filename_component(input_name ${INPUT} NAME)
file(WRITE ${OUTPUT}.new "// ${input_name}, as the program serves it (made by cmake/EmbedFile.cmake).
#include <cstddef>

namespace ${NAMESPACE} {

extern const char ${NAME}[];
extern const std::size_t ${NAME}Size;
const char ${NAME}[] = {
    ${bytes}0};
const std::size_t ${NAME}Size = ${length};

}  // namespace ${NAMESPACE}
")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
