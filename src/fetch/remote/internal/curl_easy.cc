/*
 * Runs libcurl's process-wide initialization once, even when several threads call InitCurl at the
 * same time.
 */
#include "fetch/remote/internal/curl_easy.h"

#include <mutex>

namespace ruleward::fetch::remote {

void InitCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace ruleward::fetch::remote
