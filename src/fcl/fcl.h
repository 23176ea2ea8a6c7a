// The configuration language (FCL): everything a reader of configuration files needs, in one
// include. The pieces:
//
//   parser.h      `ParseFile` (native syntax), `ParseJsonFile` (JSON form), `Parse` (by name)
//   body.h        `File`, `Body`, schemas (`BodySchema`), `BodyContent`, `Attribute`, `Block`
//   expr.h        `Expression`: `Evaluate`, `ExprList` and `ExprMap` (static list/map splitting)
//   value.h       `Value`: null, bool, number, string, tuple, object
//   host_value.h  `ToHostValue`: a `Value` as the program's host value (util/value.h)
//   diagnostic.h  `Diagnostic`, `Diagnostics`: severity, summary, detail, subject range
//   range.h       `Pos`, `Range` (file, line, column, byte offset; prints as "f:1,2-5")
//
// Reading a configuration, the way the configuration loader does:
//
//   fcl::Diagnostics diags;
//   std::unique_ptr<fcl::File> file = fcl::Parse(std::move(text), path, diags);
//   fcl::BodySchema top{{}, {{"policy", {"name"}}, {"global", {"name"}}}};
//   fcl::BodyContent content = file->Body().Content(top, diags);
//   for (const fcl::Block& b : content.Blocks) {
//     // b.Type, b.Labels[0], b.LabelRanges[0], b.DefRange (the header, for messages)
//     fcl::BodyContent inner = b.Body->Content({{{"source", true}, {"params", false}}, {}}, diags);
//     if (const fcl::Attribute* src = inner.FindAttribute("source")) {
//       size_t before = diags.size();
//       fcl::Value v = src->Expr->Evaluate(diags);   // errors appended to diags
//       if (diags.size() == before && !v.IsString()) { /* report at src->Expr->SrcRange() */ }
//     }
//     if (const fcl::Attribute* params = inner.FindAttribute("params")) {
//       for (const fcl::KeyValuePair& kv : params->Expr->ExprMap(diags)) {
//         // kv.Key->Evaluate(diags) is the name, kv.Value the value expression
//       }
//     }
//   }
//
// Parsing never throws and never fails as a whole: problems are diagnostics with ranges, and
// the file always has a (possibly partial) body. Pointers into a file are valid while it lives.
#pragma once

#include "fcl/body.h"
#include "fcl/diagnostic.h"
#include "fcl/expr.h"
#include "fcl/host_value.h"
#include "fcl/parser.h"
#include "fcl/range.h"
#include "fcl/value.h"
