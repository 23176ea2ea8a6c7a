// eval_run: evaluates a policy once and reports how long the evaluation took.
//
//   eval_run [-setup SETUP.ruleward] [-free] POLICY.ruleward
//
// With -setup, SETUP is evaluated first, untimed, in the same top scope (a missing `main` there
// is fine), so that POLICY can be timed on data SETUP built. With -free, the time also covers
// freeing everything the evaluation allocated (as a function's locals are freed when it
// returns). Times are the process's CPU time (user and system), which a busy machine disturbs
// less than elapsed time. Prints one line: the CPU seconds, the process's peak resident memory
// in MiB, and the outcome (pass, fail or the error). Used by bench/compare-python.
#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "lang/object/heap.h"
#include "lang/parser/parser.h"
#include "runtime/eval/eval.h"

namespace {

using namespace ruleward;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::unique_ptr<ast::File> parse(token::FileSet& fset, const std::string& path) {
  parser::FileResult r = parser::ParseFile(fset, path, readFile(path));
  if (r.File == nullptr || !r.Err.has_value()) {
    std::cerr << path << ": " << (r.Err.has_value() ? "no tree" : r.Err.error().Text()) << "\n";
    std::exit(2);
  }
  return std::move(r.File);
}

double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  std::string setup;
  std::string policy;
  bool free = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "-setup" && i + 1 < argc) {
      setup = argv[++i];
    } else if (a == "-free") {
      free = true;
    } else {
      policy = a;
    }
  }
  if (policy.empty()) {
    std::cerr << "usage: eval_run [-setup SETUP.ruleward] [-free] POLICY.ruleward\n";
    return 2;
  }
  token::FileSet fset;
  auto heap = std::make_shared<object::Heap>();
  object::Scope* scope = heap->NewScope(eval::Universe(*heap));
  eval::EvalOpts opts;
  opts.FileSet = &fset;
  opts.Scope = scope;
  opts.Heap = heap;

  std::unique_ptr<ast::File> setupFile;
  if (!setup.empty()) {
    setupFile = parse(fset, setup);
    opts.File = setupFile.get();
    ruleward::util::Result<bool> r = eval::Eval(opts);
    if (!r.has_value() && r.error().As<eval::NoMainError>() == nullptr) {
      std::cerr << "setup: " << r.error().Text() << "\n";
      return 2;
    }
  }
  std::unique_ptr<ast::File> file = parse(fset, policy);
  opts.File = file.get();
  double start = cpuSeconds();
  ruleward::util::Result<bool> r = eval::Eval(opts);
  std::string outcome = r.has_value() ? (*r ? "pass" : "fail") : "error: " + r.error().Text();
  if (free) {
    opts = eval::EvalOpts();
    heap.reset();
  }
  double took = cpuSeconds() - start;

  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("%.6f %.1f %s\n", took, static_cast<double>(ru.ru_maxrss) / 1024.0, outcome.c_str());
  return r.has_value() ? 0 : 1;
}
