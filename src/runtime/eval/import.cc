// Import statements, modules and parameters.
#include <span>
#include <string>
#include <vector>

#include "fmt/format.h"
#include "lang/ast/debug.h"
#include "lang/object/heap.h"
#include "runtime/encoding/encoding.h"
#include "runtime/eval/internal/evaluator.h"
#include "runtime/importer/importer.h"
#include "runtime/parameterizer/parameterizer.h"
#include "sdk/plugin.h"
#include "util/quote.h"
#include "util/unquote.h"

namespace ruleward::eval::internal {

// Each import spec is unquoted, resolved through the importer and bound under its alias or its
// interned path. Non-module imports are bound to their object at once. A module is evaluated only
// once per evaluation: a later import of the same path, even under another alias, binds the cached
// object. Cycles are found through `moduleStack`.
void Evaluator::bindImports(const ast::File* file, Scope* scope) {
  for (const ast::ImportSpec* spec : file->Imports) {
    const token::Pos pos = spec->ImportPos;
    if (spec->Path == nullptr || spec->Path->Kind != token::Token::STRING) {
      std::string node = spec->Path != nullptr ? ast::DebugString(spec->Path, opts.FileSet) : "nil";
      while (!node.empty() && node.back() == '\n') node.pop_back();
      // `fail` does not return, so a missing or non-string path never reaches `Unquote` below.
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
    // The cache is filled only after a module's file has been evaluated. While it is still
    // running, the stack check below is what stops a re-import.
    if (auto it = moduleObjs.find(path); it != moduleObjs.end()) {
      bind(scope, name, it->second);
      continue;
    }
    // A path already on the stack is a cycle. The listing runs from the innermost module back to
    // the repeated one. For example, with stack [a, b] and b importing a, i is 0 and j takes 1
    // then 0, giving "module a", "\timports b", "\timports a".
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
    // The path is pushed before `evalFile` so that imports made by the module see it. Its scope is
    // recorded so that `inModule` can recognise code running inside it.
    moduleStack.push_back(path);
    moduleScopes.insert(mod->Scope);
    // The module's `main`, if any, is evaluated like any file's and its value ignored.
    (void)evalFile(mod->File, mod->Scope);
    moduleStack.pop_back();
    moduleObjs.emplace(path, mod);
    bind(scope, name, obj);
  }
}

// Parameters are bound in order. Each one is rejected inside a module and when its name already
// resolves in the scope chain. Its value comes from `opts.Params`, or else from its default
// evaluated in `scope`. With neither, it fails as required.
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
    // A lookup that succeeds with none counts as no value, so the default applies.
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

// The walk goes outward through `Outer` links, so any nested frame of a module scope also counts.
bool Evaluator::inModule(const Scope* scope) const {
  for (const Scope* s = scope; s != nullptr; s = s->Outer) {
    if (moduleScopes.contains(s)) return true;
  }
  return false;
}

// Chains

namespace {

// The result id of the single request a chain sends.
constexpr uint64_t chainKeyId = 42;

}  // namespace

// Take `imp.a.b("x").c`. The spine is collected outermost first: selector c, the call, selector b,
// selector a, then the root `imp`. Reading it backwards gives the keys a, b (carrying the call)
// and c. Any root that is not an identifier bound to a plugin, or to a memoized answer with a
// plugin, makes this no chain, and the expression is evaluated normally.
bool Evaluator::chainOf(const ast::Expr* e, Scope* scope, Chain& c) {
  // Walk down to the root first: selectors and calls nest outermost first.
  absl::InlinedVector<const ast::Expr*, 8> spine;
  const ast::Expr* x = e;
  for (;;) {
    if (x == nullptr) return false;
    if (x->kind() == ast::NodeKind::SelectorExpr) {
      spine.push_back(x);
      x = static_cast<const ast::SelectorExpr*>(x)->X;
    } else if (x->kind() == ast::NodeKind::CallExpr) {
      spine.push_back(x);
      x = static_cast<const ast::CallExpr*>(x)->Fun;
    } else {
      break;
    }
  }
  if (x->kind() != ast::NodeKind::Ident) return false;
  const auto* root = static_cast<const ast::Ident*>(x);
  // `undefined` is never bound, so it never roots a chain.
  if (root->Name == "undefined") return false;
  const Binding b = resolve(root, scope);
  if (b.scope == nullptr) return false;
  const Object v = b.value();
  if (auto* p = v.As<object::PluginObj>()) {
    c.name = root->Name;
    c.plugin = p;
    c.remote = nullptr;
  } else if (auto* m = v.As<object::MemoizedRemoteObj>(); m != nullptr && m->Plugin != nullptr) {
    c.name = m->Tag;
    c.plugin = m->Plugin;
    c.remote = m;
  } else {
    return false;
  }
  c.keys.clear();
  for (size_t i = spine.size(); i-- > 0;) {
    if (spine[i]->kind() == ast::NodeKind::SelectorExpr) {
      c.keys.push_back({static_cast<const ast::SelectorExpr*>(spine[i])->Sel->Name, nullptr});
      continue;
    }
    const auto* call = static_cast<const ast::CallExpr*>(spine[i]);
    // A call with no key before it, such as `imp()`, is rejected here rather than treated as a
    // plain call.
    if (c.keys.empty()) {
      fail(scope, call->Fun->Pos(),
           fmt::format("plugin {} cannot be accessed without a selector expression",
                       util::Quote(c.name)));
    }
    // A call on the result of a call (`imp.f()()`) is not part of the chain: the inner call
    // is the chain, and its value is then called like any other value.
    if (c.keys.back().call != nullptr) return false;
    c.keys.back().call = call;
  }
  return true;
}

// Leading plain keys are answered from the memoized context where they can be. The rest go to the
// plugin in a single `Get` request, with call arguments converted by `ObjectToGo`. A map result
// flagged `Callable` becomes a new memoized answer at depth 0.
Object Evaluator::evalChain(const ast::Expr* e, const Chain& c, Scope* scope) {
  const token::Pos pos = e->Pos();
  const size_t n = c.keys.size();

  // Answer from the cached data of a memoized start as far as it reaches.
  object::MemoizedRemoteObj* from = c.remote;
  size_t start = 0;
  if (from != nullptr) {
    // With context {a: {b: 1}} and keys a, b: a finds a map and steps one depth deeper, then b
    // returns 1. With keys a, b, c, the value 1 is not last, so the chain fails.
    for (; start < n; start++) {
      const ChainKey& k = c.keys[start];
      if (k.call != nullptr) break;
      // A key that is missing from the cache stops the walk. It and every later key are then sent
      // to the plugin.
      Object v = from->Context->GetString(k.key);
      if (v.IsNone()) break;
      const bool last = start + 1 == n;
      if (auto* inner = v.As<object::MapObj>()) {
        from = heap->New<object::MemoizedRemoteObj>(
            object::MemoizedRemoteObj{from->Tag, from->Depth + 1, inner, from->Plugin});
        if (last) return from;
        continue;
      }
      if (last) return v;
      fail(scope, pos,
           "selectors only available for imports, maps, and modules, got " + v.Type().String());
    }
  }

  // One request with the keys the cache could not answer. Keys answered from the cache in this
  // chain are left out: the context sent stands for them.
  sdk::GetReq req;
  req.ExecId = execId;
  // A deadline is sent only when a positive timeout is configured; otherwise the zero time is
  // sent.
  req.ExecDeadline = opts.Timeout > util::Duration::zero() ? deadline : sdk::ZeroTime();
  req.KeyId = chainKeyId;
  // `start` never exceeds `n`, so this count cannot wrap. It is zero when every key was answered
  // from the cache.
  req.Keys.reserve(n - start);
  for (size_t i = start; i < n; i++) {
    sdk::GetKey key;
    key.Key = std::string(c.keys[i].key);
    if (const ast::CallExpr* call = c.keys[i].call) {
      std::vector<util::Value> args;
      args.reserve(call->Args.size());
      for (const ast::Expr* a : call->Args) {
        util::Result<util::Value> hv = encoding::ObjectToGo(operand(a, scope));
        if (!hv.has_value()) fail(scope, pos, "error converting argument: " + hv.error().Text());
        args.push_back(std::move(*hv));
      }
      key.Args = std::move(args);
    }
    req.Keys.push_back(std::move(key));
  }
  // The context is checked for non-string keys before conversion, so that case gets its own
  // message.
  if (from != nullptr) {
    for (const object::KeyedObj& kv : from->Context->Elts()) {
      if (!kv.Key.IsString()) {
        fail(scope, pos,
             "error converting object context for request: context has non-string map keys");
      }
    }
    util::Result<util::Value> ctx = encoding::ObjectToGo(from->Context);
    if (!ctx.has_value()) {
      fail(scope, pos, "error converting object context for request: " + ctx.error().Text());
    }
    req.Context = std::move(*ctx);
  }

  util::Result<std::vector<sdk::GetResult>> results =
      c.plugin->Plugin->Get(std::span<const sdk::GetReq>(&req, 1));
  if (!results.has_value()) failError(scope, pos, results.error());
  const sdk::GetResult* res = nullptr;
  for (const sdk::GetResult& r : *results) {
    if (r.KeyId == chainKeyId) {
      res = &r;
      break;
    }
  }
  // A reply without the expected key id yields undefined at the chain's position, not an error.
  if (res == nullptr) return undefAt(pos);

  // The context is replaced only for a chain that started from a memoized answer, and only when
  // the reply carries one.
  if (from != nullptr && !res->Context.IsNone()) {
    util::Result<Object> ctx = encoding::GoToObjectWithPos(*heap, res->Context, pos);
    if (!ctx.has_value()) {
      fail(scope, pos, "error converting object context from response: " + ctx.error().Text());
    }
    auto* m = ctx->As<object::MapObj>();
    if (m == nullptr) {
      fail(scope, pos,
           "error converting object context from response: context is " + ctx->Type().String() +
               ", not a map");
    }
    // The object is shared by whoever holds it: all of them see the new state.
    from->Context = m;
  }
  util::Result<Object> v = encoding::GoToObjectWithPos(*heap, res->Value, pos);
  if (!v.has_value()) failError(scope, pos, v.error());
  // Only a map flagged `Callable` is memoized. Any other value, maps included, is returned as
  // converted.
  if (auto* m = v->As<object::MapObj>(); m != nullptr && res->Callable) {
    return heap->New<object::MemoizedRemoteObj>(object::MemoizedRemoteObj{c.name, 0, m, c.plugin});
  }
  return *v;
}

}  // namespace ruleward::eval::internal
