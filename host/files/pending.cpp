// Commands whose bodies have not landed yet answer one clear text.
#include "files/files.h"

namespace vm::files {
namespace {
// Builds the failure each unfinished command returns: the fixed text with the command's name
// appended.
std::unexpected<std::string> pending(const char* name) {
  return fail(std::string("命令尚未实现: ") + name);
}
}  // namespace

// Each of these returns that failure without looking at its arguments.
Result<Bytes> read_file(const std::string&) { return pending("read_file"); }
Result<std::string> read_text(const std::string&) { return pending("read_text"); }
Result<void> write_file(const std::optional<std::string>&, const Bytes*) {
  return pending("write_file");
}
Result<void> write_text(const std::string&, const std::string&) { return pending("write_text"); }
Result<void> write_text_atomic(const std::string&, const std::string&) {
  return pending("write_text_atomic");
}
// A default FileInfo, the answer file_info gives elsewhere for a path that names nothing, so here
// every path reads as missing.
FileInfo file_info(const std::string&) { return {}; }
Result<void> make_dir(const std::string&) { return pending("make_dir"); }
// Does nothing and reports nothing.
void remove_empty_dir(const std::string&) {}
Result<void> remove_file(const std::string&) { return pending("remove_file"); }
Result<void> reveal_file(const std::string&) { return pending("reveal_file"); }
Result<std::string> file_md5(const std::string&) { return pending("file_md5"); }

}  // namespace vm::files

