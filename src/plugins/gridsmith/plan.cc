/*
 * Holds the plan document helpers: classifying a resource's action list, parsing and ordering
 * versions, checking the format version of plan, state and provider-schema documents against a
 * fixed range, and decoding an import's configuration map into string fields. ParseVersion feeds
 * CompareVersions, which AtLeast013 and the format checks both rely on. ValidatePlan also checks
 * the plan's embedded prior state, if any. DecodeConfig writes through the target pointers of the
 * fields it is given, so those targets must stay alive for the call.
 */
#include "plugins/gridsmith/plan.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "fmt/format.h"
#include "util/quote.h"

namespace ruleward::gridsmith {

// Only one- and two-element lists get a named kind; an empty list, a longer one, an unknown word
// or an unlisted pair such as {"create","update"} yields Other.
ActionKind ClassifyActions(const std::vector<std::string>& actions) {
  if (actions.size() == 1) {
    const std::string& a = actions[0];
    if (a == "no-op") return ActionKind::NoOp;
    if (a == "create") return ActionKind::Create;
    if (a == "read") return ActionKind::Read;
    if (a == "update") return ActionKind::Update;
    if (a == "delete") return ActionKind::Delete;
  } else if (actions.size() == 2) {
    if (actions[0] == "delete" && actions[1] == "create") return ActionKind::DeleteThenCreate;
    if (actions[0] == "create" && actions[1] == "delete") return ActionKind::CreateThenDelete;
  }
  return ActionKind::Other;
}

// Accepts an optional leading 'v', one to three dot-separated decimal segments, an optional '-'
// prerelease and an optional '+' build suffix, which is dropped; missing segments become 0.
// Example: "v1.2-rc1+abc" gives segments {1,2,0} and prerelease "rc1".
util::Result<Version> ParseVersion(std::string_view text) {
  std::string_view s = text;
  auto malformed = [&] { return util::Error(fmt::format("malformed version: {}", text)); };
  if (!s.empty() && s[0] == 'v') s.remove_prefix(1);
  Version v;
  // The first '-' or '+' ends the core; a '-' that comes after a '+' is part of the build suffix
  // and never starts a prerelease, so "1.0+a-b" has none.
  size_t end = s.find_first_of("-+");
  std::string_view core = s.substr(0, end);
  if (end != std::string_view::npos && s[end] == '-') {
    std::string_view rest = s.substr(end + 1);
    v.Prerelease = std::string(rest.substr(0, rest.find('+')));
    // A '-' with nothing before the build suffix or the end, as in "1.0-" or "1.0-+x", is
    // rejected.
    if (v.Prerelease.empty()) return malformed();
  }
  if (core.empty()) return malformed();
  while (true) {
    size_t dot = core.find('.');
    std::string_view part = core.substr(0, dot);
    uint64_t n = 0;
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    // from_chars takes no sign for an unsigned type and reports overflow, and the end check
    // rejects trailing characters as in "1a"; an empty part from "1..2" or a trailing dot also
    // fails.
    if (part.empty() || ec != std::errc() || p != part.data() + part.size()) return malformed();
    v.Segments.push_back(n);
    if (dot == std::string_view::npos) break;
    core.remove_prefix(dot + 1);
  }
  if (v.Segments.size() > 3) return malformed();
  v.Segments.resize(3, 0);
  return v;
}

// Returns -1, 0 or 1 and expects three segments, as ParseVersion leaves them. With equal segments
// a release outranks any prerelease, and two prereleases compare as plain strings, so "rc10" sorts
// before "rc9".
int CompareVersions(const Version& a, const Version& b) {
  for (size_t i = 0; i < 3; i++) {
    if (a.Segments[i] != b.Segments[i]) return a.Segments[i] < b.Segments[i] ? -1 : 1;
  }
  if (a.Prerelease == b.Prerelease) return 0;
  if (a.Prerelease.empty()) return 1;
  if (b.Prerelease.empty()) return -1;
  return a.Prerelease < b.Prerelease ? -1 : 1;
}

// Parse errors pass through. A prerelease of 0.13.0, such as "0.13.0-beta1", ranks below the bound
// and gives false.
util::Result<bool> AtLeast013(std::string_view gridsmithVersion) {
  RW_ASSIGN_OR_RETURN(Version v, ParseVersion(gridsmithVersion));
  static const Version v013{{0, 13, 0}, ""};
  return CompareVersions(v, v013) >= 0;
}

namespace {

// Checks a document's format version. `what` names the document in the messages: "plan",
// "state" or "provider schema".
util::Status checkFormatVersion(const std::string& version, std::string_view missing,
                                std::string_view unsupported) {
  // An empty version string gets the caller's missing-version text as the whole error.
  if (version.empty()) return util::Error(std::string(missing));
  util::Result<Version> v = ParseVersion(version);
  if (!v) {
    return v.error().Wrap(fmt::format("invalid format version {}: ", util::Quote(version)));
  }
  static const Version low{{0, 1, 0}, ""};
  static const Version high{{2, 0, 0}, ""};
  // The accepted range is 0.1.0 inclusive up to 2.0.0 exclusive: "1.2" passes, while "0.0.9" and
  // "0.1.0-alpha" fall below it.
  if (CompareVersions(*v, low) < 0 || CompareVersions(*v, high) >= 0) {
    return util::Error(fmt::format("unsupported {} format version: {} does not satisfy {}",
                                   unsupported, util::Quote(version),
                                   util::Quote(FormatVersionConstraint)));
  }
  return util::OkStatus();
}

}  // namespace

util::Status ValidateState(const State* state) {
  if (state == nullptr) return util::Error("state is nil");
  return checkFormatVersion(state->FormatVersion,
                            "unexpected state input, format version is missing", "state");
}

util::Status ValidatePlan(const Plan* plan) {
  if (plan == nullptr) return util::Error("plan is nil");
  // The plan's own version is checked first, so a plan with a bad version reports that error
  // rather than one from its prior state.
  RW_RETURN_IF_ERROR(checkFormatVersion(
      plan->FormatVersion, "unexpected plan input, format version is missing", "plan"));
  // A plan without a prior state (the first plan of a new workspace) is normal.
  if (plan->PriorState.has_value()) RW_RETURN_IF_ERROR(ValidateState(&*plan->PriorState));
  return util::OkStatus();
}

util::Status ValidateSchemas(const ProviderSchemas* schemas) {
  if (schemas == nullptr) return util::Error("provider schema data is nil");
  return checkFormatVersion(schemas->FormatVersion,
                            "unexpected provider schema data, format version is missing",
                            "provider schema");
}

namespace {

// Compares byte by byte with tolower, so only letters that tolower maps match across case; strings
// of different lengths never match.
bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// Each input key goes to the first field whose Key matches exactly or, for a field with an empty
// Key, whose Name matches ignoring case. Scalars are stored as strings. The first bad key or value
// returns an error, and fields set before it stay written.
util::Status DecodeConfig(const util::Value& input, std::span<const ConfigField> fields) {
  // An absent or null configuration is accepted and leaves every target as it was.
  if (input.IsNone() || input.IsNullMarker()) return util::OkStatus();
  if (!input.IsMap()) {
    return util::Error(fmt::format("expected a map, got {}", util::KindName(input.kind())));
  }
  for (const auto& [k, v] : input.AsMap()) {
    if (!k.IsString()) {
      return util::Error(fmt::format("configuration key of type {}", util::KindName(k.kind())));
    }
    const std::string& key = k.AsString();
    const ConfigField* field = nullptr;
    for (const ConfigField& f : fields) {
      // Field order settles ties: the first field that matches wins.
      if (f.Key.empty() ? equalFold(key, f.Name) : key == f.Key) {
        field = &f;
        break;
      }
    }
    if (field == nullptr) {
      return util::Error(fmt::format("unknown configuration key {}", util::Quote(key)));
    }
    switch (v.kind()) {
      case util::Value::Kind::String:
        *field->Target = v.AsString();
        break;
      case util::Value::Kind::Bool:
        // Booleans become the single character '1' or '0'.
        field->Target->assign(1, v.AsBool() ? '1' : '0');
        break;
      case util::Value::Kind::Int:
        *field->Target = std::to_string(v.AsInt());
        break;
      case util::Value::Kind::Uint:
        *field->Target = std::to_string(v.AsUint());
        break;
      case util::Value::Kind::Float: {
        // fmt's default form for a double is the shortest text that reads back to the same value,
        // so 1.5 gives "1.5".
        std::string s = fmt::format("{}", v.AsFloat());
        *field->Target = s;
        break;
      }
      case util::Value::Kind::None:
      case util::Value::Kind::NullMarker:
        field->Target->clear();
        break;
      // Lists, maps and any other kind that is not a scalar are rejected.
      default:
        return util::Error(fmt::format("{}: expected type 'string', got unconvertible type '{}'",
                                       util::Quote(key), util::KindName(v.kind())));
    }
  }
  return util::OkStatus();
}

}  // namespace ruleward::gridsmith
