/*
 * Renders evaluation outcomes as readable reports and as compact JSON, and lists the parameters a
 * set of policies declares. EvalResult::String writes a headline and one of four fixed
 * explanations chosen from the result and the error's kind, then each EvalPolicyResult::String
 * report, failed policies first. The JSON writers nest the same way, with EvalResult::WriteJSON
 * calling EvalPolicyResult::WriteJSON once per policy. Each MarshalJSON runs WriteJSON into a
 * fresh string and passes on its failure.
 */
#include "engine/result.h"

#include "fmt/format.h"
#include "runtime/eval/eval.h"
#include "runtime/format/rule_trace.h"
#include "util/wordwrap.h"

namespace ruleward {
namespace {

// These explanation texts keep their own line breaks and are appended verbatim, while policy
// descriptions are rewrapped.
constexpr std::string_view passedText =
    "This result means that all Ruleward policies passed and the protected\n"
    "behavior is allowed.";
constexpr std::string_view undefinedText =
    "Ruleward evaluated to false because one or more policies below resulted\n"
    "in an \"undefined\" value being the result of the main rule. This is typically\n"
    "indicative of a logical bug within a policy. Please see the details of the\n"
    "policies executed below to find the result with the undefined value.";
constexpr std::string_view runtimeErrorText =
    "Ruleward evaluated to false because of a runtime error. This error message\n"
    "will be shown below. Please see the details of the policies executed below\n"
    "to find the exact policy that experienced the runtime error.";
constexpr std::string_view failedText =
    "This result means that one or more Ruleward policies failed. More than likely,\n"
    "this was due to the discovery of violations by the main rule and other\n"
    "sub-rules. Please see the details of the policies executed below to find the\n"
    "violation(s), which is usually indicated by a rule with a false boolean value,\n"
    "or non-zero collection data.";

std::string_view boolText(bool b) { return b ? "true" : "false"; }

// Writes JSON null when there is no error, so the "error" key appears in every object either way.
void writeError(util::JSONWriter& w, const std::optional<util::Error>& err) {
  if (err.has_value()) {
    w.String(err->Text());
  } else {
    w.Null();
  }
}

// `text` word-wrapped to 78 columns, every line indented by two spaces.
std::string indentedDescription(std::string_view text) {
  std::string wrapped = util::WrapString(text, 78);
  std::string out;
  size_t start = 0;
  while (true) {
    // The last piece has no newline, so nl is npos and nl - start exceeds the remaining length,
    // which substr clamps to the rest: "a\nb" becomes "  a\n  b", with no trailing newline.
    size_t nl = wrapped.find('\n', start);
    out += "  ";
    out += std::string_view(wrapped).substr(start, nl - start);
    if (nl == std::string::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

}  // namespace

std::string EvalPolicyResult::String() const {
  std::string out = fmt::format("Result: {}\n", boolText(Result));
  std::string desc = Policy != nullptr ? Policy->Doc() : "";
  // Without a description, an error or a trace, the report is just the "Result: ..." line; the
  // blank line and later sections are added only when one of them exists.
  if (desc.empty() && !Error.has_value() && Trace == nullptr) return out;
  out += '\n';
  if (!desc.empty()) {
    out += "Description:\n";
    out += indentedDescription(desc);
    out += "\n\n";
  }
  if (Error.has_value()) out += fmt::format("Error message: {}\n\n", Error->Text());
  if (Trace != nullptr) {
    if (!Trace->Print.empty()) out += fmt::format("Print messages:\n\n{}\n", Trace->Print);
    format::RuleTrace report;
    // Without a policy the rule report gets a null file set.
    report.FileSet = Policy != nullptr ? Policy->FileSet() : nullptr;
    report.EvalResult = Trace->Result;
    if (Trace->Rules.has_value()) report.Rules = *Trace->Rules;
    out += report.String();
  }
  return out;
}

util::Status EvalPolicyResult::WriteJSON(util::JSONWriter& w) const {
  w.BeginObject();
  w.Key("duration");
  w.Int(Duration);
  w.Key("error");
  writeError(w, Error);
  w.Key("policy");
  if (Policy != nullptr) {
    Policy->WriteJSON(w);
  } else {
    w.Null();
  }
  w.Key("result");
  w.Bool(Result);
  w.Key("trace");
  if (Trace != nullptr) {
    // A failure writing the trace is returned at once, and MarshalJSON then returns that error
    // instead of a string.
    RW_RETURN_IF_ERROR(Trace->WriteJSON(w));
  } else {
    w.Null();
  }
  w.EndObject();
  return util::OkStatus();
}

util::Result<std::string> EvalPolicyResult::MarshalJSON() const {
  std::string out;
  util::JSONWriter w(out);
  RW_RETURN_IF_ERROR(WriteJSON(w));
  return out;
}

std::string EvalResult::String() const {
  std::string out = fmt::format("Ruleward Result: {}\n\n", boolText(Result));
  // The checks run in order: a passing result wins even when an error is set, then an
  // undefined-value error, then a runtime evaluation error; any other error, or none, gets the
  // generic failure text.
  if (Result) {
    out += passedText;
  } else if (Error.has_value() && Error->As<eval::UndefError>() != nullptr) {
    out += undefinedText;
  } else if (Error.has_value() && Error->As<eval::EvalError>() != nullptr) {
    out += runtimeErrorText;
  } else {
    out += failedText;
  }
  out += "\n\n";
  if (Error.has_value()) out += fmt::format("Error message: {}\n\n", Error->Text());
  // With no policies the report ends here, so an empty passing result is only the headline and the
  // passed text.
  if (Policies.empty()) return out;

  out += fmt::format("{} policies evaluated.\n\n", Policies.size());
  size_t n = 1;
  // Two passes list failed policies before passed ones, each group in stored order, with n
  // counting across both: [fail A, pass B, fail C] is numbered 1 A, 2 C, 3 B.
  for (bool passed : {false, true}) {
    for (const EvalPolicyResult& p : Policies) {
      if (p.Result != passed) continue;
      std::string name = p.Policy != nullptr ? p.Policy->Name() : "";
      std::string level = p.Policy != nullptr ? p.Policy->Level() : "";
      out += fmt::format("## Policy {}: {} ({})\n\n", n, name, level);
      out += p.String();
      // A blank line separates consecutive reports; after the last one, where n equals the count,
      // nothing is added.
      if (n < Policies.size()) out += '\n';
      ++n;
    }
  }
  return out;
}

util::Status EvalResult::WriteJSON(util::JSONWriter& w) const {
  w.BeginObject();
  w.Key("duration");
  w.Int(Duration);
  w.Key("error");
  writeError(w, Error);
  w.Key("policies");
  w.BeginArray();
  for (const EvalPolicyResult& p : Policies) RW_RETURN_IF_ERROR(p.WriteJSON(w));
  w.EndArray();
  w.Key("result");
  w.Bool(Result);
  w.Key("warnings");
  // No warnings is written as null, while an empty policy list is still written as [].
  if (Warnings.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const std::string& s : Warnings) w.String(s);
    w.EndArray();
  }
  w.EndObject();
  return util::OkStatus();
}

util::Result<std::string> EvalResult::MarshalJSON() const {
  std::string out;
  util::JSONWriter w(out);
  RW_RETURN_IF_ERROR(WriteJSON(w));
  return out;
}

util::Result<std::string> ParamSchema::MarshalJSON() const {
  std::string out;
  util::JSONWriter w(out);
  w.BeginObject();
  w.Key("name");
  w.String(Name);
  w.Key("policy");
  w.String(Policy);
  // These two keys are omitted rather than written as false or empty.
  if (Required) {
    w.Key("required");
    w.Bool(true);
  }
  if (!Description.empty()) {
    w.Key("description");
    w.String(Description);
  }
  w.Key("position");
  token::WriteJSON(w, Position);
  w.EndObject();
  return out;
}

std::vector<ParamSchema> ParamSchemas(std::span<const std::shared_ptr<ruleward::Policy>> policies) {
  std::vector<ParamSchema> out;
  for (const std::shared_ptr<ruleward::Policy>& p : policies) {
    const ast::File* file = p->File();
    // A policy without a parsed file contributes no entries.
    if (file == nullptr) continue;
    for (const ast::ParamSpec* spec : file->Params) {
      std::string name(spec->Name->Name);
      ParamSchema s;
      s.Name = name;
      s.Policy = p->Name();
      // Either a configured value or a default makes the parameter optional.
      s.Required = p->Params().count(name) == 0 && spec->Default == nullptr;
      s.Description = ast::Text(spec->Doc);
      // Without a file set the position keeps its default value.
      if (p->FileSet() != nullptr) {
        s.Position = p->FileSet()->Position(spec->Name->NamePos);
      }
      out.push_back(std::move(s));
    }
  }
  return out;
}

}  // namespace ruleward
