/*
 * Implements the static checks declared alongside: each checker inspects the parsed file's
 * statements, imports or parameters without evaluating anything. `newError` wraps each finding as
 * a `CheckError` cause inside a `util::Error`. `result` folds one checker's findings into a single
 * status. `Check` runs the shared instances in a fixed order, skips kinds the caller names, and
 * gathers every failure into one `MultiError`. `ParamDefaultChecker` is the only one with state:
 * it stores the file set in a member, under its mutex, for the duration of a check so its
 * recursive helper can build errors.
 */
#include "lang/semantic/semantic.h"

#include <memory>

#include "lang/token/token.h"
#include "util/multi_error.h"
#include "util/quote.h"
#include "util/unquote.h"
#include "util/utf8.h"

namespace ruleward::semantic {

using ast::NodeKind;
using token::Token;

// The shared instances whose addresses `Check` runs; callers can also pass them in `SkipCheckers`.
const MainChecker CheckMain;
const ImportSpecChecker CheckImportSpec;
const ImportAssignmentChecker CheckImportAssignment;
const BreakChecker CheckBreak;
const AppendChecker CheckAppend;
const ParamDefaultChecker CheckParamDefault;
const ParamImportConflictsChecker CheckParamImportConflicts;
const ParamPredeclaredChecker CheckParamPredeclared;

std::string CheckError::Text() const {
  // Both a valid position and a file set are needed to print a location. `MainChecker`'s `NoPos`
  // error therefore prints as the bare message.
  if (Pos.IsValid() && FileSet != nullptr) {
    return FileSet->Position(Pos).String() + ": " + Message;
  }
  return Message;
}

namespace {

util::Error newError(CheckType type, const token::FileSet* fset, token::Pos pos,
                     std::string message) {
  // `Type` is copied into a `std::string` because `CheckType` is only a view. The error's text is
  // computed once from the cause, so the two always agree.
  auto cause = std::make_shared<CheckError>();
  cause->Type = std::string(type);
  cause->FileSet = fset;
  cause->Pos = pos;
  cause->Message = std::move(message);
  std::string text = cause->Text();
  return util::Error(std::move(text), std::move(cause));
}

// One error as is, several as a `MultiError`, none as success.
util::Status result(const std::vector<util::Error>& errs) {
  // A single finding is returned as is, keeping its `CheckError` cause; several are wrapped in a
  // `MultiError`.
  if (errs.empty()) return util::OkStatus();
  if (errs.size() == 1) return errs.front();
  util::MultiError list;
  for (const util::Error& e : errs) list.Append(e);
  return list.ErrorOrNone();
}

// The unquoted path of an import; empty when the literal does not unquote.
std::string importPath(const ast::ImportSpec* spec) {
  if (spec->Path == nullptr) return "";
  util::Result<std::string> path = util::Unquote(spec->Path->Value);
  // A literal that fails to unquote yields an empty path, which `validImportPath` then rejects.
  return path.has_value() ? std::move(path).value() : std::string();
}

std::string_view pathLiteral(const ast::ImportSpec* spec) {
  // The raw literal, quotes included, for quoting in messages; empty when the import has no path
  // node.
  return spec->Path == nullptr ? std::string_view() : spec->Path->Value;
}

token::Pos pathPos(const ast::ImportSpec* spec) {
  // Without a path literal, errors point at the import spec itself.
  return spec->Path == nullptr ? spec->Pos() : spec->Path->Pos();
}

// The name an import binds: its `as` name, else its unquoted path.
std::string importName(const ast::ImportSpec* spec) {
  if (spec->Name != nullptr) return std::string(spec->Name->Name);
  return importPath(spec);
}

// A usable import path: not empty, and only graphic characters other than blanks, U+FFFD and
// the ASCII punctuation that has a meaning of its own in paths and expressions.
bool validImportPath(std::string_view path) {
  constexpr std::string_view illegal = "!\"#$%&'()*,:;<=>?[\\]^{|}`";
  // Checked rune by rune: "lib/strings" passes because `/` and `.` are not listed, "a b" fails on
  // the blank and "x:y" fails on the colon. Non-ASCII graphic runes are never matched against the
  // list.
  if (path.empty()) return false;
  while (!path.empty()) {
    util::DecodedRune d = util::DecodeRune(path);
    char32_t r = d.rune;
    // An undecodable byte and a literal U+FFFD both decode to `RuneError`, so both are rejected.
    if (r == util::RuneError || !util::IsPrint(r) || util::IsSpace(r)) return false;
    if (r < 0x80 && illegal.find(static_cast<char>(r)) != std::string_view::npos) return false;
    path.remove_prefix(d.width);
  }
  return true;
}

// The identifier at the root of an assignment target: the target itself, or the identifier
// found by following the operands of selectors and indexes; null for anything else.
const ast::Ident* rootIdent(const ast::Expr* e) {
  // Example: for `a.b[0].c = 1` the walk goes from the selector `.c` to the index, then to `.b`,
  // and returns `a`. A target rooted in a call, such as `f().x`, yields null.
  while (e != nullptr) {
    switch (e->kind()) {
      case NodeKind::Ident:
        return static_cast<const ast::Ident*>(e);
      case NodeKind::SelectorExpr:
        e = static_cast<const ast::SelectorExpr*>(e)->X;
        break;
      case NodeKind::IndexExpr:
        e = static_cast<const ast::IndexExpr*>(e)->X;
        break;
      default:
        return nullptr;
    }
  }
  return nullptr;
}

bool isIdent(const ast::Expr* e, std::string_view name) {
  // True only for a bare identifier of exactly that name.
  const auto* id = ast::As<ast::Ident>(e);
  return id != nullptr && id->Name == name;
}

}  // namespace

util::Status MainChecker::Check(const ast::File& file, const token::FileSet& fset) const {
  // Only top-level statements are searched, and the first `main = ...` ends the search. A target
  // like `main.x` is not a bare identifier and does not count.
  for (const ast::Stmt* stmt : file.Stmts) {
    const auto* assign = ast::As<ast::AssignStmt>(stmt);
    if (assign != nullptr && isIdent(assign->Lhs, "main")) return util::OkStatus();
  }
  return newError(CheckTypeNoMain, &fset, token::NoPos,
                  "\"main\" rule was not found, every policy must have a \"main\" rule");
}

util::Status ImportSpecChecker::Check(const ast::File& file, const token::FileSet& fset) const {
  std::vector<util::Error> errs;
  for (const ast::ImportSpec* spec : file.Imports) {
    std::string path = importPath(spec);
    // An invalid path skips the identifier check, so one import is never reported twice here.
    if (!validImportPath(path)) {
      errs.push_back(newError(CheckTypeImportBadPath, &fset, pathPos(spec),
                              "invalid import path " + util::Quote(pathLiteral(spec))));
      continue;
    }
    // Without `as` the path itself must be an identifier: "strings" passes, while "lib/strings"
    // needs an `as` name.
    if (spec->Name == nullptr && !token::IsValidIdent(path)) {
      errs.push_back(newError(CheckTypeImportIdentRequired, &fset, pathPos(spec),
                              "import path " + util::Quote(pathLiteral(spec)) +
                                  " cannot be used as an identifier; use the \"as\" clause to "
                                  "specify a local name for this import"));
    }
  }
  return result(errs);
}

util::Status ImportAssignmentChecker::Check(const ast::File& file,
                                            const token::FileSet& fset) const {
  // With no imports there is no name to protect, so the walk is skipped.
  if (file.Imports.empty()) return util::OkStatus();
  std::vector<std::string> names;
  for (const ast::ImportSpec* spec : file.Imports) names.push_back(importName(spec));

  std::vector<util::Error> errs;
  auto visit = [&](const ast::Node* node) {
    const auto* assign = ast::As<ast::AssignStmt>(node);
    // Non-assignment nodes return true so that assignments nested in bodies are still reached.
    // Example: with `import "strings"`, `strings.x = 1` is reported at the position of `strings`.
    if (assign == nullptr) return true;
    const ast::Ident* root = rootIdent(assign->Lhs);
    if (root != nullptr) {
      for (const std::string& name : names) {
        if (name == root->Name) {
          errs.push_back(
              newError(CheckTypeImportAssignProhibited, &fset, root->Pos(),
                       "assignment to import " + util::Quote(root->Name) + " prohibited"));
          // One error per assignment, even if several imports bind the same name.
          break;
        }
      }
    }
    return false;  // the inside of an assignment is not examined
  };
  for (const ast::Stmt* stmt : file.Stmts) ast::Inspect(stmt, visit);
  return result(errs);
}

util::Status BreakChecker::Check(const ast::File& file, const token::FileSet& fset) const {
  std::vector<util::Error> errs;
  auto visit = [&](const ast::Node* node) {
    if (node->kind() == NodeKind::ForStmt) return false;  // anything goes inside a loop
    // Each branch statement reached outside a loop is reported with its own token, e.g.
    // "`continue` found outside of a for loop".
    if (const auto* branch = ast::As<ast::BranchStmt>(node)) {
      errs.push_back(newError(CheckTypeBreak, &fset, branch->TokPos,
                              "`" + branch->Tok.String() + "` found outside of a for loop"));
    }
    return true;
  };
  for (const ast::Stmt* stmt : file.Stmts) ast::Inspect(stmt, visit);
  return result(errs);
}

util::Status AppendChecker::Check(const ast::File& file, const token::FileSet& fset) const {
  std::vector<util::Error> errs;
  for (const ast::Stmt* stmt : file.Stmts) {
    const auto* assign = ast::As<ast::AssignStmt>(stmt);
    if (assign == nullptr) continue;
    const auto* call = ast::As<ast::CallExpr>(assign->Rhs);
    // Only a top-level assignment whose right side is the call itself counts; `x = f(append(a,
    // 1))` is not reported.
    if (call == nullptr || !isIdent(call->Fun, "append")) continue;
    errs.push_back(newError(CheckTypeAppendAssign, &fset, assign->Pos(),
                            "\"append\" was used in a way that expected a return value. The "
                            "value of \"append\" is undefined"));
  }
  return result(errs);
}

util::Status ParamDefaultChecker::Check(const ast::File& file, const token::FileSet& set) const {
  // The lock is held for the whole check because `checkExpr` reads the member `fset`. Concurrent
  // checks therefore run one after another, and the member is cleared before the lock is released.
  std::lock_guard lock(mu);
  fset = &set;
  std::vector<util::Error> errs;
  for (const ast::ParamSpec* param : file.Params) {
    if (param->Default != nullptr) checkExpr(param->Default, errs);
  }
  fset = nullptr;
  return result(errs);
}

void ParamDefaultChecker::checkExpr(const ast::Expr* e, std::vector<util::Error>& errs) const {
  // Accepted forms return early, and every rejected form breaks out to the single type error at
  // the end. Example: `-5` passes, `!true` is reported at the unary expression, and `[1, x]` is
  // reported at `x` only.
  switch (e->kind()) {
    case NodeKind::BasicLit:
      return;
    case NodeKind::Ident: {
      const auto* id = static_cast<const ast::Ident*>(e);
      // Any other identifier gets its own error and returns, so it never also receives the type
      // error.
      if (id->Name == "true" || id->Name == "false") return;
      errs.push_back(
          newError(CheckTypeParamDefaultIdentProhibited, fset, id->Pos(),
                   "identifier " + util::Quote(id->Name) + " not allowed as parameter default"));
      return;
    }
    case NodeKind::UnaryExpr: {
      const auto* u = static_cast<const ast::UnaryExpr*>(e);
      // Only unary `+` and `-` with an operand pass; the operand is then checked in turn.
      if ((u->Op == Token::ADD || u->Op == Token::SUB) && u->X != nullptr) {
        checkExpr(u->X, errs);
        return;
      }
      break;
    }
    case NodeKind::ListLit:
      for (const ast::Expr* elt : static_cast<const ast::ListLit*>(e)->Elts) checkExpr(elt, errs);
      return;
    case NodeKind::MapLit: {
      bool allPairs = true;
      for (const ast::Expr* elt : static_cast<const ast::MapLit*>(e)->Elts) {
        const auto* kv = ast::As<ast::KeyValueExpr>(elt);
        // Elements that are not complete key-value pairs are skipped, so the remaining pairs are
        // still checked, and the map itself is then reported.
        if (kv == nullptr || kv->Key == nullptr || kv->Value == nullptr) {
          allPairs = false;
          continue;
        }
        checkExpr(kv->Key, errs);
        checkExpr(kv->Value, errs);
      }
      if (allPairs) return;
      break;
    }
    default:
      break;
  }
  errs.push_back(newError(CheckTypeParamDefaultTypeProhibited, fset, e->Pos(),
                          "invalid expression for parameter default, must be a basic literal, "
                          "boolean, list, or map"));
}

util::Status ParamImportConflictsChecker::Check(const ast::File& file,
                                                const token::FileSet& fset) const {
  std::vector<util::Error> errs;
  for (const ast::ParamSpec* param : file.Params) {
    if (param->Name == nullptr) continue;
    for (const ast::ImportSpec* spec : file.Imports) {
      std::string name;
      // The bound name is worked out again for each parameter. A path that does not unquote
      // produces an invalid-path error and binds no name.
      if (spec->Name != nullptr) {
        name = spec->Name->Name;
      } else {
        util::Result<std::string> path = spec->Path == nullptr
                                             ? util::Result<std::string>(util::Error("no path"))
                                             : util::Unquote(spec->Path->Value);
        if (!path.has_value()) {
          errs.push_back(newError(CheckTypeImportBadPath, &fset, pathPos(spec),
                                  "invalid import path " + util::Quote(pathLiteral(spec))));
        } else {
          name = std::move(path).value();
        }
      }
      // An empty name never conflicts.
      if (!name.empty() && name == param->Name->Name) {
        errs.push_back(newError(
            CheckTypeParamImportConflict, &fset, param->Name->Pos(),
            "parameter name " + util::Quote(param->Name->Name) + " already exists as an import"));
      }
    }
  }
  return result(errs);
}

util::Status ParamPredeclaredChecker::Check(const ast::File& file,
                                            const token::FileSet& fset) const {
  std::vector<util::Error> errs;
  for (const ast::ParamSpec* param : file.Params) {
    if (param->Name == nullptr) continue;
    std::string_view name = param->Name->Name;
    // Only exact names match, and the error points at `ParamPos` rather than at the name.
    if (name == "print" || name == "undefined") {
      errs.push_back(newError(CheckTypeParamPredeclaredConflict, &fset, param->ParamPos,
                              "parameter name cannot be " + std::string(name)));
    }
  }
  return result(errs);
}

util::Status Check(const CheckOpts& opts) {
  // The order of this array is the order the checks run and the order their findings appear in.
  static const Checker* const defaults[] = {
      &CheckMain,   &CheckImportSpec,   &CheckImportAssignment,     &CheckBreak,
      &CheckAppend, &CheckParamDefault, &CheckParamImportConflicts, &CheckParamPredeclared,
  };
  // Both pointers are required; a null one stops the program instead of returning an error.
  RW_CHECK(opts.File != nullptr && opts.FileSet != nullptr, "Check needs a file and a file set");
  util::MultiError list;
  for (const Checker* checker : defaults) {
    bool skip = false;
    for (const Checker* s : opts.SkipCheckers) {
      // Skipping compares kinds, so any checker of the same kind skips the shared one, and null
      // entries are ignored.
      if (s != nullptr && s->Kind() == checker->Kind()) skip = true;
    }
    if (skip) continue;
    util::Status st = checker->Check(*opts.File, *opts.FileSet);
    if (!st.has_value()) list.Append(st.error());
  }
  // Succeeds when no checker appended a failure.
  return list.ErrorOrNone();
}

}  // namespace ruleward::semantic
