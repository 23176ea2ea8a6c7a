// The colour-tag expander of the user interface. It lives in util (util/colorize.h), so that
// libraries below the command line, such as the rule reports of traces, expand the same tags
// with the same code; these names keep it in the interface's namespace.
#pragma once

#include "util/colorize.h"

namespace ruleward::cli {

using ColorCode = util::ColorCode;
using Colorize = util::Colorize;
using util::DefaultColors;

}  // namespace ruleward::cli
