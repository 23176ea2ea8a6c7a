/*
 * Builds the value an import yields: a new scope over fresh built-ins, paired with the module's
 * parsed file.
 */
#include "runtime/eval/module.h"

#include "lang/object/heap.h"
#include "runtime/eval/eval.h"

namespace ruleward::eval {

object::Object Module::Object(object::Heap& heap) {
  object::Scope* scope = heap.NewScope(Universe(heap));
  return heap.New<object::ModuleObj>(object::ModuleObj{scope, file.get()});
}

}  // namespace ruleward::eval
