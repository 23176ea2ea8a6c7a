/*
 * Implements the `units` import as a stateless namespace whose attributes are powers of two: each
 * unit name maps to 1 shifted left by its exponent, so kilobyte is 1024 and petabyte is 2^50.
 */
#include "imports/units/units.h"

#include <cstdint>
#include <string_view>

#include "sdk/framework/framework.h"

namespace ruleward::imports::units {
namespace {

class root final : public framework::Root, public framework::Namespace {
 public:
  util::Status Configure(const util::Value&) override { return util::OkStatus(); }
  util::Result<framework::Value> Get(std::string_view key) override {
    struct unit {
      std::string_view name;
      int shift;
    };
    static constexpr unit units[] = {
        {"byte", 0},      {"kilobyte", 10}, {"megabyte", 20},
        {"gigabyte", 30}, {"terabyte", 40}, {"petabyte", 50},
    };
    for (const unit& u : units) {
      if (u.name == key) return framework::Value(util::Value::Int(int64_t{1} << u.shift));
    }
    // Unknown keys give an empty value rather than an error.
    return framework::Value();
  }
};

}  // namespace

std::shared_ptr<sdk::Plugin> New() {
  return std::make_shared<framework::Plugin>(std::make_shared<root>());
}

}  // namespace ruleward::imports::units
