# Writes OUTPUT, a C++ source defining WebPlayerFiles() over the bytes of
# the files in INPUTS (a ;-list), each named by its file name.
set(_body "")
set(_table "")
set(_index 0)
foreach(_file IN LISTS INPUTS)
  file(READ "${_file}" _hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," _bytes "${_hex}")
  get_filename_component(_name "${_file}" NAME)
  string(APPEND _body "const char kFile${_index}[] = {${_bytes} 0};\n")
  string(APPEND _table "      {\"${_name}\", kFile${_index}, sizeof kFile${_index} - 1},\n")
  math(EXPR _index "${_index} + 1")
endforeach()
file(WRITE "${OUTPUT}.new" "// Generated from resources/web by embed_files.cmake.
#include \"core/web/web_player_files.h\"

namespace tavisk {
namespace {
${_body}}  // namespace

const std::vector<WebPlayerFile>& WebPlayerFiles() {
  static const std::vector<WebPlayerFile> files{
${_table}  };
  return files;
}

}  // namespace tavisk
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
