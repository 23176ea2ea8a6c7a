// Data-driven tests of the configuration language: every testdata/fcl/NAME.fcl (native syntax)
// and NAME.fcl.json (JSON form) is parsed, read through the configuration schema below (the
// block layout configuration files use), every attribute is evaluated (static maps and lists
// item by item, as the configuration loader reads them), and the dump of what was found, with
// every range and diagnostic, must equal NAME.out. UPDATE_GOLDEN=1 rewrites the .out files.
//
// Dump lines: `type<range> "label"<range> def<range> {` ... `}` for blocks, `name<range> =
// VALUE<range>` for attributes, then the diagnostics. A range is `L:C/B-L:C/B` (line, column,
// byte offset of its start and end).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fcl/body.h"
#include "fcl/parser.h"
#include "util/quote.h"

namespace ruleward::fcl {
namespace {

namespace fs = std::filesystem;

// How an attribute is read: evaluated whole, split with ExprMap, or split with ExprList; each is
// dumped differently.
enum class Shape { VALUE, MAP, LIST };

struct AttrSpec {
  std::string name;
  bool required;
  Shape shape;
};

struct BlockSpec;

struct BodySpec {
  std::vector<AttrSpec> attrs;
  std::vector<BlockSpec> blocks;
};

struct BlockSpec {
  std::string type;
  std::vector<std::string> labels;
  BodySpec body;
};

// Built once on first call and kept for the whole run; global and param share the same single
// required value attribute.
const BodySpec& configSchema() {
  static const BodySpec* spec = [] {
    BodySpec name{{{"value", true, Shape::VALUE}}, {}};
    auto* s = new BodySpec{{},
                           {
                               {"ruleward", {}, {{{"features", false, Shape::MAP}}, {}}},
                               {"policy",
                                {"name"},
                                {{{"source", false, Shape::VALUE},
                                  {"enforcement_level", false, Shape::VALUE},
                                  {"params", false, Shape::MAP}},
                                 {}}},
                               {"module", {"name"}, {{{"source", true, Shape::VALUE}}, {}}},
                               {"mock",
                                {"name"},
                                {{{"data", false, Shape::VALUE}},
                                 {{"module", {}, {{{"source", true, Shape::VALUE}}, {}}}}}},
                               {"import",
                                {"kind", "name"},
                                {{{"source", false, Shape::VALUE},
                                  {"format", false, Shape::VALUE},
                                  {"path", false, Shape::VALUE},
                                  {"args", false, Shape::LIST},
                                  {"env", false, Shape::MAP},
                                  {"config", false, Shape::MAP}},
                                 {}}},
                               {"global", {"name"}, name},
                               {"param", {"name"}, name},
                               {"test", {}, {{{"rules", false, Shape::MAP}}, {}}},
                           }};
    return s;
  }();
  return *spec;
}

// Drops the attribute shapes and nested bodies, which only the dump needs; the schema sees names,
// required flags, block types and label names.
BodySchema schemaOf(const BodySpec& spec) {
  BodySchema s;
  for (const AttrSpec& a : spec.attrs) s.Attributes.push_back({a.name, a.required});
  for (const BlockSpec& b : spec.blocks) s.Blocks.push_back({b.type, b.labels});
  return s;
}

std::string pos(const Pos& p) {
  return std::to_string(p.Line) + ":" + std::to_string(p.Column) + "/" + std::to_string(p.Byte);
}

std::string rng(const Range& r) { return "<" + pos(r.Start) + "-" + pos(r.End) + ">"; }

// The value's debug text followed by the range of the expression that produced it; evaluation
// errors go into diags and are printed at the end.
std::string evaluated(const Expression& e, Diagnostics& diags) {
  return e.Evaluate(diags).DebugString() + rng(e.SrcRange());
}

// Reads the body through the spec's schema, prints each attribute according to its shape and then
// each block with its labels, recursing into block bodies with two more spaces of indent.
void dumpBody(const Body& body, const BodySpec& spec, const std::string& indent, std::string& out,
              Diagnostics& diags) {
  BodyContent c = body.Content(schemaOf(spec), diags);
  for (const Attribute& a : c.Attributes) {
    // The search is dereferenced unchecked, so it relies on Content returning only attributes
    // named in the schema built from this same spec.
    const AttrSpec& as = *std::find_if(spec.attrs.begin(), spec.attrs.end(),
                                       [&](const AttrSpec& s) { return s.name == a.Name; });
    out += indent + a.Name + rng(a.NameRange) + " = ";
    switch (as.shape) {
      case Shape::VALUE:
        out += evaluated(*a.Expr, diags) + "\n";
        break;
      case Shape::MAP: {
        size_t before = diags.size();
        std::vector<KeyValuePair> items = a.Expr->ExprMap(diags);
        // {} gives no items and no new diagnostic and prints as an empty map; only an empty result
        // with a new diagnostic means not a map.
        if (items.empty() && diags.size() != before) {
          out += "(not a static map)\n";
          break;
        }
        out += "map" + rng(a.Expr->SrcRange()) + "\n";
        for (const KeyValuePair& kv : items) {
          out += indent + "  " + evaluated(*kv.Key, diags) + " = " + evaluated(*kv.Value, diags) +
                 "\n";
        }
        break;
      }
      case Shape::LIST: {
        size_t before = diags.size();
        std::vector<const Expression*> items = a.Expr->ExprList(diags);
        if (items.empty() && diags.size() != before) {
          out += "(not a static list)\n";
          break;
        }
        out += "list" + rng(a.Expr->SrcRange()) + "\n";
        for (const Expression* e : items) out += indent + "  " + evaluated(*e, diags) + "\n";
        break;
      }
    }
  }
  for (const Block& b : c.Blocks) {
    out += indent + b.Type + rng(b.TypeRange);
    for (size_t i = 0; i < b.Labels.size(); ++i) {
      out += " " + util::Quote(b.Labels[i]) + rng(b.LabelRanges[i]);
    }
    out += " def" + rng(b.DefRange) + " {\n";
    // Same unchecked search as for attributes, relying on Content returning only block types from
    // the schema.
    const BlockSpec& bs = *std::find_if(spec.blocks.begin(), spec.blocks.end(),
                                        [&](const BlockSpec& s) { return s.type == b.Type; });
    dumpBody(*b.Body, bs.body, indent + "  ", out, diags);
    out += indent + "}\n";
  }
}

// Parse chooses the syntax from the file name; every diagnostic is then listed with its file and
// full range.
std::string runCase(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string src = ss.str();
  Diagnostics diags;
  std::unique_ptr<File> file = Parse(std::move(src), path.filename().string(), diags);
  std::string out;
  dumpBody(file->Body(), configSchema(), "", out, diags);
  out += "-- diagnostics --\n";
  if (diags.empty()) out += "none\n";
  for (const Diagnostic& d : diags) {
    out += d.Severity == Severity::ERROR ? "error: " : "warning: ";
    // Printed by hand rather than with Diagnostic::String so the range shows byte offsets as well
    // as lines and columns.
    if (d.Subject) out += std::string(d.Subject->Filename) + rng(*d.Subject) + ": ";
    out += d.Summary + "; " + d.Detail + "\n";
  }
  return out;
}

class DataTest : public testing::Test {
 public:
  explicit DataTest(fs::path p) : path(std::move(p)) {}

  void TestBody() override {
    std::string got = runCase(path);
    fs::path golden = path.parent_path() / (stem(path) + ".out");
    // With UPDATE_GOLDEN set to any value, the output is written as the new expectation and the
    // case passes without comparing.
    if (std::getenv("UPDATE_GOLDEN") != nullptr) {
      std::ofstream(golden, std::ios::binary) << got;
      return;
    }
    std::ifstream in(golden, std::ios::binary);
    // A missing golden file fails with the produced output attached so it can be inspected.
    ASSERT_TRUE(in) << "missing " << golden << "; got:\n" << got;
    std::stringstream want;
    want << in.rdbuf();
    EXPECT_EQ(got, want.str()) << "for " << path;
  }

  // NAME for NAME.fcl and NAME.fcl.json.
  static std::string stem(const fs::path& p) {
    // Cuts at the first ".fcl", so a.fcl and a.fcl.json are both checked against a.out.
    std::string name = p.filename().string();
    return name.substr(0, name.find(".fcl"));
  }

 private:
  fs::path path;
};

bool registerCases() {
  fs::path dir = fs::path(RULEWARD_SOURCE_DIR) / "testdata" / "fcl";
  std::vector<fs::path> files;
  std::error_code ec;
  // The error code makes a missing directory register no cases instead of throwing.
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    // The length check excludes a file named just .fcl, whose stem would be empty.
    bool native = name.size() > 4 && name.ends_with(".fcl");
    bool json = name.ends_with(".fcl.json");
    if (native || json) files.push_back(entry.path());
  }
  // Directory order is unspecified, so sorting keeps registration order stable between runs.
  std::sort(files.begin(), files.end());
  for (const fs::path& p : files) {
    std::string test = p.filename().string();
    // Every character other than a letter or digit becomes an underscore, so a.fcl.json is
    // registered as a_fcl_json.
    std::replace_if(
        test.begin(), test.end(),
        [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    // Each case gets its own test in the FclData suite, constructing a DataTest for its path when
    // run.
    testing::RegisterTest("FclData", test.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                          [p]() -> testing::Test* { return new DataTest(p); });
  }
  return true;
}

// Initializing this namespace-scope constant runs registerCases during static initialization,
// before the test runner lists tests.
const bool registered = registerCases();

}  // namespace
}  // namespace ruleward::fcl
