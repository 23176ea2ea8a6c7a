// Static checks run on a parsed policy or module before it is evaluated: a `main` rule exists,
// import paths are usable and never assigned to, `break` and `continue` sit inside loops,
// `append` is not used for its value, parameter defaults are constants, and parameter names
// collide with neither imports nor predeclared names. The checks never evaluate anything.
//
// Threading: every checker may be used from several threads at once. Only `CheckParamDefault`
// keeps state (the file set of the check in progress) and it serialises its checks with a lock.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lang/ast/ast.h"
#include "lang/token/position.h"
#include "util/error.h"
#include "util/result.h"

namespace ruleward::semantic {

// Names of the rules a check enforces, as carried by `CheckError::Type`.
using CheckType = std::string_view;
inline constexpr CheckType CheckTypeNoMain = "no-main";
inline constexpr CheckType CheckTypeImportBadPath = "import-bad-path";
inline constexpr CheckType CheckTypeImportIdentRequired = "import-ident-required";
inline constexpr CheckType CheckTypeImportAssignProhibited = "import-assign-prohibited";
inline constexpr CheckType CheckTypeBreak = "break";
inline constexpr CheckType CheckTypeAppendAssign = "append-assign";
inline constexpr CheckType CheckTypeParamDefaultTypeProhibited = "param-default-type-prohibited";
inline constexpr CheckType CheckTypeParamDefaultIdentProhibited = "param-default-ident-prohibited";
inline constexpr CheckType CheckTypeParamImportConflict = "param-import-conflict";
inline constexpr CheckType CheckTypeParamPredeclaredConflict = "param-predeclared-conflict";

// The error every checker reports, as the cause of a `util::Error` whose text is `Text()`.
struct CheckError : util::ErrorCause {
  std::string Type;                         // the `CheckType`
  const token::FileSet* FileSet = nullptr;  // resolves `Pos`; not owned
  token::Pos Pos;                           // `NoPos` when the error has no location
  std::string Message;

  // "file:line:column: message" (the position adjusted by line directives) when `Pos` is
  // valid, else the message alone.
  std::string Text() const;
};

// Which check a checker performs; checkers are compared by kind when skipping.
enum class CheckerKind {
  Main,
  ImportSpec,
  ImportAssignment,
  Break,
  Append,
  ParamDefault,
  ParamImportConflicts,
  ParamPredeclared,
};

// One static check. `Check` returns success, an error whose cause is a `CheckError`, or, for
// several findings, an error whose cause is a `util::MultiError` of such errors.
class Checker {
 public:
  virtual ~Checker() = default;
  virtual CheckerKind Kind() const = 0;
  virtual util::Status Check(const ast::File& file, const token::FileSet& fset) const = 0;
};

// A policy must assign `main` at top level: "\"main\" rule was not found, every policy must
// have a \"main\" rule" (no position).
class MainChecker final : public Checker {
 public:
  CheckerKind Kind() const override { return CheckerKind::Main; }
  util::Status Check(const ast::File& file, const token::FileSet& fset) const override;
};

// Import paths must be valid ("invalid import path %q") and, without `as`, identifiers
// ("import path %q cannot be used as an identifier; use the \"as\" clause to specify a local
// name for this import").
class ImportSpecChecker final : public Checker {
 public:
  CheckerKind Kind() const override { return CheckerKind::ImportSpec; }
  util::Status Check(const ast::File& file, const token::FileSet& fset) const override;
};

// No assignment may target an import, directly or through selectors and indexes:
// "assignment to import %q prohibited".
class ImportAssignmentChecker final : public Checker {
 public:
  CheckerKind Kind() const override { return CheckerKind::ImportAssignment; }
  util::Status Check(const ast::File& file, const token::FileSet& fset) const override;
};

// `break` and `continue` only inside `for` loops: "`break` found outside of a for loop".
class BreakChecker final : public Checker {
 public:
  CheckerKind Kind() const override { return CheckerKind::Break; }
  util::Status Check(const ast::File& file, const token::FileSet& fset) const override;
};

// A top-level assignment may not take the value of `append(...)`.
class AppendChecker final : public Checker {
 public:
  CheckerKind Kind() const override { return CheckerKind::Append; }
  util::Status Check(const ast::File& file, const token::FileSet& fset) const override;
};

// Parameter defaults must be literals, `true`/`false`, signed numbers, or lists and maps of
// these.
class ParamDefaultChecker final : public Checker {
 public:
  CheckerKind Kind() const override { return CheckerKind::ParamDefault; }
  util::Status Check(const ast::File& file, const token::FileSet& fset) const override;

 private:
  void checkExpr(const ast::Expr* e, std::vector<util::Error>& errs) const;

  mutable std::mutex mu;
  mutable const token::FileSet* fset = nullptr;  // Guarded by mu.
};

// A parameter may not share its name with an import: "parameter name %q already exists as an
// import".
class ParamImportConflictsChecker final : public Checker {
 public:
  CheckerKind Kind() const override { return CheckerKind::ParamImportConflicts; }
  util::Status Check(const ast::File& file, const token::FileSet& fset) const override;
};

// A parameter may not be named `print` or `undefined`: "parameter name cannot be %s".
class ParamPredeclaredChecker final : public Checker {
 public:
  CheckerKind Kind() const override { return CheckerKind::ParamPredeclared; }
  util::Status Check(const ast::File& file, const token::FileSet& fset) const override;
};

// The shared checker instances.
extern const MainChecker CheckMain;
extern const ImportSpecChecker CheckImportSpec;
extern const ImportAssignmentChecker CheckImportAssignment;
extern const BreakChecker CheckBreak;
extern const AppendChecker CheckAppend;
extern const ParamDefaultChecker CheckParamDefault;
extern const ParamImportConflictsChecker CheckParamImportConflicts;
extern const ParamPredeclaredChecker CheckParamPredeclared;

// The argument of `Check`.
struct CheckOpts {
  const ast::File* File = nullptr;
  const token::FileSet* FileSet = nullptr;
  std::vector<const Checker*> SkipCheckers;  // checkers of these kinds do not run
};

// Runs the checkers in order (main, import spec, import assignment, break, append, parameter
// default, parameter/import conflicts, predeclared parameters), skipping those whose kind is in
// `SkipCheckers`. Returns success, or an error whose cause is a `util::MultiError` holding every
// finding (each with a `CheckError` cause) in checker order, and within a checker in source
// order; its text is that list's text ("1 error occurred:\n\t* ...\n\n").
util::Status Check(const CheckOpts& opts);

}  // namespace ruleward::semantic
