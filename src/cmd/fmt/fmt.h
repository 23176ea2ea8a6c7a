// `ruleward fmt`: rewrites policy files into the canonical layout of the printer.
//
// Each argument is a policy file, a directory (every `.ruleward` file under it, hidden
// directories skipped) or `-` for standard input. By default files are rewritten in place;
// `-write=false` prints the formatted text instead, and `-check` only lists the files that
// would change. A file is rewritten by writing a temporary file beside it and renaming it over
// the original, so it is never left half-written; it keeps its permission bits. Only regular
// files are rewritten: naming a FIFO or device without `-write=false` is an error.
//
// The formatted text of a file is parsed again before it is delivered in any mode: should the
// printer ever turn a valid file into one that does not parse, that file fails and is left as
// it was.
//
// Exit codes: 0 success; 1 usage error or a file that cannot be read, parsed, formatted or
// written (reported through `Ui.Error`; the files after it are not processed); 2 with
// `-check` when some file needs formatting.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cmd/cli/cli.h"
#include "cmd/cli/meta.h"
#include "util/result.h"

namespace ruleward::ast {
struct File;
}
namespace ruleward::token {
class FileSet;
}

namespace ruleward::fmtcmd {

// Prints the parsed policy `file` in canonical layout, appending the text to `*out`.
using PrintFunc = std::function<util::Status(std::string* out, const token::FileSet& fset,
                                             const ast::File* file)>;

// The canonical printer, with a fresh size cache for each file.
util::Status PrintPolicy(std::string* out, const token::FileSet& fset, const ast::File* file);

class FmtCommand final : public cli::Command, public cli::Meta {
 public:
  explicit FmtCommand(std::shared_ptr<cli::Ui> ui) : cli::Meta(std::move(ui)) {}

  std::string Help() override;
  std::string Synopsis() override;
  int Run(const std::vector<std::string>& args) override;

  // The descriptors `-` reads from and formatted text is written to; tests redirect them.
  int Stdin = 0;
  int Stdout = 1;
  // The printer; tests substitute a faulty one to see that its output is checked.
  PrintFunc Print = PrintPolicy;
};

// How the formatted text of one file is delivered.
enum class WriteMode {
  File,    // rewrite the file named by the argument
  Stdout,  // copy the text to standard output
  Name,    // print the argument through `Ui.Output` if formatting changes the file
};

// Replaces the contents of the file `path` with `data`: the text goes to a new file in the
// same directory, which is then renamed over the original (the target, if `path` is a
// symbolic link), keeping its permission bits (0644 if the file no longer exists), so a crash
// or a full disk never leaves half a file. The file is rewritten in place instead, keeping its
// inode, when it has several hard links (so that every name sees the new text) and when it is
// writable but may not be replaced (its directory is not writable, or is sticky and the file
// someone else's).
//
// Fails, without touching anything, with "open PATH: not a regular file" for a FIFO, device or
// socket, "open PATH: is a directory" for a directory, "open PATH: REASON" when the file is not
// writable, and "create temporary file DIR/.NAME.fmt-XXXXXX: REASON" when the temporary file
// cannot be made; later steps fail with "write TEMP: REASON", "rename TEMP PATH: REASON" and the
// like, leaving the original as it was. An in-place rewrite reserves the space for the text
// before writing (where the file system can), so a full disk fails before the file changes; a
// crash or an error while writing in place can leave it partly rewritten.
util::Status WriteFileAtomic(const std::string& path, std::string_view data);

}  // namespace ruleward::fmtcmd
