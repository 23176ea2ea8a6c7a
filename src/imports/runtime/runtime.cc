/*
 * Provides the runtime import as a stateless plugin whose only defined attribute is the program's
 * version text. The root object is also the namespace, so lookups go straight to its Get.
 */
#include "imports/runtime/runtime.h"

#include <string_view>

#include "sdk/framework/framework.h"
#include "version/version.h"

namespace ruleward::imports::runtime {
namespace {

class root final : public framework::Root, public framework::Namespace {
 public:
  // Any configuration is accepted and ignored.
  util::Status Configure(const util::Value&) override { return util::OkStatus(); }
  util::Result<framework::Value> Get(std::string_view key) override {
    if (key == "version") return framework::Value(util::Value::String(version::VersionString()));
    // Every other key yields an empty value, which reads as undefined.
    return framework::Value();
  }
};

}  // namespace

std::shared_ptr<sdk::Plugin> New() {
  return std::make_shared<framework::Plugin>(std::make_shared<root>());
}

}  // namespace ruleward::imports::runtime
