#include <cstdio>

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::puts("ruleward 0.1.0");
  return 0;
}
