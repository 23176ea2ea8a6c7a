// Waiting in tests for things that happen on other threads or in other processes.
#pragma once

#include <chrono>
#include <functional>

namespace ruleward::util::testing {

// Polls `cond` until it holds or `limit` has passed; returns its last answer.
bool Eventually(const std::function<bool()>& cond,
                std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

// True while process `pid` exists and has not ended (a zombie counts as ended).
bool ProcessRunning(int pid);

}  // namespace ruleward::util::testing
