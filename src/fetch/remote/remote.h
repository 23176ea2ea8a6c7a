// The code of libruleward_fetch.so behind the door of fetch/remote.h. Only the library (and
// tests that link this code directly) call these.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "fetch/remote.h"

namespace ruleward::fetch::remote {

std::shared_ptr<const Getter> NewHttpGetter(HttpOptions opts);
std::shared_ptr<const Getter> NewS3Getter(HttpOptions opts);
std::shared_ptr<const Getter> NewGcsGetter(HttpOptions opts);

// See fetch::Unpack.
util::Status Unpack(std::string_view kind, const std::string& archive, const std::string& dst,
                    Mode mode);

// See RemoteLibrary::Exchange.
HttpResponse Exchange(const HttpRequest& req);

}  // namespace ruleward::fetch::remote
