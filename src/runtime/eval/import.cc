// Import statements, modules and parameters.
#include <string>

#include "fmt/format.h"
#include "lang/ast/debug.h"
#include "runtime/eval/internal/evaluator.h"
#include "runtime/importer/importer.h"
#include "runtime/parameterizer/parameterizer.h"
#include "util/quote.h"
#include "util/unquote.h"

namespace ruleward::eval::internal {

void Evaluator::bindImports(const ast::File* file, Scope* scope) {
  for (const ast::ImportSpec* spec : file->Imports) {
    const token::Pos pos = spec->ImportPos;
    if (spec->Path == nullptr || spec->Path->Kind != token::Token::STRING) {
      std::string node = spec->Path != nullptr ? ast::DebugString(spec->Path, opts.FileSet) : "nil";
      while (!node.empty() && node.back() == '\n') node.pop_back();
      fail(scope, pos, "internal error, import path is not a string: " + node);
    }
    util::Result<std::string> unquoted = util::Unquote(spec->Path->Value);
    if (!unquoted.has_value()) failError(scope, pos, unquoted.error());
    const std::string& path = *unquoted;
    if (opts.Importer == nullptr)
      fail(scope, pos, fmt::format("import {} not found", util::Quote(path)));
    util::Result<std::shared_ptr<importer::ImportInstance>> inst = opts.Importer->Import(path);
    if (!inst.has_value()) failError(scope, pos, inst.error());
    // The bound name must outlive the scope: an alias lives in the tree, a path in the heap.
    std::string_view name = spec->Name != nullptr ? spec->Name->Name : heap->Intern(path);

    if ((*inst)->Kind() != importer::ImportKindModule) {
      bind(scope, name, (*inst)->Object(*heap));
      continue;
    }
    if (auto it = moduleObjs.find(path); it != moduleObjs.end()) {
      bind(scope, name, it->second);
      continue;
    }
    for (size_t i = 0; i < moduleStack.size(); i++) {
      if (moduleStack[i] != path) continue;
      std::string listing;
      for (size_t j = moduleStack.size(); j-- > i;) {
        listing += fmt::format("\timports {}\n", moduleStack[j]);
      }
      fail(scope, pos, fmt::format("import cycle detected\nmodule {}\n{}", path, listing));
    }
    Object obj = (*inst)->Object(*heap);
    auto* mod = obj.As<object::ModuleObj>();
    if (mod == nullptr) {
      fail(scope, pos,
           fmt::format("unable to evaluate module {} due to unexpected Object", util::Quote(name)));
    }
    moduleStack.push_back(path);
    moduleScopes.insert(mod->Scope);
    // The module's `main`, if any, is evaluated like any file's and its value ignored.
    (void)evalFile(mod->File, mod->Scope);
    moduleStack.pop_back();
    moduleObjs.emplace(path, mod);
    bind(scope, name, obj);
  }
}

void Evaluator::bindParams(const ast::File* file, Scope* scope) {
  for (const ast::ParamSpec* spec : file->Params) {
    const token::Pos pos = spec->ParamPos;
    const std::string_view name = spec->Name->Name;
    if (!moduleStack.empty()) {
      fail(scope, pos, fmt::format("parameter {} not allowed in module", util::Quote(name)));
    }
    if (!scope->Lookup(name).IsNone()) {
      fail(scope, pos,
           fmt::format("parameter name {} already exists as a global value, builtin, or import",
                       util::Quote(name)));
    }
    Object v;
    if (opts.Params != nullptr) {
      util::Result<Object> r = opts.Params->Lookup(name, *heap);
      if (!r.has_value()) {
        fail(scope, pos,
             fmt::format("error with value for parameter {}: {}", util::Quote(name),
                         r.error().Text()));
      }
      v = *r;
    }
    if (v.IsNone()) {
      if (spec->Default == nullptr) {
        fail(scope, pos,
             fmt::format("parameter {} required but no value provided", util::Quote(name)));
      }
      v = eval(spec->Default, scope);
    }
    bind(scope, name, v);
  }
}

bool Evaluator::inModule(const Scope* scope) const {
  for (const Scope* s = scope; s != nullptr; s = s->Outer) {
    if (moduleScopes.contains(s)) return true;
  }
  return false;
}

}  // namespace ruleward::eval::internal
