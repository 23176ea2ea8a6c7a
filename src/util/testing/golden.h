// Data-driven golden tests: one test per data file or case directory, registered at run time,
// whose output is compared with an expected file. With UPDATE_GOLDEN set in the environment the
// expected files are rewritten from the actual output instead, to be reviewed like code.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ruleward::util::testing {

// The regular files directly in `dir` (or anywhere below it, with `recursive`) whose extension
// is `extension` (".ruleward"), sorted. An absent directory has none.
std::vector<std::filesystem::path> ListFiles(const std::filesystem::path& dir,
                                             const std::string& extension, bool recursive = false);

// The directories directly in `dir`, sorted. An absent directory has none.
std::vector<std::filesystem::path> ListDirs(const std::filesystem::path& dir);

// Registers one test of `suite` per path, named `name(path)` (the path's stem by default), whose
// body is `body(path)`. Call it before the tests run, from a namespace-scope initializer.
void RegisterEach(const std::string& suite, const std::vector<std::filesystem::path>& paths,
                  std::function<void(const std::filesystem::path&)> body,
                  std::function<std::string(const std::filesystem::path&)> name = nullptr);

// Whether UPDATE_GOLDEN is set: expected files are to be rewritten rather than compared.
bool UpdatingGolden();

// The contents of the file at `path`; a file that cannot be read fails the current test and
// reads as empty.
std::string ReadText(const std::filesystem::path& path);

// Writes `text` to `path`, creating the directories above it.
void WriteText(const std::filesystem::path& path, const std::string& text);

// Compares `got` with the expected file at `path`, printing the actual text on a mismatch.
// Without `absent` the file must exist; with it, a missing file expects `absent`, and an update
// removes the file where `got` equals `absent`. Under UPDATE_GOLDEN the file is rewritten.
void ExpectGolden(const std::filesystem::path& path, const std::string& got,
                  const std::optional<std::string>& absent = std::nullopt);

}  // namespace ruleward::util::testing
