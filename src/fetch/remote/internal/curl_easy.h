// The libcurl set-up shared by the getters and the exchange.
#pragma once

#include <curl/curl.h>

namespace ruleward::fetch::remote {

// Initializes libcurl for the process, once; every transfer calls it first.
void InitCurl();

// An easy handle and its list of request headers, freed together.
struct Easy {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;

  Easy() = default;
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;
  ~Easy() {
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
  }
};

}  // namespace ruleward::fetch::remote
