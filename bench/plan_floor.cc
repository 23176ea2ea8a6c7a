// The floor for the plan import benchmark: what the policy of bench/plan-bench checks, done by
// hand over the plan document with RapidJSON. Reads the file named by its argument into
// memory, parses it into a RapidJSON document, and checks that every `compute_instance` in
// `resource_changes` has the tags `Owner` and `CostCenter` in its planned `after` value and an
// instance type of "small", "medium" or "large". Prints "pass" or "fail" with the number of
// compute instances and the address of the first violating one, and exits with 0 or 1
// (2 when the file cannot be read or parsed).
//
//   build/bench/plan_floor PLAN.json
#include <rapidjson/document.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool readFile(const char* path, std::string& out) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  char buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

bool isString(const rapidjson::Value& v, const char* s) {
  return v.IsString() && std::strcmp(v.GetString(), s) == 0;
}

// The check of one compute instance's planned value.
bool compliant(const rapidjson::Value& rc) {
  auto change = rc.FindMember("change");
  if (change == rc.MemberEnd() || !change->value.IsObject()) return false;
  auto after = change->value.FindMember("after");
  if (after == change->value.MemberEnd() || !after->value.IsObject()) return false;
  auto tags = after->value.FindMember("tags");
  if (tags == after->value.MemberEnd() || !tags->value.IsObject()) return false;
  if (!tags->value.HasMember("Owner") || !tags->value.HasMember("CostCenter")) return false;
  auto type = after->value.FindMember("instance_type");
  if (type == after->value.MemberEnd()) return false;
  for (const char* allowed : {"small", "medium", "large"}) {
    if (isString(type->value, allowed)) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: plan_floor PLAN.json\n");
    return 2;
  }
  std::string text;
  if (!readFile(argv[1], text)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  rapidjson::Document doc;
  doc.Parse(text.data(), text.size());
  if (doc.HasParseError() || !doc.IsObject()) {
    std::fprintf(stderr, "cannot parse %s\n", argv[1]);
    return 2;
  }
  auto changes = doc.FindMember("resource_changes");
  if (changes == doc.MemberEnd() || !changes->value.IsArray()) {
    std::fprintf(stderr, "no resource_changes in %s\n", argv[1]);
    return 2;
  }
  size_t instances = 0;
  const char* violating = nullptr;
  for (const rapidjson::Value& rc : changes->value.GetArray()) {
    auto type = rc.FindMember("type");
    if (type == rc.MemberEnd() || !isString(type->value, "compute_instance")) continue;
    instances++;
    if (!compliant(rc)) {
      auto address = rc.FindMember("address");
      violating =
          address != rc.MemberEnd() && address->value.IsString() ? address->value.GetString() : "?";
      break;
    }
  }
  if (violating != nullptr) {
    std::printf("fail: %zu compute instances checked, %s violates\n", instances, violating);
    return 1;
  }
  std::printf("pass: %zu compute instances\n", instances);
  return 0;
}
